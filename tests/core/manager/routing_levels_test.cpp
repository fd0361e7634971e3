// Routing, level and equaliser operations on the simulated server under virtual time: what they store,
// what the live routes play, what the events log says and what the delegate hears.
#include "manager_fixture.h"

#include "core/hardware/devices.h"
#include "core/route/dsp/equalizer_pair.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace quill::test {
namespace {

// Inputs no level setter can store as they are. NaN is unequal even to itself, so the tests
// compare the stored result and not the input.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Leaving volume out keeps the field unset, which is not the same as a level of 0: SetRoute below
// checks that the saved level is absent.
RouteOutput output(const std::string& uid, const std::string& name, std::optional<float> volume = std::nullopt) {
    RouteOutput o;
    o.uid = uid;
    o.name = name;
    o.volume = volume;
    return o;
}

// Starts from the flat setting, so whatever is not overwritten here keeps its flat value. The
// preset name is dropped because the gains no longer are those of a preset. Preamp and bands get
// the same value, so lowered(-6) means a -6 dB preamp and 25 bands at -6 dB.
EqualizerSetting lowered(float db) {
    EqualizerSetting s = EqualizerSetting::flat();
    s.presetName.reset();
    s.preampDB = db;
    s.gainsDB.assign(25, db);
    return s;
}

// What a pair plays: the slot the selector picks, word by word against a pair holding `setting`.
bool plays(const EqualizerPair& pair, const EqualizerSetting& setting) {
    // A fresh pair with nothing for B serves as the reference: its A side holds the words that
    // `setting` turns into. Just the side that `pair` has selected is compared with it, so the
    // other side may hold something else and the result is still true.
    const EqualizerPair expected(setting, std::nullopt);
    const EqualizerCell& heard = pair.selectsB() ? pair.b() : pair.a();
    for (int i = 0; i < 28; ++i)
        if (heard.slot(i) != expected.a().slot(i)) return false;
    return true;
}

// The tests share one pattern: start() takes the saved preferences, a call on the manager changes
// them, run() moves virtual time forward and tone() reads what a device played. A test that
// compares with an earlier state takes its snapshot of the route, the message count or the
// delegate's count before the call.
class Operations : public ManagerFixture {
protected:
    // The player routed to the USB DAC and heard there.
    void routePlayerToUSB(AppRoutePreference pref = route(kPlayer, kUSB, "USB DAC")) {
        // The preference is given before reconcile(), which brings the route to life. Time has to
        // pass before there is sound to measure. ASSERT needs a void function and on failure
        // leaves just this helper, so the calling test still goes on with its own lines.
        start({pref});
        manager->reconcile();
        run(0.3);
        ASSERT_GT(tone(kUSB), 0.2f);
    }
    // Needs a saved preference for the player, as the result is dereferenced unchecked. It returns
    // a copy, so a value taken before a call stays as it was and can be compared afterwards.
    AppRoutePreference saved() const { return *settings->preference(kPlayer); }
    std::string fileText() const {
        // Reads the file on disk and not the settings in memory, which is how a pending save can
        // be told from a finished one. If the file cannot be opened, the text is empty and a
        // search in it finds nothing.
        std::ifstream in(folder / "settings.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// ---- Routing ----

TEST_F(Operations, SetOutputsKeepsEachOutputOnceMovesTheSoundAndKeepsTheApplicationsLevels) {
    AppRoutePreference pref = route(kPlayer, kUSB, "USB DAC");
    // Neither value belongs to an output, so both must survive the exchange of the whole output
    // list below.
    pref.volume = 3.0f;
    pref.balance = 0.5f;
    routePlayerToUSB(pref);
    const int before = delegate->changes;

    RouteOutput phones = output(kPhones, "Phones", 0.5f);
    phones.channelMode = ChannelMode::mono;
    // Three entries become two. The first Phones fills the device fields with its 0.5 level and
    // mono mode, Speakers becomes the single further output, and the repeated Phones is dropped.
    EXPECT_TRUE(manager->setOutputs(kPlayer, "Player", {phones, output(kSpeakers, "Speakers"), phones}));
    const auto p = saved();
    EXPECT_EQ(p.deviceUID, kPhones);
    EXPECT_EQ(p.deviceVolume, 0.5f);
    EXPECT_EQ(p.deviceChannelMode, ChannelMode::mono);
    // These two are ASSERTs because the next line calls front(), which is undefined on an empty
    // list.
    ASSERT_TRUE(p.extraOutputs);
    ASSERT_EQ(p.extraOutputs->size(), 1u);
    EXPECT_EQ(p.extraOutputs->front().uid, kSpeakers);
    EXPECT_EQ(p.volume, 3.0f);
    EXPECT_EQ(p.balance, 0.5f);
    EXPECT_EQ(countMessages("Player -> Phones + Speakers"), 1u);
    EXPECT_GT(delegate->changes, before);  // through the reconcile
    // The whole list is compared, so this also proves that the USB DAC's route is gone, not merely
    // that two new ones exist.
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kPhones), key(kPlayer, kSpeakers)}));
    run(0.6);
    EXPECT_LT(tone(kUSB, 0.1), 0.01f);
    EXPECT_GT(tone(kPhones, 0.1), 0.05f);
}

TEST_F(Operations, SetOutputsKeepsTheFirstHundredAndAnEmptyListForgetsTheRoute) {
    start({route(kPlayer, kUSB, "USB DAC")});
    std::vector<RouteOutput> many;
    // The names carry their index, so the last one kept shows where the list was cut. dev-0
    // becomes the first output and dev-1 to dev-99 the further ones: 99 entries, which is
    // maxOutputs - 1.
    for (int i = 0; i < 150; ++i) many.push_back(output("dev-" + std::to_string(i), "D" + std::to_string(i)));
    EXPECT_TRUE(manager->setOutputs(kPlayer, "Player", many));
    ASSERT_TRUE(saved().extraOutputs);
    EXPECT_EQ(saved().extraOutputs->size(), AppRoutePreference::maxOutputs - 1);
    EXPECT_EQ(saved().extraOutputs->back().uid, "dev-99");

    // An empty list is a valid request and not an error: it returns true and removes the whole
    // preference, not just its outputs.
    EXPECT_TRUE(manager->setOutputs(kPlayer, "Player", {}));
    EXPECT_FALSE(settings->preference(kPlayer));
    // Named as the other lines name it, not by its identifier.
    const auto told = messages();
    // std::count compares whole messages, while countMessages also finds a part of one. A whole
    // match is needed here to prove that the line starts with the name.
    EXPECT_EQ(std::count(told.begin(), told.end(), "Player -> system default (route removed)"), 1) << ::testing::PrintToString(told);
}

TEST_F(Operations, ANewApplicationBeyondTheLimitIsRefusedWithANote) {
    std::vector<AppRoutePreference> full;
    // A hundred distinct identifiers, none of them the player's, so the player would be the 101st
    // application.
    for (int i = 0; i < 100; ++i) full.push_back(route("com.example.app" + std::to_string(i), kUSB, "USB DAC"));
    start(full);
    const auto before = settings->file().routes;
    EXPECT_FALSE(manager->setOutputs(kPlayer, "Player", {output(kUSB, "USB DAC")}));
    // The complete list is compared, so a refusal may neither add the player nor push out or
    // reorder an application that was there.
    EXPECT_EQ(settings->file().routes, before);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back(), "could not add Player: the limit of 100 apps is reached");
    EXPECT_EQ(manager->recentEvents().back().kind, EventKind::error);
    // The equaliser route of a new application meets the same limit.
    EXPECT_FALSE(manager->setEqualizer(lowered(-6), kPlayer, kUSB, "Player", false));
    // The search is for the common tail of the message, so it finds the refusal from setOutputs
    // and the one from setEqualizer: two in all.
    EXPECT_EQ(countMessages("the limit of 100 apps is reached"), 2u);
}

TEST_F(Operations, SetRouteMovesAFurtherOutputFirstWithItsShapeButNotItsLevel) {
    // Each property of this output differs from its default, so the checks can tell what moves
    // along with it (channel mode and equaliser) from what is left behind (the 0.4 level).
    RouteOutput usb = output(kUSB, "USB DAC", 0.4f);
    usb.channelMode = ChannelMode::left;
    usb.equalizer = lowered(-3);
    AppRoutePreference pref = route(kPlayer, kSpeakers, "Speakers");
    pref.extraOutputs = std::vector<RouteOutput>{usb, output(kPhones, "Phones")};
    start({pref});
    const auto usbDevice = *Devices::findByUID(kUSB);
    // The USB DAC leaves the further outputs and takes the place of Speakers, which is dropped and
    // not moved down, so Phones is the only further output left. The volume of 9 is stored as 4,
    // the upper limit.
    EXPECT_TRUE(manager->setRoute(kPlayer, "Player", usbDevice, 9.0f, MuteMode::never));
    const auto p = saved();
    EXPECT_EQ(p.deviceUID, kUSB);
    EXPECT_EQ(p.deviceChannelMode, ChannelMode::left);
    EXPECT_EQ(p.equalizer, lowered(-3));
    EXPECT_FALSE(p.deviceVolume);
    ASSERT_TRUE(p.extraOutputs);
    ASSERT_EQ(p.extraOutputs->size(), 1u);  // the old first output is gone
    EXPECT_EQ(p.extraOutputs->front().uid, kPhones);
    EXPECT_EQ(p.volume, 4.0f);
    EXPECT_EQ(p.muteMode, MuteMode::never);
}

TEST_F(Operations, ClearRouteUnsolosFlattensTheKeptPairAndStopsTheSound) {
    routePlayerToUSB();
    ASSERT_TRUE(manager->setEqualizer(lowered(-6), kPlayer, kUSB, "Player", false));
    manager->toggleSolo(kPlayer, false);
    // Held across the removal and the new route so that identity can be checked. The same object
    // has to turn flat in place, because plays() is asked about this pointer again after the route
    // has gone.
    const auto pair = manager->equalizerPair(kPlayer, kUSB);
    EXPECT_TRUE(plays(*pair, lowered(-6)));

    // Written in capitals on purpose: the identifier must match the saved player whatever its
    // case.
    manager->clearRoute("COM.EXAMPLE.PLAYER");
    EXPECT_FALSE(settings->preference(kPlayer));
    EXPECT_FALSE(manager->solo().isActive());
    EXPECT_TRUE(manager->liveRoutes().empty());
    EXPECT_EQ(manager->equalizerPair(kPlayer, kUSB), pair);  // kept, flat
    EXPECT_TRUE(plays(*pair, EqualizerSetting::flat()));
    const auto told = messages();
    EXPECT_EQ(std::count(told.begin(), told.end(), "Player -> system default (route removed)"), 1) << ::testing::PrintToString(told);
    run(0.5);
    EXPECT_LT(tone(kUSB), 0.01f);
    EXPECT_GT(tone(kSpeakers), 0.2f);  // plays where it would without the program

    // Routing it there again reuses the same pair.
    EXPECT_TRUE(manager->setOutputs(kPlayer, "Player", {output(kUSB, "USB DAC")}));
    // The pair outlives its route, so code that still holds the old pointer goes on seeing the
    // equaliser in use once the application is routed there again.
    EXPECT_EQ(manager->equalizerPair(kPlayer, kUSB), pair);
}

TEST_F(Operations, RestorePreferenceDoesNothingForTheCurrentValueAndPutsBackAnOlderOne) {
    routePlayerToUSB();
    const auto current = saved();
    const size_t notes = messages().size();
    EXPECT_TRUE(manager->restorePreference(kPlayer, current));
    // This application has no preference, so restoring "none" already matches the present state.
    // Like the call above it returns true and writes no note.
    EXPECT_TRUE(manager->restorePreference("com.example.absent", std::nullopt));
    EXPECT_EQ(messages().size(), notes);

    AppRoutePreference older = route(kPlayer, kPhones, "Phones");
    older.volume = 0.5f;
    // The whole preference is replaced: output and volume both come from the older value, and the
    // live route moves from the USB DAC to Phones in the same call.
    EXPECT_TRUE(manager->restorePreference(kPlayer, older));
    EXPECT_EQ(saved(), older);
    EXPECT_EQ(countMessages("Player restored -> Phones"), 1u);
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kPhones)}));

    // An empty identifier is refused. The note can then only use the name inside the preference,
    // which is why it says Nobody.
    EXPECT_FALSE(manager->restorePreference("", AppRoutePreference("", "Nobody", kUSB, "USB DAC", 1)));
    EXPECT_EQ(messages().back(), "could not restore Nobody");
}

TEST_F(Operations, RecallCountsTheSavedRoutesInItsNote) {
    start({route(kPlayer, kUSB, "USB DAC")});
    struct Case {
        std::vector<AppRoutePreference> routes;
        std::string note;
    };
    // The cases run on one manager, each on top of the scene before it. The middle one recalls an
    // empty scene, which returns 0 and still writes a note. The three counts make the notes
    // differ, so each is found exactly once although the log keeps growing.
    const std::vector<Case> cases = {
        {{route(kPlayer, kPhones, "Phones")}, "recalled scene \"Show\" (1 app)"},
        {{}, "recalled scene \"Show\" (0 apps)"},
        {{route(kPlayer, kPhones, "Phones"), route(kBrowser, kUSB, "USB DAC", "Browser")},
         "recalled scene \"Show\" (2 apps)"},
    };
    for (const auto& c : cases) {
        ConsoleScene scene;
        scene.name = "Show";
        scene.routes = c.routes;
        EXPECT_EQ(manager->recall(scene), int(c.routes.size()));
        EXPECT_EQ(countMessages(c.note), 1u);
    }
}

TEST_F(Operations, MuteModeRebuildsWithoutANoteAndNeedsASavedRoute) {
    routePlayerToUSB();
    const auto before = manager->route(kPlayer, kUSB);
    const size_t notes = messages().size();
    manager->setMuteMode(kPlayer, MuteMode::never);
    EXPECT_EQ(saved().muteMode, MuteMode::never);
    // A mute mode takes effect through a new route object, unlike volume or balance, which keep
    // the live one.
    EXPECT_NE(manager->route(kPlayer, kUSB), before);
    ASSERT_EQ(messages().size(), notes + 1);  // only the reconcile's own line
    // Just the start is compared, so the line may go on after the reason.
    EXPECT_TRUE(messages().back().starts_with("rebuilt Player -> USB DAC (behaviour changed)"));
    // Setting a mode for an application without a saved route must not create a preference for it.
    manager->setMuteMode("com.example.absent", MuteMode::never);
    EXPECT_FALSE(settings->preference("com.example.absent"));
}

// ---- Levels ----

TEST_F(Operations, LevelSettersClampWhatTheyStore) {
    // Two outputs, because levels are stored in two places: the first output's in deviceVolume, a
    // further one's in its own entry of extraOutputs.
    start({alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones")});
    struct Case {
        const char* what;
        float in;
        float stored;
    };
    // Volume is held to 0 to 4. Infinity ends at the upper limit, but NaN becomes 0, so a broken
    // value gives silence and not a loud output.
    for (const Case& c : std::vector<Case>{{"volume", 5, 4}, {"volume", -1, 0}, {"volume", kNaN, 0}, {"volume", kInf, 4}}) {
        manager->setVolume(kPlayer, c.in);
        EXPECT_EQ(saved().volume, c.stored) << c.what << " " << c.in;
    }
    // Balance is held to -1 to 1. Infinity goes to the centre here and not to the right-hand
    // limit, unlike the volume above.
    for (const Case& c : std::vector<Case>{{"balance", kInf, 0}, {"balance", 2, 1}, {"balance", -3, -1}, {"balance", kNaN, 0}}) {
        manager->setBalance(kPlayer, c.in);
        EXPECT_EQ(saved().balance, c.stored) << c.what << " " << c.in;
    }
    // An output's own level goes from 0 to 1, so it can lower the sound but not raise it as the
    // application's volume can. 0.3 shows that a value inside the range is stored unchanged.
    for (const Case& c : std::vector<Case>{{"trim", 1.5f, 1}, {"trim", -2, 0}, {"trim", kNaN, 0}, {"trim", 0.3f, 0.3f}}) {
        manager->setOutputVolume(kPlayer, kPhones, c.in);
        EXPECT_EQ(saved().extraOutputs->front().volume, c.stored) << c.what << " " << c.in;
    }
    manager->setOutputVolume(kPlayer, kUSB, 0.7f);
    EXPECT_EQ(saved().deviceVolume, 0.7f);
}

TEST_F(Operations, AnOutputTheApplicationLacksStoresNothingAndTellsNobody) {
    start({route(kPlayer, kUSB, "USB DAC")});
    const auto before = saved();
    const int changes = delegate->changes;
    // The level setters are not asked for a result here, so a call that finds no target shows only
    // in the unchanged preference and the unchanged delegate count checked at the end.
    manager->setOutputVolume(kPlayer, kPhones, 0.5f);
    manager->setVolume("com.example.absent", 0.5f);
    EXPECT_FALSE(manager->setChannelMode(kPlayer, kPhones, ChannelMode::mono));
    EXPECT_FALSE(manager->setCrossover(kPlayer, kPhones, Crossover(Crossover::Role::low)));
    EXPECT_FALSE(manager->setEqualizer(lowered(-3), kPlayer, kPhones, "Player", false));
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(delegate->changes, changes);
}

TEST_F(Operations, VolumeMuteAndBalanceAreHeardAtOnceWithoutARebuild) {
    routePlayerToUSB();
    const auto live = manager->route(kPlayer, kUSB);
    // The later readings are divided by this one, so the checks do not depend on how loud the
    // simulated player is.
    const float full = tone(kUSB);
    int changes = delegate->changes;

    manager->setVolume(kPlayer, 0.5f);
    EXPECT_EQ(delegate->changes, changes + 1);
    run(0.3);
    EXPECT_NEAR(tone(kUSB) / full, 0.5f, 0.05f);

    manager->setMuted(kPlayer, true);
    run(0.3);
    EXPECT_LT(tone(kUSB), 0.005f);
    EXPECT_EQ(saved().volume, 0.5f);  // unmuting gives the level back
    manager->setMuted(kPlayer, false);
    run(0.3);
    EXPECT_NEAR(tone(kUSB) / full, 0.5f, 0.05f);

    manager->setBalance(kPlayer, 1.0f);
    run(0.3);
    // Balance 1 is fully right: channel 0 has to be silent while channel 1 still plays. The
    // channels are read one by one because a single level for the device could not show which side
    // is left.
    const auto rec = server->recording(device(kUSB), 0.1);
    EXPECT_LT(rec.toneLevel(0, kToneHz), 0.005f);
    EXPECT_GT(rec.toneLevel(1, kToneHz), 0.05f);
    // Four kinds of change have been heard by now, and the route is still the object it was at the
    // start.
    EXPECT_EQ(manager->route(kPlayer, kUSB), live);
}

TEST_F(Operations, DeferredLevelChangesSaveOnceAfterTheBurstAndTellNobody) {
    start({route(kPlayer, kUSB, "USB DAC")});
    const int changes = delegate->changes;
    // The last argument defers the save. The steps are 0.1 s apart, so the burst goes on while a
    // save is pending, and none of its values may reach the file before the burst ends.
    for (float v : {0.2f, 0.4f, 0.6f}) {
        manager->setVolume(kPlayer, v, true);
        loop.advance(0.1);
    }
    manager->setBalance(kPlayer, -0.5f, true);
    EXPECT_TRUE(settings->hasPendingSave());
    // 0.6 is the last volume of the burst and is not contained in the other values set here, so
    // finding it in the text means that the final state was written.
    EXPECT_EQ(fileText().find("0.6"), std::string::npos);
    loop.advance(0.6);
    EXPECT_FALSE(settings->hasPendingSave());
    EXPECT_NE(fileText().find("0.6"), std::string::npos);
    EXPECT_EQ(delegate->changes, changes);
}

TEST_F(Operations, ChannelModeAndCrossoverNoteTheirTitleAndRebuildTheRoute) {
    routePlayerToUSB();
    const auto before = manager->route(kPlayer, kUSB);
    EXPECT_TRUE(manager->setChannelMode(kPlayer, kUSB, ChannelMode::mono));
    EXPECT_EQ(saved().deviceChannelMode, ChannelMode::mono);
    EXPECT_EQ(countMessages("Player: Mono on USB DAC"), 1u);
    EXPECT_EQ(countMessages("(channel mode changed)"), 1u);
    EXPECT_TRUE(manager->setChannelMode(kPlayer, kUSB, ChannelMode::stereo));
    EXPECT_FALSE(saved().deviceChannelMode);  // stereo is stored as unset
    EXPECT_EQ(countMessages("Player: Stereo on USB DAC"), 1u);

    // Setting a crossover and taking it away again each rebuild the route, hence the two reasons
    // counted below. Without a crossover the note calls the output Full range.
    EXPECT_TRUE(manager->setCrossover(kPlayer, kUSB, Crossover(Crossover::Role::high, 120)));
    EXPECT_TRUE(manager->setCrossover(kPlayer, kUSB, std::nullopt));
    EXPECT_FALSE(saved().deviceCrossover);
    EXPECT_EQ(countMessages("Player: Full range on USB DAC"), 1u);
    EXPECT_EQ(countMessages("(crossover changed)"), 2u);
    EXPECT_NE(manager->route(kPlayer, kUSB), before);
}

TEST_F(Operations, LoudnessTargetIsClampedAndReachesTheLiveRoute) {
    routePlayerToUSB();
    // The target goes to the saved preference and to the live route, so both are read: -50 must
    // arrive as -30 in each. The route is asked for again on each check, not held.
    manager->setLoudnessTarget(kPlayer, -50.0f);
    EXPECT_EQ(saved().loudnessTarget, -30.0f);
    EXPECT_EQ(manager->route(kPlayer, kUSB)->loudnessTarget(), -30.0f);
    manager->setLoudnessTarget(kPlayer, kNaN);
    // NaN falls back to -14, a value inside the range, and not to a limit or to "no target".
    // Clearing the target takes an explicit nullopt.
    EXPECT_EQ(saved().loudnessTarget, -14.0f);
    manager->setLoudnessTarget(kPlayer, std::nullopt);
    EXPECT_FALSE(saved().loudnessTarget);
    EXPECT_FALSE(manager->route(kPlayer, kUSB)->loudnessTarget());
    // An application without a route gets a gain of 0 dB, which leaves a level unchanged, while
    // its measured loudness is absent and not zero.
    EXPECT_EQ(manager->loudnessGainDB("com.example.absent"), 0.0f);
    EXPECT_FALSE(manager->measuredLoudness("com.example.absent"));
}

// ---- Equaliser ----

TEST_F(Operations, AStoredEqualiserIsNormalisedAndHeardWithoutARebuild) {
    routePlayerToUSB();
    const auto live = manager->route(kPlayer, kUSB);
    const float flat = tone(kUSB);
    const int changes = delegate->changes;
    const size_t notes = messages().size();

    EqualizerSetting wild = lowered(-20);
    // Wrong in two ways: 30 bands where 25 are kept, and -20 dB where the lower limit is -12. The
    // result must equal lowered(-12) in the saved preference, in the manager's answer and in the
    // words that the live pair plays.
    wild.gainsDB.assign(30, -20);
    EXPECT_TRUE(manager->setEqualizer(wild, kPlayer, kUSB, "Player", false));
    EXPECT_EQ(saved().equalizer, lowered(-12));
    EXPECT_EQ(manager->equalizerSetting(kPlayer), lowered(-12));
    EXPECT_TRUE(plays(*manager->equalizerPair(kPlayer, kUSB), lowered(-12)));
    run(0.3);
    // A factor of 0.3 is about -10.5 dB. The -12 dB preamp alone brings the tone to about 0.25, so
    // the check holds whatever the band filters add to it.
    EXPECT_LT(tone(kUSB), flat * 0.3f);
    EXPECT_EQ(manager->route(kPlayer, kUSB), live);
    EXPECT_EQ(delegate->changes, changes);  // the equaliser setters tell nobody
    EXPECT_EQ(messages().size(), notes);
    ASSERT_TRUE(manager->equalizerSampleRate(kPlayer));
    EXPECT_EQ(*manager->equalizerSampleRate(kPlayer, kUSB), 48000.0);
    EXPECT_FALSE(manager->equalizerSampleRate(kPlayer, kPhones));
}

TEST_F(Operations, SwitchingBetweenAAndBIsHeardAndStoredTogether) {
    routePlayerToUSB();
    const float flat = tone(kUSB);
    // Yields two values that belong together: the setting to be heard and the compare state with
    // the other side. Here the flat side is heard and the lowered one waits. Both go to
    // setEqualizer in one call, so that what is stored matches what plays.
    const auto [heard, compare] = EqualizerCompare::selecting(false, EqualizerSetting::flat(),
                                                              EqualizerCompare(lowered(-12), false));
    ASSERT_TRUE(manager->setEqualizer(heard, compare, kPlayer, kUSB));
    run(0.3);
    EXPECT_NEAR(tone(kUSB) / flat, 1.0f, 0.05f);

    const auto toB = EqualizerCompare::switched(heard, compare);
    ASSERT_TRUE(manager->setEqualizer(toB.first, toB.second, kPlayer, kUSB));
    EXPECT_EQ(manager->equalizerCompare(kPlayer, kUSB), toB.second);
    run(0.3);
    EXPECT_LT(tone(kUSB), flat * 0.3f);

    const auto toA = EqualizerCompare::switched(toB.first, toB.second);
    ASSERT_TRUE(manager->setEqualizer(toA.first, toA.second, kPlayer, kUSB));
    run(0.3);
    EXPECT_NEAR(tone(kUSB) / flat, 1.0f, 0.05f);

    // This form takes no application name and refuses an unsaved application. The form with a
    // name, used in the next test, creates a route for it instead.
    EXPECT_FALSE(manager->setEqualizer(heard, compare, "com.example.absent", kUSB));
    EXPECT_FALSE(settings->preference("com.example.absent"));
}

TEST_F(Operations, EditingTheEqualiserOfAnUnsavedApplicationRoutesItToTheSystemDefault) {
    start();
    // The USB DAC is named, but the player has no route there, so the setting is stored on a new
    // system default route and the application does not move to another device.
    EXPECT_TRUE(manager->setEqualizer(lowered(-6), kPlayer, kUSB, "Player", false));
    const auto p = saved();
    EXPECT_EQ(p.deviceUID, AppRoutePreference::systemDefaultUID);
    EXPECT_EQ(p.deviceName, "System Default");
    EXPECT_EQ(p.equalizer, lowered(-6));
    EXPECT_EQ(countMessages("Player -> system default (for its equalizer)"), 1u);
    // The live route is keyed by the device that the default resolves to, Speakers in this world,
    // while the pair on the next line is found under the system default's own identifier.
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kSpeakers)}));
    EXPECT_TRUE(plays(*manager->equalizerPair(kPlayer, AppRoutePreference::systemDefaultUID), lowered(-6)));

    // Copying to every output keeps each output's compare state.
    EXPECT_TRUE(manager->setEqualizer(lowered(-2), kPlayer, "Player", false));
    EXPECT_EQ(manager->equalizerSetting(kPlayer, AppRoutePreference::systemDefaultUID), lowered(-2));
}

TEST_F(Operations, TheBandMeterRunsOnlyOnTheTargetOutput) {
    start({alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones")});
    manager->reconcile();
    EXPECT_FALSE(manager->bandMeterLevels(kBrowser, kUSB));  // no such route
    run(0.3);
    // Again in capitals: the target must match the route whatever the case. Naming one output
    // leaves the meter of the other output of the same application off.
    manager->setBandMeterTarget(std::string("COM.EXAMPLE.PLAYER"), std::string(kUSB));
    EXPECT_TRUE(manager->route(kPlayer, kUSB)->isBandMeterEnabled());
    EXPECT_FALSE(manager->route(kPlayer, kPhones)->isBandMeterEnabled());
    // The meter was off until now, so audio has to flow through it before there are levels to
    // read.
    run(0.3);
    const auto levels = manager->bandMeterLevels(kPlayer, kUSB);
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->size(), 25u);
    EXPECT_TRUE(manager->spectrumLevels(kPlayer, kUSB));
    EXPECT_FALSE(manager->bandMeterLevels(kPlayer, "elsewhere"));
    // An application without an output is no target: the meter that was running is switched off.
    manager->setBandMeterTarget(std::string(kPlayer), std::nullopt);
    EXPECT_FALSE(manager->route(kPlayer, kUSB)->isBandMeterEnabled());
}

}  // namespace
}  // namespace quill::test
