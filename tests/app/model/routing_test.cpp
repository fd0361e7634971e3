// Output routing on the simulated world: moves heard on the device recorders, the output list rules,
// "System Default" on plain and not-plain routes, the limits, set-up sentences, forgetting, failure
// notices and dropped files.

#include "core/route/route_error.h"
#include "tests/app/model/edit_fixture.h"

#include <QMimeData>
#include <QUrl>

namespace quill::test {
namespace {

// Sets the uid and name alone; volume, channel mode and the rest keep RouteOutput's defaults, so
// each test assigns just the settings it checks.
RouteOutput out(const std::string& uid, const std::string& name) {
    RouteOutput o;
    o.uid = uid;
    o.name = name;
    return o;
}

// An equaliser that is plainly not flat: one band, index 3, is raised to 6 dB, and the preset name
// is cleared because the gains no longer match the preset that flat() names.
EqualizerSetting boosted() {
    EqualizerSetting s = EqualizerSetting::flat();
    s.presetName.reset();
    s.gainsDB[3] = 6;
    return s;
}

class Routing : public EditFixture {
protected:
    // Replaces the saved routes and publishes them.
    void resave(const std::vector<AppRoutePreference>& routes) {
        // Writes the routes straight to the settings, with the current exclusions handed back so
        // they survive the replacement. The order matters: the manager takes up the saved routes
        // first, then the model reads the result. No undo step is made on this path, and
        // AddingAnOutput relies on that when it compares undo counts across a call.
        manager->settings().replaceRoutes(routes, manager->exclusions());
        manager->reconcile();
        model->refresh();
    }
    // Lists the saved outputs in route order, first output first and the extra ones after it. An
    // application without a saved route gives an empty list, so a comparison fails cleanly instead
    // of reading an empty optional.
    std::vector<std::string> uids(const std::string& bundleID) const {
        std::vector<std::string> list;
        if (auto p = saved(bundleID))
            for (const auto& o : p->outputs()) list.push_back(o.uid);
        return list;
    }
    // Builds the local-file URLs a file manager would put on a drag. The caller owns the data; in
    // these tests it is a temporary that is gone once the acceptDrop statement ends.
    static std::unique_ptr<QMimeData> drop(const std::vector<std::string>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
        data->setUrls(urls);
        return data;
    }
    // No notice reads as an empty text, so comparing with an expected sentence fails instead of
    // dereferencing nothing.
    std::string noticeText() const { return model->notice() ? model->notice()->text : std::string(); }
};

TEST_F(Routing, AMoveCarriesTheSoundAndTheSameFirstOutputDoesNothing) {
    open();
    model->setOutput(std::string(kUSB), entry(kPlayer));
    run(0.3);
    EXPECT_GT(tone(kUSB), 0.05f);
    EXPECT_LT(tone(kSpeakers, 0.05), 0.001f);
    EXPECT_EQ(model->undoState().undoName, "Move Player to USB DAC");

    // Baselines taken after the first move has settled. The repeated call has to leave events,
    // publications and notice signals exactly at these counts, which shows it returned before
    // doing any work.
    const size_t events = manager->recentEvents().size(), published = publications.size();
    const int notices = emitted["notice"];
    model->setOutput(std::string(kUSB), entry(kPlayer));
    EXPECT_EQ(manager->recentEvents().size(), events) << "no engine call";
    EXPECT_EQ(publications.size(), published) << "no refresh";
    EXPECT_EQ(emitted["notice"], notices);
    EXPECT_EQ(model->undoState().undoCount, 1);
}

// A move the user makes in the desktop's own mixer is the user's choice: the engine follows it as if the
// output were picked in the console's chooser (the route's output, a line in the events log) and the
// console makes it one undo step, once; the output the system default plays on ends the route.
TEST_F(Routing, AMoveInTheDesktopsMixerIsFollowedAsIfPickedInTheChooser) {
    open({route(kPlayer, kUSB, "USB DAC")});
    manager->startWatching();
    run(0.3);
    // Looks for an exact message anywhere in the recent events, so it proves that a line was
    // written but not how many times.
    auto logged = [&](const std::string& text) {
        for (const auto& e : manager->recentEvents())
            if (e.message == text) return true;
        return false;
    };
    // The move is made on the server, behind the model's back; the refresh that follows is where
    // the model gets to see it and record the undo step.
    server->moveInDesktopMixer(process(501), kPhones);
    model->refresh();
    run(0.3);
    EXPECT_EQ(uids(kPlayer), std::vector<std::string>{kPhones});
    EXPECT_EQ(model->undoState().undoName, "Move Player to Phones");
    EXPECT_TRUE(logged("Player moved to Phones in the desktop's sound settings"));
    EXPECT_GT(tone(kPhones), 0.05f);
    EXPECT_LT(tone(kUSB, 0.05), 0.001f);
    // The player is still on Phones at the next refresh. If that were taken for a new move, the
    // count would grow with each refresh.
    const int steps = model->undoState().undoCount;
    model->refresh();
    run(0.1);
    EXPECT_EQ(model->undoState().undoCount, steps) << "followed once";

    server->moveInDesktopMixer(process(501), kSpeakers);
    model->refresh();
    run(0.3);
    EXPECT_FALSE(saved(kPlayer)) << "the route to the default output's device ends";
    EXPECT_FALSE(manager->isRouted(kPlayer));
    EXPECT_EQ(model->undoState().undoCount, steps + 1);
    EXPECT_TRUE(logged("Player moved to Speakers in the desktop's sound settings"));
}

TEST_F(Routing, MovesKeepEachOutputsOwnSettings) {
    // The first output's settings sit in the preference's own fields (deviceVolume, equalizer),
    // while extra outputs carry theirs in RouteOutput. Changing places therefore has to carry
    // settings between the two forms; the checks read both through outputs(), which presents them
    // alike.
    AppRoutePreference pref = route(kPlayer, kUSB, "USB DAC");
    pref.deviceVolume = 0.5f;
    pref.equalizer = boosted();
    RouteOutput phones = out(kPhones, "Phones");
    phones.volume = 0.8f;
    phones.channelMode = ChannelMode::mono;
    pref.extraOutputs = std::vector<RouteOutput>{phones};
    open({pref});

    // An extra output changes places with the first, each with its own settings.
    model->setOutput(std::string(kPhones), entry(kPlayer));
    auto list = saved(kPlayer)->outputs();
    ASSERT_EQ(list.size(), 2u);
    // The list was USB at 0.5 with the boosted equaliser, then Phones at 0.8 in mono. It is now
    // Phones at 0.8 in mono, then USB at 0.5 with its equaliser: the settings travel with the
    // device, not with the position.
    EXPECT_EQ(list[0].uid, kPhones);
    EXPECT_EQ(list[0].volume, 0.8f);
    EXPECT_EQ(list[0].channelMode, ChannelMode::mono);
    EXPECT_EQ(list[1].uid, kUSB);
    EXPECT_EQ(list[1].volume, 0.5f);
    EXPECT_EQ(list[1].equalizer, boosted());

    // A new output takes the first one's place and settings; the extra output stays.
    model->setOutput(std::string(kSpeakers), entry(kPlayer));
    list = saved(kPlayer)->outputs();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].uid, kSpeakers);
    // setOutput was given a uid alone, so the name has to come from the connected device, while
    // the 0.8 level and mono below are inherited from Phones, which has left the list.
    EXPECT_EQ(list[0].name, "Speakers");
    EXPECT_EQ(list[0].volume, 0.8f);
    EXPECT_EQ(list[0].channelMode, ChannelMode::mono);
    EXPECT_EQ(list[1].uid, kUSB);
    run(0.3);
    EXPECT_GT(tone(kSpeakers), 0.01f);
    EXPECT_GT(tone(kUSB), 0.01f);
}

TEST_F(Routing, SystemDefaultClearsOnlyAPlainRoute) {
    open();
    // Each case shapes an otherwise plain route to USB. The flag says whether going back to the
    // system default deletes the saved route or keeps it with its first output replaced.
    struct Case {
        const char* what;
        std::function<void(AppRoutePreference&)> shape;
        bool clears;
    };
    // Volume is a linear gain, so 1.0 is 0 dB. A level of 1.0005 is off by 0.0005, inside the
    // 0.001 tolerance, and counts as plain; 0.5 is well outside and keeps the route.
    const Case cases[] = {
        {"plain", [](AppRoutePreference&) {}, true},
        {"level within 0.001 of 0 dB", [](AppRoutePreference& p) { p.volume = 1.0005f; }, true},
        {"balance within 0.001 of centre", [](AppRoutePreference& p) { p.balance = 0.0005f; }, true},
        {"a second output", [](AppRoutePreference& p) { p.extraOutputs = std::vector<RouteOutput>{out(kPhones, "Phones")}; }, false},
        {"a custom equaliser", [](AppRoutePreference& p) { p.equalizer = boosted(); }, false},
        {"a level", [](AppRoutePreference& p) { p.volume = 0.5f; }, false},
        {"a balance", [](AppRoutePreference& p) { p.balance = -0.3f; }, false},
        {"muted", [](AppRoutePreference& p) { p.muted = true; }, false},
        // Clearing these would lose them as well.
        {"an output level", [](AppRoutePreference& p) { p.deviceVolume = 0.5f; }, false},
        {"a channel mode", [](AppRoutePreference& p) { p.deviceChannelMode = ChannelMode::left; }, false},
        {"a crossover", [](AppRoutePreference& p) { p.deviceCrossover = Crossover{}; }, false},
        {"an A/B state", [](AppRoutePreference& p) { p.equalizerCompare = EqualizerCompare(boosted(), true); }, false},
        {"a mute mode", [](AppRoutePreference& p) { p.muteMode = MuteMode::never; }, false},
        {"a loudness target", [](AppRoutePreference& p) { p.loudnessTarget = -16.0f; }, false},
        {"a duck mark", [](AppRoutePreference& p) { p.duck = true; }, false},
    };
    for (const Case& c : cases) {
        // Removing the last output must end the same way as choosing System Default, so each shape
        // is tried by both paths, from a freshly saved route each time.
        for (bool byRemoving : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byRemoving ? ", last output removed" : ", System Default chosen"));
            AppRoutePreference pref = route(kPlayer, kUSB, "USB DAC");
            c.shape(pref);
            resave({pref});
            // Read back from the settings instead of copied from pref, so the later comparison
            // starts from what was really stored.
            AppRoutePreference expected = *saved(kPlayer);
            if (byRemoving)
                model->removeOutput(std::string(kUSB), entry(kPlayer));
            else
                model->setOutput(std::nullopt, entry(kPlayer));
            if (c.clears) {
                EXPECT_FALSE(saved(kPlayer));
                continue;
            }
            // The one shape where the two paths differ: with a second output present, removing USB
            // moves Phones up to first place. Choosing System Default instead puts the default in
            // USB's place and keeps Phones as an extra.
            if (byRemoving && pref.extraOutputs) {
                EXPECT_EQ(uids(kPlayer), (std::vector<std::string>{kPhones}));
                continue;
            }
            // Just the uid and name change. Comparing the whole preference afterwards catches the
            // loss of any other setting, such as the mute mode or the loudness target.
            expected.deviceUID = AppRoutePreference::systemDefaultUID;
            expected.deviceName = AppRoutePreference::systemDefaultName;
            ASSERT_TRUE(saved(kPlayer));
            EXPECT_EQ(*saved(kPlayer), expected) << "only the first output is replaced";
        }
    }
    // The name comes from the loop's final run, the duck mark with its last output removed.
    EXPECT_EQ(model->undoState().undoName, "Remove USB DAC from Player");
}

TEST_F(Routing, AddingAnOutput) {
    AppRoutePreference pref = route(kPlayer, std::string(AppRoutePreference::systemDefaultUID),
                                    std::string(AppRoutePreference::systemDefaultName));
    // This level makes the System Default route not plain, and it is the value that has to pass to
    // USB when USB takes the default's place.
    pref.deviceVolume = 0.7f;
    open({pref});

    // On "System Default" alone, the new output takes its place and settings.
    model->addOutput(kUSB, entry(kPlayer));
    EXPECT_EQ(uids(kPlayer), (std::vector<std::string>{kUSB}));
    EXPECT_EQ(saved(kPlayer)->deviceVolume, 0.7f);
    EXPECT_EQ(model->undoState().undoName, "Add USB DAC to Player");

    model->addOutput(kPhones, entry(kPlayer));
    EXPECT_EQ(uids(kPlayer), (std::vector<std::string>{kUSB, kPhones}));
    const int steps = model->undoState().undoCount;
    model->addOutput(kPhones, entry(kPlayer));     // already there
    model->addOutput("not-connected", entry(kPlayer));  // not published
    EXPECT_EQ(model->undoState().undoCount, steps);

    // A 101st output is ignored.
    AppRoutePreference full = route(kPlayer, kSpeakers, "Speakers");
    std::vector<RouteOutput> extras;
    // Runs from 1 to 99, so with Speakers as the first output the route holds exactly 100. The
    // devices are not connected, yet they still count towards the limit.
    for (int i = 1; i < 100; ++i) extras.push_back(out("gone-" + std::to_string(i), "Gone"));
    full.extraOutputs = extras;
    resave({full});
    model->addOutput(kUSB, entry(kPlayer));
    EXPECT_EQ(saved(kPlayer)->outputs().size(), 100u);
    EXPECT_EQ(model->undoState().undoCount, steps);
}

TEST_F(Routing, SwappingOneOutputForAnother) {
    AppRoutePreference pref = route(kPlayer, kSpeakers, "Speakers");
    RouteOutput usb = out(kUSB, "USB DAC");
    usb.volume = 0.4f;
    pref.extraOutputs = std::vector<RouteOutput>{usb};
    open({pref});
    model->replaceOutput(kUSB, kPhones, entry(kPlayer));
    const auto list = saved(kPlayer)->outputs();
    ASSERT_EQ(list.size(), 2u);
    // Phones takes over USB's position as well as its 0.4 level; the first output is not touched.
    EXPECT_EQ(list[1].uid, kPhones);
    EXPECT_EQ(list[1].volume, 0.4f);
    EXPECT_EQ(model->undoState().undoName, "Swap USB DAC for Phones on Player");
    model->replaceOutput(kSpeakers, kPhones, entry(kPlayer));  // already there
    model->replaceOutput("other", kUSB, entry(kPlayer));       // not on the route
    EXPECT_EQ(model->undoState().undoCount, 1);
}

TEST_F(Routing, AtTheLimitANewApplicationIsRefusedByName) {
    open({route(kPlayer, kSpeakers, "Speakers")});
    fillSettings();
    // The browser has no saved route, so it would need a new entry. The refusal leaves neither a
    // route nor an undo step behind.
    model->setOutput(std::string(kUSB), stranger(kBrowser, "Browser"));
    EXPECT_EQ(noticeText(), "Quillotone remembers up to 100 apps, and that many are set up. Forget one to add Browser.");
    EXPECT_FALSE(saved(kBrowser));
    EXPECT_TRUE(model->historySteps().done.empty());

    // The player already has an entry, so moving it needs no more room and works at the limit. The
    // successful move also takes down the refusal notice.
    model->setOutput(std::string(kUSB), entry(kPlayer));
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(uids(kPlayer), (std::vector<std::string>{kUSB}));
}

TEST_F(Routing, SettingUpSaysWhereTheApplicationWaits) {
    catalogue->add("com.quiet.app", "Quiet");
    // The music category is what brings up the equaliser suggestion; Quiet is added without a
    // category and gets none.
    catalogue->add("com.tunes.app", "Tunes", "public.app-category.music");
    // Stored before open() so that the model starts with the application already hidden.
    preferences->set("hiddenApps", nlohmann::json::array({"com.quiet.app"}));
    open();
    const std::string suggestion =
        "Suggested equalizer for Tunes: Loudness (fuller bass and treble when listening quietly). Nothing is changed "
        "until you choose it in the equalizer.";
    auto identity = [](const std::string& id, const std::string& name) {
        return AppIdentity(id, name, "/apps/" + id + ".desktop");
    };

    model->setUp(identity("com.quiet.app", "Quiet"), std::string(kUSB));
    EXPECT_EQ(noticeText(), "Quiet is set up. It waits in the Not Running tray at the bottom and switches to its "
                            "speaker by itself when it plays.");
    EXPECT_TRUE(model->hiddenIDs().empty()) << "shown again";
    EXPECT_EQ(model->undoState().undoName, "Set Up Quiet");
    EXPECT_EQ(model->undoState().undoCount, 1) << "one step for showing and routing";
    // One undo has to reverse both halves: the route goes and the application is hidden again.
    model->undo();
    EXPECT_FALSE(saved("com.quiet.app"));
    EXPECT_EQ(model->hiddenIDs(), (std::set<std::string>{"com.quiet.app"}));

    model->setUp(identity("com.tunes.app", "Tunes"), std::string(kUSB));
    EXPECT_EQ(noticeText(), "Tunes is set up. It waits in the Not Running tray at the bottom and switches to its "
                            "speaker by itself when it plays. " + suggestion);

    model->forget(entry("com.tunes.app"));
    // The running application reports its id in capitals, so the match with the saved id has to
    // ignore case. Without a match the notice would wrongly say that Tunes waits in the tray.
    running->apps = {app(900, "COM.TUNES.APP", "Tunes")};
    model->setUp(identity("com.tunes.app", "Tunes"), std::string(kUSB));
    EXPECT_EQ(noticeText(), suggestion) << "a running application keeps the suggestion alone";
}

TEST_F(Routing, UndoingForgetBringsTheRouteBackWithoutItsLook) {
    open({route(kPlayer, kUSB, "USB DAC")});
    manager->settings().setStyle(StripStyle(StripColour::lime, 2), "com.example.player");
    model->forget(entry(kPlayer));
    EXPECT_FALSE(saved(kPlayer));
    // Forgetting drops the strip's style along with the route, but the undo step restores the
    // route alone. The end of the test checks this in the model and in the settings.
    EXPECT_TRUE(model->stripStyles().empty());
    EXPECT_EQ(model->undoState().undoName, "Forget Player");
    model->undo();
    run(0.3);
    EXPECT_EQ(uids(kPlayer), (std::vector<std::string>{kUSB}));
    EXPECT_GT(tone(kUSB), 0.05f);
    EXPECT_TRUE(model->stripStyles().empty());
    EXPECT_TRUE(manager->settings().file().strips.empty());
}

TEST_F(Routing, FailuresBecomeTheNotice) {
    open();
    // A denied permission gets its own sentence, without the application's name, and sets the
    // flag. The noSuchDevice error further down takes the general form, with the name and the
    // error's description.
    model->report(RouteError::tapDenied(-1), kPlayer);
    ASSERT_TRUE(model->notice());
    EXPECT_TRUE(model->notice()->needsPermission);
    EXPECT_EQ(noticeText(), "Quillotone needs permission to hear other apps before it can move their sound. Choose "
                            "Open Settings, allow Quillotone to hear other apps in the desktop's sound settings, then "
                            "choose Try Again.");
    model->openPrivacySettings();
    EXPECT_EQ(opener->opened,
              (std::vector<std::string>{"desktop-sound-settings"}));
    model->retry();
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(countMessages("retrying every route"), 1u);

    const RouteError missing = RouteError::noSuchDevice("USB DAC");
    model->report(missing, kPlayer);
    EXPECT_EQ(noticeText(), "Player couldn't be routed: " + missing.description());
    EXPECT_FALSE(model->notice()->needsPermission);

    // A uid that no connected device has is refused before the route is touched, so there is
    // nothing to undo.
    model->setOutput(std::string("unplugged"), entry(kPlayer));
    EXPECT_EQ(noticeText(), "That output isn't connected any more.");
    EXPECT_TRUE(model->historySteps().done.empty());
}

TEST_F(Routing, DroppedDesktopFilesAreReadNeverRun) {
    // The catalogue answers by path, so no real files are needed. The capital extension checks
    // that the ending is matched whatever its case.
    catalogue->bundles["/drops/Tool.DESKTOP"] = BundleInfo{"com.drop.tool", "Tool", std::nullopt, std::nullopt};
    catalogue->bundles["/drops/player.desktop"] = BundleInfo{kPlayer, "Player", std::nullopt, std::nullopt};
    open({route(kPlayer, kSpeakers, "Speakers")});

    // Data without any URLs is turned down at once; the paths below are accepted even when nothing
    // comes of them.
    QMimeData empty;
    EXPECT_FALSE(model->acceptDrop(empty, std::nullopt));

    // Taken at once, acted on from the main queue.
    EXPECT_TRUE(model->acceptDrop(*drop({"/drops/Tool.DESKTOP"}), std::nullopt));
    EXPECT_FALSE(saved("com.drop.tool"));
    // The dropped data was destroyed when the acceptDrop statement ended, so the queued work must
    // hold its own copy of the paths.
    loop.runPending();
    EXPECT_EQ(uids("com.drop.tool"), (std::vector<std::string>{kSpeakers})) << "the default output";

    // Onto an output: a saved application gets that output added.
    EXPECT_TRUE(model->acceptDrop(*drop({"/drops/player.desktop"}), std::string(kUSB)));
    loop.runPending();
    EXPECT_EQ(uids(kPlayer), (std::vector<std::string>{kSpeakers, kUSB}));

    const int steps = model->undoState().undoCount;
    // Neither path ends in .desktop, so the drop is taken but quietly ignored: no notice and no
    // undo step.
    for (const char* path : {"/drops/folder", "/drops/notes.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(model->acceptDrop(*drop({path}), std::nullopt));
        loop.runPending();
        EXPECT_FALSE(model->notice());
    }
    EXPECT_EQ(model->undoState().undoCount, steps);

    // This one has the right ending but no catalogue entry, so reading it fails and the user is
    // told.
    EXPECT_TRUE(model->acceptDrop(*drop({"/drops/junk.desktop"}), std::nullopt));
    loop.runPending();
    EXPECT_EQ(noticeText(), "That isn't an app Quillotone can read.");
    EXPECT_EQ(model->undoState().undoCount, steps);
}

TEST_F(Routing, TheAlertsOfferSendsThePlayingApplication) {
    open();
    // No application is named: the model picks the one that is playing, here the player. It has no
    // saved route, so USB becomes its single output, though the step is still named as an
    // addition.
    model->routeCandidate(kUSB);
    EXPECT_EQ(uids(kPlayer), (std::vector<std::string>{kUSB}));
    EXPECT_EQ(model->undoState().undoName, "Add USB DAC to Player");
}

}  // namespace
}  // namespace quill::test
