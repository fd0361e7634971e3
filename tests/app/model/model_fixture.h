/*
 * Puts an AudioModel on the manager fixture and records what it emits, so that a test can compare
 * counts around one action. SetUp fills `services` with fakes but builds no model. A test then
 * calls makeModel, which starts the manager, constructs the model and connects the counters, or
 * constructs the model itself and has no counters unless it also calls watchAll. The fakes are
 * shared pointers held both here and in `services`, so a test changes what the model sees by
 * writing to the member here. TearDown drops the model before it clears the globally installed
 * fakes.
 */
#pragma once
// An audio model on a route manager, a simulated world under virtual time, an in-memory preference
// store and fakes of every desktop service; counts what the model publishes and announces.

#include "app/model/audio_model.h"
#include "app/kit/state/theme_state.h"
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"
#include "app/model/perf_harness.h"
#include "tests/app/model/fakes.h"
#include "tests/core/manager/manager_fixture.h"

#include <QObject>

#include <map>
#include <memory>
#include <string>

namespace quill::test {

// Counts emissions of chosen signals by name.
struct Emissions {
    std::map<std::string, int> counts;
    template <class Object, class Signal>
    void watch(Object* object, Signal signal, const std::string& name) {
        // The slot takes no arguments, so Qt accepts signals of any signature here. It captures a
        // raw `this` and the connection has no context object, so this struct must stay in place
        // for as long as the sender can emit.
        QObject::connect(object, signal, [this, name] { ++counts[name]; });
    }
    int operator[](const std::string& name) const {
        // A lookup with find keeps this const and adds no entry, so a signal that was never
        // emitted reads as 0.
        auto it = counts.find(name);
        return it == counts.end() ? 0 : it->second;
    }
    int total() const {
        int n = 0;
        for (const auto& [k, v] : counts) n += v;
        return n;
    }
    void clear() { counts.clear(); }
};

class ModelFixture : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        // The shared look switches read the installed store: never the user's file in a test.
        static desktop::MemoryPreferenceStore shared;
        // The store is static, so the installed pointer stays valid after the fixture is gone. It
        // also lives on from test to test, so the starting sky is set explicitly below.
        desktop::Preferences::install(&shared);
        ThemeState::shared().setSky(false);
        // A fixed value keeps the animated flag in `publications` independent of the machine's own
        // setting. TearDown takes the override away again with nullopt.
        desktop::ReduceMotion::setForTesting(false);
        PerfHarness::install(arguments, temporaryFolder);
        AppIdentity::install(catalogue, std::make_shared<FakeIcons>());
        services.running = running;
        services.catalogue = catalogue;
        services.icons = std::make_shared<FakeIcons>();
        services.loginItem = loginItem;
        services.clipboard = clipboard;
        services.announcer = announcer;
        services.appearance = appearance;
        services.arguments = arguments;
        services.temporaryFolder = temporaryFolder;
        temporaryFolder->folder = folder.string();
    }

    void TearDown() override {
        // The model goes first, so jobs still queued on the loop run after its end but while the
        // installed fakes are in place. Clearing the installs earlier would change what those jobs
        // find.
        model.reset();
        loop.runPending();
        AppIdentity::install(nullptr, nullptr);
        PerfHarness::install(nullptr);
        desktop::ReduceMotion::setForTesting(std::nullopt);
        ManagerFixture::TearDown();
    }

    // Starts the manager on these routes and builds the model on it.
    void makeModel(const std::vector<AppRoutePreference>& routes = {}) {
        // The manager must be started first because the model is constructed on it. The counters
        // are connected last, so whatever the constructor emits is not counted.
        start(routes);
        model = std::make_unique<AudioModel>(manager, services, preferences);
        watchAll();
    }

    void watchAll() {
        emitted.watch(model.get(), &AudioModel::playingChanged, "playing");
        emitted.watch(model.get(), &AudioModel::openAppsChanged, "openApps");
        emitted.watch(model.get(), &AudioModel::notRunningChanged, "notRunning");
        emitted.watch(model.get(), &AudioModel::outputsChanged, "outputs");
        emitted.watch(model.get(), &AudioModel::defaultOutputUIDChanged, "defaultOutputUID");
        emitted.watch(model.get(), &AudioModel::pausedChanged, "paused");
        emitted.watch(model.get(), &AudioModel::soloChanged, "solo");
        emitted.watch(model.get(), &AudioModel::rememberSoloChanged, "rememberSolo");
        emitted.watch(model.get(), &AudioModel::launchAtLoginChanged, "launchAtLogin");
        emitted.watch(model.get(), &AudioModel::scenesChanged, "scenes");
        emitted.watch(model.get(), &AudioModel::currentRoutesChanged, "currentRoutes");
        emitted.watch(model.get(), &AudioModel::limitNoticeChanged, "limitNotice");
        emitted.watch(model.get(), &AudioModel::deviceAlertChanged, "deviceAlert");
        emitted.watch(model.get(), &AudioModel::edgeAlertPulseChanged, "edgeAlertPulse");
        emitted.watch(model.get(), &AudioModel::noticeChanged, "notice");
        emitted.watch(model.get(), &AudioModel::skyChanged, "sky");
        emitted.watch(model.get(), &AudioModel::visualsOnChanged, "visualsOn");
        emitted.watch(model.get(), &AudioModel::installedChanged, "installed");
        // This signal goes to `publications` rather than `emitted`, so emitted.total() leaves it
        // out and a test for silence has to check both.
        QObject::connect(model.get(), &AudioModel::listsPublished, [this](bool animated) { publications.push_back(animated); });
    }

    std::vector<std::string> names(const std::vector<AppEntry>& list) const {
        // The order of the list is kept, so comparing the result also checks how the model sorts
        // its rows.
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.identity.name);
        return out;
    }

    RunningApplication app(int32_t pid, std::string bundleID, std::string name,
                           ActivationPolicy policy = ActivationPolicy::regular,
                           std::optional<std::string> url = std::nullopt) {
        RunningApplication a;
        a.pid = pid;
        a.bundleID = std::move(bundleID);
        a.localizedName = std::move(name);
        a.activationPolicy = policy;
        a.bundleURL = std::move(url);
        return a;
    }

    std::shared_ptr<FakeRunningApplications> running = std::make_shared<FakeRunningApplications>();
    std::shared_ptr<FakeCatalogue> catalogue = std::make_shared<FakeCatalogue>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeAnnouncer> announcer = std::make_shared<FakeAnnouncer>();
    std::shared_ptr<FakeAppearance> appearance = std::make_shared<FakeAppearance>();
    std::shared_ptr<FakeArguments> arguments = std::make_shared<FakeArguments>();
    std::shared_ptr<FakeTemporaryFolder> temporaryFolder = std::make_shared<FakeTemporaryFolder>();
    std::shared_ptr<desktop::MemoryPreferenceStore> preferences = std::make_shared<desktop::MemoryPreferenceStore>();
    DesktopServices services;
    std::unique_ptr<AudioModel> model;
    // Members are destroyed in reverse order, so the two recorders would go before `model`.
    // TearDown resets the model earlier, which keeps its signals from reaching them too late.
    Emissions emitted;
    std::vector<bool> publications;
};

}  // namespace quill::test
