#pragma once
// The model fixture with the services the edit actions use: held modifier keys, an address opener, save
// dialogs, the system's version and a login item that can ask for approval; helpers to find rows.

#include "core/hardware/text_case.h"
#include "tests/app/model/model_fixture.h"

#include <stdexcept>

namespace quill::test {

struct FakeModifiers final : KeyboardModifiers {
    bool held = false;
    bool commandHeld() const override { return held; }
};

struct FakeOpener final : AddressOpener {
    std::vector<std::string> opened;
    void open(const std::string& address) override { opened.push_back(address); }
};

struct FakeSaveDialogs final : SaveDialogs {
    std::optional<std::string> answer;  // none: the user cancels
    std::vector<SaveRequest> requests;
    std::vector<std::string> revealed;
    std::optional<std::string> runSave(const SaveRequest& request) override {
        requests.push_back(request);
        return answer;
    }
    void reveal(const std::string& path) override { revealed.push_back(path); }
};

struct FakeSystem final : SystemInfo {
    std::string versionString() const override { return "Debian GNU/Linux 12 (bookworm), kernel 6.1.0"; }
};

// A login item whose registration may need the user's approval or fail outright.
struct ApprovalLoginItem final : LoginItem {
    Status current = Status::notRegistered;
    bool needsApproval = false;
    bool refuses = false;
    int settingsOpened = 0;
    Status status() const override { return current; }
    void setEnabled(bool enabled) override {
        if (refuses) throw std::runtime_error("The desktop refused.");
        current = !enabled ? Status::notRegistered : needsApproval ? Status::requiresApproval : Status::enabled;
    }
    void openSettings() override { ++settingsOpened; }
};

class EditFixture : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        services.modifiers = modifiers;
        services.opener = opener;
        services.saveDialogs = dialogs;
        services.system = std::make_shared<FakeSystem>();
    }

    // The model on these routes, with its first picture published and the routes playing.
    void open(const std::vector<AppRoutePreference>& routes = {}) {
        makeModel(routes);
        manager->reconcile();
        model->refresh();
        run(0.2);
    }

    // The published row of an application (by its lower-cased identity).
    AppEntry entry(const std::string& bundleID) const {
        const std::string id = TextCase::lowercased(bundleID);
        for (const auto& e : model->allEntries())
            if (e.id() == id) return e;
        ADD_FAILURE() << "no row for " << bundleID;
        return AppEntry(AppIdentity(bundleID, bundleID), std::nullopt, false, false, false, {});
    }

    // A row for an application that is not on the console.
    static AppEntry stranger(const std::string& bundleID, const std::string& name) {
        return AppEntry(AppIdentity(bundleID, name), std::nullopt, false, false, false, {});
    }

    std::optional<AppRoutePreference> saved(const std::string& bundleID) const {
        return manager->settings().preference(bundleID);
    }

    // Fills the settings up to the limit with routes of made-up applications.
    void fillSettings(size_t keep = 0) {
        std::vector<AppRoutePreference> routes = manager->settings().file().routes;
        for (size_t i = 0; routes.size() < Settings::maxInputs - keep; ++i)
            routes.push_back(route("com.filler.app" + std::to_string(i), kSpeakers, "Speakers", "Filler"));
        manager->settings().replaceRoutes(routes, manager->exclusions());
    }

    std::shared_ptr<FakeModifiers> modifiers = std::make_shared<FakeModifiers>();
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    std::shared_ptr<FakeSaveDialogs> dialogs = std::make_shared<FakeSaveDialogs>();
};

}  // namespace quill::test
