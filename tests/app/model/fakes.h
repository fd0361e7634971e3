/*
 * Stands in for the desktop services with plain structs that a test fills in and reads directly.
 * Answers come from public fields such as lists, maps and queues, while requests are counted or
 * appended in the order they arrive, so a test sets the fields, runs the model and then compares.
 * Nothing here touches the real desktop. Counters changed in const methods are mutable, because
 * the service interfaces declare those queries const.
 */
#pragma once
// Fakes of the desktop services: each records what the model asked of it.

#include "app/model/desktop_services.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

struct FakeRunningApplications final : RunningApplications {
    std::vector<RunningApplication> apps;
    int32_t own = 1;
    std::vector<RunningApplication> list() const override { return apps; }
    int32_t ownPid() const override { return own; }
};

// Lookup takes two steps, from bundle ID to URL and from URL to bundle. The maps are separate, so
// a test can give an ID a URL that has no bundle behind it.
struct FakeCatalogue final : ApplicationCatalogue {
    std::map<std::string, std::string> urls;        // bundle ID -> URL
    std::map<std::string, BundleInfo> bundles;      // URL -> bundle
    std::vector<std::string> scanned;
    mutable int lookups = 0;
    // Atomic, so the count stays right even when a scan runs on another thread than the test.
    mutable std::atomic<int> scans{0};
    std::optional<std::string> urlForBundleIdentifier(const std::string& bundleID) const override {
        ++lookups;
        auto it = urls.find(bundleID);
        // The explicit optional gives both branches of the conditional one common type.
        return it == urls.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<BundleInfo> readBundle(const std::string& url) const override {
        auto it = bundles.find(url);
        return it == bundles.end() ? std::nullopt : std::optional<BundleInfo>(it->second);
    }
    std::vector<std::string> scanApplicationFolders() const override {
        ++scans;
        return scanned;
    }
    // An installed application at /apps/<id>.desktop.
    void add(const std::string& id, const std::string& name, std::optional<std::string> category = std::nullopt) {
        // The URL follows from the ID, so tests can write it out: "org.a" becomes
        // "/apps/org.a.desktop". The scan list is not filled here.
        std::string url = "/apps/" + id + ".desktop";
        urls[id] = url;
        bundles[url] = BundleInfo{id, name, std::move(category), std::nullopt};
    }
};

struct FakeIcons final : IconProvider {
    AppIcon iconForFile(const std::optional<std::string>& url) const override {
        AppIcon icon;
        // Without a URL the icon keeps its default kind. With one, the URL doubles as the icon's
        // name, so a test can tell whose icon it got.
        if (url) {
            icon.kind = AppIcon::Kind::bundle;
            icon.name = *url;
        }
        return icon;
    }
};

struct FakeLoginItem final : LoginItem {
    Status current = Status::notRegistered;
    Status status() const override { return current; }
    void setEnabled(bool enabled) override { current = enabled ? Status::enabled : Status::notRegistered; }
};

struct FakeClipboard final : Clipboard {
    std::optional<std::string> text;
    void setText(const std::string& t) override { text = t; }
};

struct FakeAnnouncer final : Announcer {
    std::vector<std::pair<std::string, int>> said;
    void announce(const std::string& text, int priority) override { said.emplace_back(text, priority); }
};

struct FakeAppearance final : WindowAppearance {
    std::vector<bool> applied;
    void apply(bool light) override { applied.push_back(light); }
};

struct FakeArguments final : LaunchArguments {
    std::vector<std::string> args{"quillotone"};
    // Lets a test prove that the arguments are read once and then remembered.
    mutable int reads = 0;
    std::vector<std::string> arguments() const override {
        ++reads;
        return args;
    }
};

struct FakeTemporaryFolder final : TemporaryFolder {
    std::string folder;
    std::string path() const override { return folder; }
};

// Answers alerts from a queue (an empty queue closes them with no button) and keeps what was asked.
struct FakeAlerts final : Alerts {
    std::deque<AlertAnswer> answers;
    std::vector<Alert> asked;
    std::function<void()> during;  // runs while the alert is up (as the event loop would run it)
    AlertAnswer run(const Alert& alert) override {
        // The alert is recorded before the callback runs, so the callback can already find it in
        // the list.
        asked.push_back(alert);
        if (during) during();
        // Looked at after the callback, which may therefore still queue the answer for this very
        // alert.
        if (answers.empty()) return {};
        AlertAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
};

}  // namespace quill::test
