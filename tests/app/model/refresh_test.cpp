// The refresh cycle on a scripted world: which application lands in which list, what is published
// and when, and the texts derived from it.

#include "app/model/model_preferences.h"
#include "tests/app/model/model_fixture.h"

#include <fstream>

namespace quill::test {
namespace {

// Each process covers one case. The browser's helper has its own identifier and no name, two
// Tunewell processes share one identifier, "notes" starts with a small letter to test sorting, and
// the last process is present but plays nothing. The small "usb DAC" does the same for the order
// of the outputs.
hal::WorldSpec refreshWorld() {
    hal::WorldSpec w;
    w.devices = {deviceSpec(kSpeakers, "Speakers", hal::kTransportBuiltIn), deviceSpec(kUSB, "usb DAC", hal::kTransportUSB),
                 deviceSpec(kPhones, "Phones", hal::kTransportBluetooth)};
    w.processes = {processSpec(601, "org.driftwood.browser.helper", "", true),
                   processSpec(602, "com.tunewell.player", "Tunewell", true),
                   processSpec(603, "com.tunewell.player", "Tunewell", true),
                   processSpec(604, "com.notes.app", "notes", true),
                   processSpec(605, "com.saved.silent", "Saved Silent", false)};
    w.defaultOutput = kSpeakers;
    w.defaultSystemOutput = kSpeakers;
    return w;
}

class Refresh : public ModelFixture {
protected:
    hal::WorldSpec world() override { return refreshWorld(); }

    void SetUp() override {
        ModelFixture::SetUp();
        // Process 706 is the application itself, so its row is dropped although it is a regular
        // application like the others. mpv is dropped for its prohibited policy, while VLC, an
        // accessory, is kept. Tool is regular and running but has no saved route and is not listed
        // either.
        running->own = 706;
        running->apps = {app(602, "com.tunewell.player", "Tunewell"),
                         app(605, "com.saved.silent", "Saved Silent"),
                         app(702, "com.spotify.client", "Spotify"),
                         app(703, "com.other.tool", "Tool"),
                         app(704, "org.videolan.vlc", "VLC", ActivationPolicy::accessory),
                         app(705, "io.mpv", "mpv", ActivationPolicy::prohibited),
                         app(706, "com.apple.music", "Me")};
        // The hidden list is stored before makeModel because the model reads its preferences when
        // it is built. The hidden application also has a saved route below, so a test can tell
        // hiding from forgetting.
        preferences->set("hiddenApps", nlohmann::json::array({"com.hidden.app"}));
        // This route has two outputs, the system default and a device that is not in the world, so
        // that only the second can be reported as missing.
        AppRoutePreference gone("com.gone.app", "Gone", std::string(AppRoutePreference::systemDefaultUID),
                                std::string(AppRoutePreference::systemDefaultName), 1.0f);
        gone = alsoOn(gone, "missing-dac", "Old DAC");
        makeModel({route("org.driftwood.browser", kUSB, "usb DAC", "Driftwood"),
                   route("com.saved.silent", kSpeakers, "Speakers", "Saved Silent"), gone,
                   route("com.hidden.app", kSpeakers, "Speakers", "Hidden")});
        // The last argument marks a media application. Harbour is one and is offered in the tray,
        // Editor is not and stays out, and Tunewell is already playing, so being installed must
        // not list it twice.
        model->setInstalled({AppIdentity("fm.harbour.podcasts", "Harbour", std::nullopt, true),
                             AppIdentity("com.tunewell.player", "Tunewell", std::nullopt, true),
                             AppIdentity("com.plain.editor", "Editor", std::nullopt, false)});
    }
};

TEST_F(Refresh, EachApplicationLandsOnceInTheFirstListThatClaimsIt) {
    model->refresh();
    // The order ignores case: by character codes "notes" would come after "Tunewell". Processes
    // 602 and 603 give one Tunewell row between them.
    EXPECT_EQ(names(model->playing()), (std::vector<std::string>{"Driftwood", "notes", "Tunewell"}));
    EXPECT_EQ(names(model->openApps()), (std::vector<std::string>{"Saved Silent", "Spotify", "VLC"}));
    EXPECT_EQ(names(model->notRunning()), (std::vector<std::string>{"Gone", "Harbour"}));

    const AppEntry& driftwood = model->playing()[0];
    // The playing process is org.driftwood.browser.helper, but the row carries the browser's own
    // identifier, and so it finds the route saved under that one.
    EXPECT_EQ(driftwood.identity.bundleID, "org.driftwood.browser");
    ASSERT_TRUE(driftwood.preference);
    EXPECT_TRUE(driftwood.isPlaying && driftwood.isRunning);
    EXPECT_FALSE(model->playing()[2].preference);  // Tunewell plays without a saved route
    const AppEntry& silent = model->openApps()[0];
    EXPECT_TRUE(silent.preference && silent.isRunning && !silent.isPlaying);
    EXPECT_FALSE(model->openApps()[1].preference);
    const AppEntry& gone = model->notRunning()[0];
    EXPECT_FALSE(gone.isRunning);
    ASSERT_EQ(gone.missingOutputs.size(), 1u);  // the system default never counts as missing
    EXPECT_EQ(gone.missingOutputs[0].uid, "missing-dac");
    EXPECT_FALSE(model->notRunning()[1].preference);

    // Hidden applications are in no list, but their saved route stays.
    EXPECT_TRUE(settings->preference("com.hidden.app"));
    EXPECT_EQ(model->configuredIDs().count("com.hidden.app"), 1u);

    // Outputs in name order without regard to case; the default output; the map of each output's rows.
    std::vector<std::string> outputs;
    for (const auto& o : model->outputs()) outputs.push_back(o.name);
    EXPECT_EQ(outputs, (std::vector<std::string>{"Phones", "Speakers", "usb DAC"}));
    EXPECT_EQ(model->outputs()[0].showSafetyNote.value_or(""),
              "Bluetooth: not show-safe (adds delay, can drop out, drops to call quality when a mic opens).");
    EXPECT_EQ(model->outputs()[0].symbol, "hifispeaker.fill");
    EXPECT_EQ(model->outputs()[0].rate, 48000);
    EXPECT_EQ(model->defaultOutputUID(), kSpeakers);
    // Gone is listed under the speakers because its system default resolves to them at present.
    // Rows follow the lists, open applications before those not running, which is why Saved Silent
    // comes ahead of Gone. Hidden is also saved on the speakers but stays out.
    EXPECT_EQ(names(model->apps(kSpeakers)), (std::vector<std::string>{"Saved Silent", "Gone"}));
    EXPECT_EQ(names(model->apps(kUSB)), (std::vector<std::string>{"Driftwood"}));
    // The map is keyed by the saved identifier, so an output that is absent still has its row,
    // here Gone. An unknown identifier gives an empty list rather than an error.
    EXPECT_TRUE(model->apps("missing-dac").size() == 1 && model->apps("nowhere").empty());
    // Three playing, three open and two not running make eight.
    EXPECT_EQ(model->allEntries().size(), 8u);
}

TEST_F(Refresh, AnIdleRefreshPublishesNothing) {
    // The first refresh fills the lists and does publish, so it serves as the baseline and both
    // recorders are cleared after it. `publications` needs its own check because emitted.total()
    // does not include it.
    model->refresh();
    emitted.clear();
    publications.clear();
    model->refresh();
    model->refresh();
    EXPECT_EQ(emitted.total(), 0);
    EXPECT_TRUE(publications.empty());
}

// The requests come at 0, 0.05 and 0.10 seconds of virtual time. Nothing is published by 0.10, one
// refresh has answered all three by 0.16, and the further second shows that no later one was left
// queued.
TEST_F(Refresh, ThreeRequestsWithinTheWindowGiveOneRefresh) {
    model->refresh();
    emitted.clear();
    server->addProcess(processSpec(610, "com.spotify.client", "Spotify", true));
    model->setNeedsRefresh();
    loop.advance(0.05);
    model->setNeedsRefresh();
    loop.advance(0.05);
    model->setNeedsRefresh();
    EXPECT_EQ(emitted["playing"], 0);
    loop.advance(0.06);
    EXPECT_EQ(emitted["playing"], 1);
    EXPECT_FALSE(model->refreshQueued());
    // Spotify was in the open list and now has a playing process, so it moves to this list and
    // takes its place by name.
    EXPECT_EQ(names(model->playing()), (std::vector<std::string>{"Driftwood", "notes", "Spotify", "Tunewell"}));
    loop.advance(1);
    EXPECT_EQ(emitted["playing"], 1);
}

TEST_F(Refresh, PublicationsAnimateUnlessMotionIsReduced) {
    desktop::ReduceMotion::setForTesting(true);
    model->refresh();
    desktop::ReduceMotion::setForTesting(false);
    // An unchanged world would publish nothing, so a new playing process is added to make the
    // second refresh publish. The flags are then false for the reduced refresh and true for the
    // normal one.
    server->addProcess(processSpec(610, "com.spotify.client", "Spotify", true));
    model->refresh();
    EXPECT_EQ(publications, (std::vector<bool>{false, true}));
}

// The system default is shown with the name of the output it currently resolves to. A chosen
// device is shown under its saved name, even though the live one is called "usb DAC". A row
// without a preference reads like one on the system default.
TEST_F(Refresh, OutputNameTexts) {
    model->refresh();
    AppRoutePreference both(kPlayer, "Player", std::string(AppRoutePreference::systemDefaultUID),
                            std::string(AppRoutePreference::systemDefaultName), 1.0f);
    both = alsoOn(both, kUSB, "USB DAC (as saved)");
    AppEntry row(AppIdentity(kPlayer, "Player"), both, false, false, false, {});
    EXPECT_EQ(model->outputName(row), "System Default (Speakers) + USB DAC (as saved)");
    EXPECT_EQ(model->outputName(AppEntry(AppIdentity(kPlayer, "Player"), std::nullopt, false, false, false, {})),
              "System Default (Speakers)");
}

// The result joins two sources: the files the catalogue scanned and the running applications that
// have a bundle URL. Harbour is media by its category, while Spotify is recognised although it was
// added without one.
TEST_F(Refresh, InstalledApplicationsAreScannedInTheBackgroundOneScanAtATime) {
    catalogue->add("fm.harbour.podcasts", "Harbour", "public.app-category.music");
    catalogue->add("com.plain.editor", "editor");
    catalogue->add("com.spotify.client", "Spotify");
    catalogue->add("org.videolan.vlc", "VLC");
    catalogue->scanned = {"/apps/fm.harbour.podcasts.desktop", "/apps/com.plain.editor.desktop"};
    running->apps[2].bundleURL = "/apps/com.spotify.client.desktop";  // regular: included
    running->apps[4].bundleURL = "/apps/org.videolan.vlc.desktop";    // an accessory: not
    // SetUp has already set an installed list, so it is emptied first and what is found later can
    // only come from the scan.
    model->setInstalled({});
    emitted.clear();
    model->loadInstalledApps();
    model->loadInstalledApps();  // dropped while the first one runs
    EXPECT_TRUE(model->isLoadingApps());
    // The work waits on the loop until runPending, so between the call and that point the model
    // reports that it is loading but has published nothing.
    EXPECT_EQ(emitted["installed"], 0);
    loop.runPending();
    EXPECT_EQ(emitted["installed"], 1);
    EXPECT_FALSE(model->isLoadingApps());
    EXPECT_EQ(catalogue->scans.load(), 1);
    std::vector<std::string> found;
    for (const auto& a : model->installed()) found.push_back(a.name + (a.isMedia ? " (media)" : ""));
    // The order ignores case here as well, so "editor" comes before "Harbour". VLC has a bundle
    // URL but is missing because it is an accessory.
    EXPECT_EQ(found, (std::vector<std::string>{"editor", "Harbour (media)", "Spotify (media)"}));
    // The scan ends with a refresh: the installed media application joins the tray.
    EXPECT_EQ(names(model->notRunning()), (std::vector<std::string>{"Gone", "Harbour"}));
    // Once the first scan has ended a new request is accepted, which brings the count to two. The
    // request dropped earlier was not kept for later.
    model->loadInstalledApps();
    loop.runPending();
    EXPECT_EQ(catalogue->scans.load(), 2);
}

class Summary : public ModelFixture {};

TEST_F(Summary, StatusLineAndLimitNotice) {
    // One application on two outputs makes two live pairs. The status line therefore has to count
    // applications, giving "1 app" while liveCount is 2.
    makeModel({alsoOn(route(kPlayer, kSpeakers, "Speakers"), kUSB, "USB DAC")});
    model->refresh();
    // The route is saved but nothing is live before reconcile, so the line still invites a choice.
    EXPECT_EQ(model->summary(), "Choose where each app plays");
    manager->reconcile();
    ASSERT_EQ(manager->liveCount(), 2u);
    EXPECT_EQ(model->summary(), "Routing 1 app");
    EXPECT_FALSE(model->limitNotice());

    manager->setDeferredKeys({"a|x"});
    // The two live pairs and the one waiting give "2 of 3". The summary reads the manager when it
    // is called, whereas the limit notice below changes only with a refresh.
    EXPECT_EQ(model->summary(), "Routing 1 app, 2 of 3 app-and-speaker pairs (limit 100)");
    model->refresh();
    EXPECT_EQ(model->limitNotice(), "1 app-and-speaker pair is waiting: Quillotone routes at most 100 at once so the "
                                    "sound stays clean. Remove some outputs to route the rest.");
    // Three waiting pairs check the plural wording, "pairs are" in place of "pair is".
    manager->setDeferredKeys({"a|x", "b|x", "c|x"});
    model->refresh();
    EXPECT_EQ(model->limitNotice(), "3 app-and-speaker pairs are waiting: Quillotone routes at most 100 at once so "
                                    "the sound stays clean. Remove some outputs to route the rest.");
    const int notices = emitted["limitNotice"];
    model->refresh();
    EXPECT_EQ(emitted["limitNotice"], notices);
    manager->setDeferredKeys({});
    model->refresh();
    EXPECT_FALSE(model->limitNotice());

    // The route is still saved, but the paused text takes the place of the routing count.
    manager->setPaused(true);
    model->refresh();
    EXPECT_TRUE(model->paused());
    EXPECT_EQ(model->summary(), "Paused. Every app plays where the system sends it.");
    EXPECT_TRUE(model->statusDisplay().paused);
}

// A settings file written by hand may hold more routes than the store ever adds; routing takes the first
// 100 only. The user is told how many are left out, in the log and in the console's limit notice, which
// follows as routes are forgotten.
TEST_F(Summary, RoutesPastTheLimitInAFileWrittenByHandAreTold) {
    nlohmann::json routes = nlohmann::json::array();
    for (int i = 0; i < 130; ++i) {
        // The player has index 119, so it is the 120th route and starts 20 places past the limit.
        // Its position then shows when forgetting earlier routes brings it in.
        const std::string id = i == 119 ? std::string(kPlayer) : "com.filler.app" + std::to_string(i);
        routes.push_back({{"bundleID", id}, {"displayName", id}, {"deviceUID", kUSB}, {"deviceName", "USB DAC"}});
    }
    const std::filesystem::path file = folder / "settings.json";
    std::ofstream(file) << nlohmann::json{{"routes", routes}}.dump();
    // The log is shared by the whole process, so it is cleared before the file is loaded and a
    // match can only come from this load.
    log::Store::shared().clear();
    // The settings and the manager are made by hand, without start, because the routes must come
    // from the file. The new manager needs its delegate set before the model is built on it.
    settings = std::make_shared<Settings>(file);
    manager = RouteManager::make(settings);
    manager->setDelegate(delegate);
    model = std::make_unique<AudioModel>(manager, services, preferences);
    auto loggedContaining = [](const std::string& needle) {
        for (const auto& line : log::Store::shared().lines())
            if (line.text.find(needle) != std::string::npos) return true;
        return false;
    };
    // Indexes 0 to 99 are routed, which leaves 30. The first five are named and the remaining 25
    // are only counted.
    EXPECT_TRUE(loggedContaining("holds 130 saved apps; only the first 100 are routed, and com.filler.app100, com.filler.app101, "
                                 "com.filler.app102, com.filler.app103, com.filler.app104 and 25 others are not"));

    manager->reconcile();
    model->refresh();
    EXPECT_FALSE(manager->isRouted(kPlayer)) << "the 120th route is past the limit";
    EXPECT_EQ(model->limitNotice(), "Quillotone remembers up to 100 apps, and your settings file sets up 130: com.filler.app100, "
                                    "com.filler.app101, com.filler.app102, com.filler.app103, com.filler.app104 and 25 "
                                    "others are not routed. Forget some apps to route them.");
    // Told beside the live-route budget's notice when both hold.
    manager->setDeferredKeys({"a|x"});
    model->refresh();
    EXPECT_EQ(model->limitNotice(), "Quillotone remembers up to 100 apps, and your settings file sets up 130: com.filler.app100, "
                                    "com.filler.app101, com.filler.app102, com.filler.app103, com.filler.app104 and 25 "
                                    "others are not routed. Forget some apps to route them. 1 app-and-speaker pair is waiting: "
                                    "Quillotone routes at most 100 at once so the sound stays clean. Remove some outputs "
                                    "to route the rest.");
    // The waiting pair is removed so that the following notices hold the text about saved routes
    // alone.
    manager->setDeferredKeys({});

    // Indexes 0 to 27 go, which leaves 102 routes. The first 100 are now indexes 28 to 127, so 128
    // and 129 are left out. With only two, both are named and no "others" follow.
    for (int i = 0; i < 28; ++i) manager->clearRoute("com.filler.app" + std::to_string(i));
    model->refresh();
    EXPECT_EQ(model->limitNotice(), "Quillotone remembers up to 100 apps, and your settings file sets up 102: com.filler.app128 "
                                    "and com.filler.app129 are not routed. Forget some apps to route them.");
    // With 101 routes only index 129 is past the limit, and the wording turns singular, both in
    // "is not routed" and in "Forget an app to route it".
    manager->clearRoute("com.filler.app28");
    model->refresh();
    EXPECT_EQ(model->limitNotice(), "Quillotone remembers up to 100 apps, and your settings file sets up 101: com.filler.app129 "
                                    "is not routed. Forget an app to route it.");
    // Exactly 100 routes are within the limit, so the notice is gone rather than empty. The
    // player, once 120th, is 90th after 30 routes before it were forgotten.
    manager->clearRoute("com.filler.app29");
    model->refresh();
    EXPECT_FALSE(model->limitNotice());
    EXPECT_TRUE(manager->isRouted(kPlayer)) << "forgetting apps before it brings it within the limit";
}

// After a baseline refresh the solo state and the login item change once each. The first refresh
// copies both and emits, and the second finds them equal and stays silent, so each count is 1.
TEST_F(Summary, MirrorsFollowTheEngineOnlyOnChange) {
    makeModel();
    model->refresh();
    emitted.clear();
    manager->toggleSolo(kPlayer, false);
    loginItem->current = LoginItem::Status::enabled;
    model->refresh();
    model->refresh();
    EXPECT_EQ(emitted["solo"], 1);
    EXPECT_TRUE(model->solo().isSoloed(kPlayer));
    EXPECT_EQ(emitted["launchAtLogin"], 1);
    EXPECT_TRUE(model->launchAtLogin());
    // A login item that still needs approval does not count as enabled. The value is asked for
    // directly, with no refresh in between.
    loginItem->current = LoginItem::Status::requiresApproval;
    EXPECT_FALSE(model->loginItemEnabled());
}

}  // namespace
}  // namespace quill::test
