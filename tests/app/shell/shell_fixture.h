/*
 * Builds an AppDelegate from fakes, so that tests can drive the whole program without a desktop.
 * SetUp installs the process-wide pieces, launch assembles the parts and normally runs the
 * start-up, pump moves time on, and TearDown ends the delegate before it undoes those globals. The
 * status item, the sleep source and the hot-key backend are moved into the delegate, so the
 * fixture keeps raw pointers or shared state to reach them, and the raw pointers are good only
 * until that delegate ends. The settings file, the preferences and the other fakes outlive a
 * delegate: a test can reset delegate_ and launch again to play a second run.
 */
#pragma once
// The application delegate on a small simulated world under virtual time, with fakes of every desktop
// service, the status item, the hot-key backend and the sleep source, and a recorder of quits and beeps.

#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/model/perf_harness.h"
#include "app/shell/app_delegate.h"
#include "app/shell/owner_windows.h"
#include "app/shell/status_item.h"
#include "app/shell/window_visibility.h"
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"
#include "tests/app/model/fakes.h"
#include "tests/core/manager/manager_fixture.h"

#include <QApplication>

#include <map>
#include <set>

namespace quill::test {

struct FakeStatusItem final : StatusItem {
    int installs = 0;
    QString tooltip;
    std::vector<QStringList> menusShown;  // the titles of each menu popped up
    void install(const QIcon&, const QString& tip) override {
        ++installs;
        tooltip = tip;
    }
    // The same spot at the top of the screen, also when trayAvailable is false.
    std::optional<QRect> geometry() const override { return QRect(600, 0, 24, 24); }
    bool available() const override { return trayAvailable; }
    bool trayAvailable = true;
    void popUp(QMenu& menu) override {
        QStringList titles;
        // Titles are copied as plain text, with "-" for a separator, so a test can compare the
        // menu's layout after the menu itself is gone. No action is triggered.
        for (QAction* a : menu.actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        menusShown.push_back(titles);
    }
};

// The state sits in a shared object, because the backend itself is moved into the delegate and a
// test still has to see the grabs and press keys.
struct FakeHotKeyBackend final : desktop::HotKeyBackend {
    struct Shared {
        std::set<uint32_t> refusedCodes;
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> grabbed;  // id -> code, modifiers
        std::function<void(uint32_t)> pressed;
        bool installed = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    bool install(std::function<void(uint32_t)> pressed) override {
        shared->pressed = std::move(pressed);
        shared->installed = true;
        return true;
    }
    // Clears the flag alone: the grabbed entries and the callback stay as they were.
    void uninstall() override { shared->installed = false; }
    bool grab(uint32_t code, uint32_t modifiers, uint32_t id) override {
        // A refused code leaves no entry, so grabbed holds just the keys that were granted. Two
        // ids may hold the same code, while a second grab under one id replaces the first.
        if (shared->refusedCodes.count(code)) return false;
        shared->grabbed[id] = {code, modifiers};
        return true;
    }
    void release(uint32_t id) override { shared->grabbed.erase(id); }
};

class ShellFixture : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        // Static because its address is installed process-wide and must stay good between tests.
        // What one test stores is therefore still there in the next, which is why "interface" is
        // removed below. The delegate gets a different store, the fixture's own preferences.
        static desktop::MemoryPreferenceStore shared;
        desktop::Preferences::install(&shared);
        shared.remove("interface");
        ThemeState::shared().setSky(false);
        desktop::ReduceMotion::setForTesting(false);
        PerfHarness::install(arguments, temporaryFolder);
        AppIdentity::install(catalogue, std::make_shared<FakeIcons>());
        temporaryFolder->folder = folder.string();
        for (auto [pid, id, name] : {std::tuple{501, kPlayer, "Player"}, std::tuple{502, kBrowser, "Browser"}}) {
            RunningApplication a;
            a.pid = pid;
            a.bundleID = id;
            a.localizedName = name;
            running->apps.push_back(a);
        }
        // The log is process-wide too. launch does not clear it, so after a second launch in one
        // test the lines of the first are still found.
        log::Store::shared().clear();
        WindowVisibility::setApplicationHidden(false);
        // The offscreen platform's screen is 800 x 600: the console opens on a screen of a desktop's size
        // unless a test gives it another.
        screenArea_ = ConsoleWindow::availableArea();
        // Reads screen at each call, so a test may change it after SetUp. The function holds this
        // fixture's address, so TearDown has to put the saved one back.
        ConsoleWindow::availableArea() = [this](const QRect&) { return screen; };
    }

    void TearDown() override {
        // The delegate ends while the icons, the arguments and the loop it was built on are still
        // in place. Events and loop work still queued are then run before those are taken away.
        delegate_.reset();
        ConsoleWindow::availableArea() = screenArea_;
        QApplication::processEvents();
        loop.runPending();
        AppIdentity::install(nullptr, nullptr);
        PerfHarness::install(nullptr);
        desktop::ReduceMotion::setForTesting(std::nullopt);
        ManagerFixture::TearDown();
    }

    // Builds the delegate on a settings file holding these routes and runs the start-up.
    void launch(const std::vector<AppRoutePreference>& routes = {}, bool atLogin = false, bool finish = true) {
        settings = std::make_shared<Settings>(folder / "settings.json");
        // Exclusions are passed back unchanged. An empty list replaces the routes as well, so
        // launching again without routes drops those of the run before.
        settings->replaceRoutes(routes, settings->exclusions());
        AppDelegate::Parts parts;
        parts.settings = settings;
        parts.services.running = running;
        parts.services.catalogue = catalogue;
        parts.services.icons = std::make_shared<FakeIcons>();
        parts.services.loginItem = loginItem;
        parts.services.arguments = arguments;
        parts.services.temporaryFolder = temporaryFolder;
        parts.services.alerts = alerts;
        parts.preferences = preferences;
        parts.atLogin = atLogin;
        auto backend = std::make_unique<FakeHotKeyBackend>();
        // Taken before the backend is moved away.
        keys = backend->shared;
        parts.hotKeyBackend = std::move(backend);
        // The fake is destroyed here and keys is left as a state no backend writes to. The move
        // empties realKeys, so a later launch uses the fake again unless the test sets it once
        // more.
        if (realKeys) parts.hotKeyBackend = std::move(realKeys);
        auto item = std::make_unique<FakeStatusItem>();
        item->trayAvailable = trayAvailable;
        status = item.get();
        parts.statusItem = std::move(item);
        auto source = std::make_unique<desktop::SleepWakeSource>();
        sleep = source.get();
        parts.sleepWake = std::move(source);
        if (ownersWindows) {
            parts.visuals = std::make_unique<VisualsWindowOwner>(*preferences);
            parts.setupGuide = std::make_unique<SetupGuideOwner>(*preferences);
        }
        // Counts instead of ending the process, so a test can go on and check what the delegate
        // does after it has asked to end.
        parts.terminate = [this] { ++terminations; };
        parts.beep = [this] { ++beeps; };
        delegate_ = std::make_unique<AppDelegate>(std::move(parts));
        // With finish false the delegate is built but not started, and the test calls the start-up
        // itself at the moment it needs.
        if (finish) delegate_->applicationDidFinishLaunching();
    }

    AppDelegate& app() { return *delegate_; }
    AudioModel& model() { return delegate_->model(); }

    // Virtual time and audio together, then the window system's events.
    void pump(double seconds) {
        run(seconds, 0.05);
        // Done once, after the whole stretch. A test that has to react between steps pumps in
        // short pieces.
        QApplication::processEvents();
    }

    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        for (const auto& l : log::Store::shared().lines()) out.push_back(l.text);
        return out;
    }
    // Compares whole lines; a longer line that contains the text does not count.
    bool logged(const std::string& text) const {
        for (const auto& l : logLines())
            if (l == text) return true;
        return false;
    }
    bool loggedContaining(const std::string& fragment) const {
        for (const auto& l : logLines())
            if (l.find(fragment) != std::string::npos) return true;
        return false;
    }

    ConsoleScene scene(const std::string& name, std::vector<AppRoutePreference> routes) {
        ConsoleScene s;
        s.name = name;
        s.routes = std::move(routes);
        return s;
    }

    std::shared_ptr<FakeRunningApplications> running = std::make_shared<FakeRunningApplications>();
    std::shared_ptr<FakeCatalogue> catalogue = std::make_shared<FakeCatalogue>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeArguments> arguments = std::make_shared<FakeArguments>();
    std::shared_ptr<FakeTemporaryFolder> temporaryFolder = std::make_shared<FakeTemporaryFolder>();
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<desktop::MemoryPreferenceStore> preferences = std::make_shared<desktop::MemoryPreferenceStore>();
    std::shared_ptr<FakeHotKeyBackend::Shared> keys;
    std::unique_ptr<desktop::HotKeyBackend> realKeys;  // used instead of the fake when set
    FakeStatusItem* status = nullptr;
    desktop::SleepWakeSource* sleep = nullptr;
    // Not reset by launch, so a test that launches in a loop sets it back to 0 itself.
    int terminations = 0;
    int beeps = 0;
    bool trayAvailable = true;  // whether the desktop shows status icons
    QRect screen{0, 0, 1920, 1200};  // the available area of the screen the console opens on
    std::function<QRect(const QRect&)> screenArea_;
    // The visualiser window and setup guide their owners build, instead of the shell's stand-ins.
    bool ownersWindows = false;
    // Declared last, so member destruction would also end it before the fakes it was given.
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace quill::test
