// Levels and the equaliser: linked faders in decibels over one gesture on the uptime clock, the
// equaliser write and its notices, the bass "Flat" rule, the suggested preset and bad values.

#include "tests/app/model/edit_fixture.h"

#include <cmath>
#include <limits>

namespace quill::test {
namespace {

constexpr const char* kRadio = "com.example.radio";

// An equaliser that is clearly not flat. The preset name has to go, or the setting would still
// call itself "Flat" with a band at +4 dB.
EqualizerSetting boosted() {
    EqualizerSetting s = EqualizerSetting::flat();
    s.presetName.reset();
    s.gainsDB[10] = 4;
    return s;
}

// Two routed applications in one link group: Player at 1.0 leads and Radio at 0.5 follows. The
// tests derive their expected gains from these two starting values.
class Levels : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        AppRoutePreference radio = route(kRadio, kUSB, "USB DAC", "Radio");
        radio.volume = 0.5f;
        open({route(kPlayer, kSpeakers, "Speakers"), radio});
        // The same group number, 4, on both strips is what links them. The styles are stored under
        // lower-case IDs.
        for (const char* id : {"com.example.player", kRadio}) manager->settings().setStyle(StripStyle(std::nullopt, 4), id);
        // The styles were written to the settings directly, so the model is told about them here.
        // Without this the faders would not be linked.
        model->setStripStyles(manager->settings().file().strips);
    }
    // The application must have a saved route, as the optional is read without a check.
    float volume(const std::string& bundleID) const { return saved(bundleID)->volume; }
    // The leader moves, then the virtual clock moves on.
    void lead(double gain, double pause = 0.1) {
        // The row is fetched anew for each move, so the model never gets a stale one. The default
        // pause of 0.1 seconds keeps successive moves within one gesture.
        model->setVolume(gain, entry(kPlayer));
        loop.advance(pause);
    }
};

TEST_F(Levels, LinkedFadersFollowInDecibelsFromTheGesturesStart) {
    // Halving the leader is about -6 dB, and the partner gets the same change: 0.5 times 0.5 is
    // 0.25.
    lead(0.5);
    EXPECT_FLOAT_EQ(volume(kRadio), 0.25f);
    lead(1.0);
    EXPECT_FLOAT_EQ(volume(kRadio), 0.5f);

    // Silence has no finite level in decibels, so a partner that followed step by step could not
    // find its way back. Measuring from the start of the gesture is what allows the return to 0.5
    // below.
    lead(0.0);
    EXPECT_EQ(volume(kRadio), 0.0f);
    EXPECT_EQ(model->historySteps().done.size(), 1u) << "one merged step";
    EXPECT_EQ(model->undoState().undoName, "Player Fader");
    lead(1.0);
    EXPECT_FLOAT_EQ(volume(kRadio), 0.5f) << "back to its own level, not up from silence";
    EXPECT_TRUE(model->historySteps().done.empty()) << "back where it began";

    // A quarter of the leader's gain takes the partner from 0.5 to 0.125. The pause of 2 seconds
    // then ends the gesture.
    lead(0.25, 2);
    EXPECT_NEAR(volume(kRadio), 0.125f, 1e-6);
    // One undo brings back both faders, as the leader and its partners share a step.
    model->undo();
    EXPECT_EQ(volume(kPlayer), 1.0f);
    EXPECT_FLOAT_EQ(volume(kRadio), 0.5f);
}

TEST_F(Levels, APartnerAtSilenceRisesOnlyAboveTheGesturesStart) {
    // With the modifier held only Radio moves, so it can be silenced while Player stays at 1.0.
    // The second that passes afterwards starts a new gesture.
    modifiers->held = true;
    model->setVolume(0, entry(kRadio));
    modifiers->held = false;
    loop.advance(1);
    lead(0.5);
    // The leader is below its start, so a partner that began silent has nothing to follow and
    // stays at exactly zero.
    EXPECT_EQ(volume(kRadio), 0.0f);
    lead(2.0);  // about +6 dB above where the gesture began
    // Silence counts as -60 dB when the leader rises. Doubling adds 6.02 dB, so the partner lands
    // at about -53.98 dB, a gain of 0.002.
    EXPECT_NEAR(20 * std::log10(volume(kRadio)), -60 + 20 * std::log10(2.0), 0.01);
}

TEST_F(Levels, TheGestureWindowIsPointSixSecondsOfUptime) {
    struct Case {
        double pause;
        float radio;  // after the leader comes back from silence
    };
    // Continuing: the partner returns to its start. Restarted: the new gesture starts from silence.
    for (const Case c : {Case{0.59, 0.5f}, Case{0.6, 1.0f}}) {
        SCOPED_TRACE(c.pause);
        // Sets both gains on their own, without linking, so that each case begins from 1.0 and 0.5
        // whatever the last one left.
        modifiers->held = true;
        model->setVolume(1.0, entry(kPlayer));
        model->setVolume(0.5, entry(kRadio));
        modifiers->held = false;
        loop.advance(1);
        lead(0.0, c.pause);
        lead(1.0);
        EXPECT_FLOAT_EQ(volume(kRadio), c.radio);
        loop.advance(1);
    }
}

// A drag that lasts well beyond the gesture window, its moves each within it: a partner clipped at
// silence or at the top on the way comes back to its own level when the leader returns.
TEST_F(Levels, ALongDragBringsAClippedPartnerBackToItsOwnLevel) {
    struct Case {
        const char* name;
        float leader, radio;          // the gains the drag starts from
        std::vector<double> path;     // the leader's moves, 0.1 s apart
        float clipped;                // the partner at the far end
    };
    // In the second case the leader grows eightfold, from 0.5 to 4.0. The partner would go from
    // 2.0 to 16 and is clipped at 4.0. The paths have 11 and 12 moves, so they last over a second,
    // well past the window of 0.6.
    const Case cases[] = {
        {"to silence", 1.0f, 0.5f, {0.8, 0.5, 0.2, 0.05, 0.0, 0.0, 0.1, 0.4, 0.7, 0.9, 1.0}, 0.0f},
        {"to the top", 0.5f, 2.0f, {0.7, 1.0, 1.5, 2.0, 3.0, 4.0, 4.0, 3.0, 2.0, 1.0, 0.7, 0.5}, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modifiers->held = true;
        model->setVolume(c.leader, entry(kPlayer));
        model->setVolume(c.radio, entry(kRadio));
        modifiers->held = false;
        loop.advance(1);
        float far = c.radio;
        for (double gain : c.path) {
            lead(gain);
            // Both ends of the fader's range, 0.0 and 4.0, mark the far end of a path, where the
            // clipped partner is read.
            if (gain == 0.0 || gain == 4.0) far = volume(kRadio);
        }
        EXPECT_FLOAT_EQ(far, c.clipped);
        // If the clipped value were taken as a new starting point, the partner would come back
        // wrong: 4.0 divided by 8 is 0.5, not 2.0.
        EXPECT_NEAR(volume(kRadio), c.radio, 1e-6) << "back to its own level";
        loop.advance(1);
    }
}

// A/B once started, with A heard: choosing B makes B heard.
TEST_F(Levels, ChoosingBWhileAIsHeardSwitchesToB) {
    // One row taken at the start serves all calls, so the results show that the model reads the
    // current setting and not the copy in the row.
    const AppEntry player = entry(kPlayer);
    EqualizerSetting a = boosted();
    model->setEqualizer(a, std::string(kSpeakers), player);
    ASSERT_TRUE(model->selectEqualizerSlot(true, kSpeakers, player));  // A/B starts: B begins as A
    EqualizerSetting b = EqualizerSetting::flat();
    b.presetName.reset();
    b.gainsDB[3] = -6;
    // B is the slot in use after the switch above, so this write changes B and leaves A as it was.
    model->setEqualizer(b, std::string(kSpeakers), player);  // shape B
    ASSERT_TRUE(model->selectEqualizerSlot(false, kSpeakers, player));
    // Compared with the normalized form, since that is how a setting is stored.
    EXPECT_EQ(model->equalizerSetting(player, std::string(kSpeakers)).gainsDB, a.normalized().gainsDB) << "A heard";
    ASSERT_TRUE(model->equalizerCompare(player, kSpeakers));
    EXPECT_FALSE(model->equalizerCompare(player, kSpeakers)->showingB);

    ASSERT_TRUE(model->selectEqualizerSlot(true, kSpeakers, player));
    EXPECT_EQ(model->equalizerSetting(player, std::string(kSpeakers)).gainsDB, b.normalized().gainsDB) << "B heard";
    EXPECT_TRUE(model->equalizerCompare(player, kSpeakers)->showingB);
    // The setting called "other" is that of the slot not heard, so it is A while B plays.
    EXPECT_EQ(model->equalizerCompare(player, kSpeakers)->other.gainsDB, a.normalized().gainsDB);
}

TEST_F(Levels, TinyPartnerChangesAreNotSentAndCtrlMovesTheLeaderOnly) {
    // The partner would move from 0.5 to 0.500025, a change of 0.000025, which is below the
    // threshold.
    lead(1.00005);
    EXPECT_EQ(volume(kRadio), 0.5f) << "a change of 0.0001 or less is not sent";
    loop.advance(1);

    modifiers->held = true;
    lead(0.5);
    EXPECT_EQ(volume(kRadio), 0.5f);
    // A move with the modifier held leaves no link gesture behind.
    EXPECT_FALSE(model->linkMove());
    modifiers->held = false;
    // The leader now starts from 0.5, so 0.25 is half of that, and the partner goes from 0.5 to
    // 0.25.
    lead(0.25);  // a new gesture from the gains as they are now
    EXPECT_FLOAT_EQ(volume(kRadio), 0.25f);
    ASSERT_TRUE(model->linkMove());
    EXPECT_FLOAT_EQ(model->linkMove()->leaderFrom, 0.5f);

    model->setLink(std::nullopt, entry(kRadio));
    EXPECT_FALSE(model->linkMove()) << "changing a link group ends the gesture";
}

TEST_F(Levels, BadValuesReachTheManagerWhichClampsThem) {
    // The model passes the values on as they are. A gain that is not a number ends as 0 and one
    // too high as 4, while balance stays within -1 to 1 and falls back to the centre for infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    model->setVolume(nan, entry(kPlayer));
    EXPECT_EQ(volume(kPlayer), 0.0f);
    model->setVolume(10, entry(kPlayer));
    EXPECT_EQ(volume(kPlayer), 4.0f);
    model->setBalance(std::numeric_limits<double>::infinity(), entry(kPlayer));
    // The balance is optional and may be missing when centred, so both forms are accepted.
    EXPECT_EQ(saved(kPlayer)->balance.value_or(0), 0.0f);
    model->setBalance(-3, entry(kPlayer));
    EXPECT_EQ(saved(kPlayer)->balance, -1.0f);
}

TEST_F(Levels, OutputLevelsAndUsualOutputStepsAreNamed) {
    // Taken before the second output is added, so this row is out of date on purpose. The step
    // name then falls back to the general "Output Level".
    const AppEntry before = entry(kPlayer);
    model->addOutput(kUSB, before);
    model->setOutputVolume(0.5, kUSB, before);  // the row does not know the new output yet
    EXPECT_EQ(model->undoState().undoName, "Output Level for Player");
    // Ends the merging of fader moves. Otherwise the next level could join this step and its name
    // could not be checked apart.
    model->endUndoGesture();
    model->setOutputVolume(0.25, kUSB, entry(kPlayer));
    EXPECT_EQ(model->undoState().undoName, "USB DAC Level for Player");
    // The added output comes after the first one, so the USB DAC is at index 1.
    EXPECT_EQ(saved(kPlayer)->outputs()[1].volume, 0.25f);

    model->setAlsoPlaysOnUsualOutput(true, stranger("com.not.saved", "New"));
    // An application without a saved route has nothing to change, and the call must not create a
    // route for it.
    EXPECT_FALSE(saved("com.not.saved"));
    model->setAlsoPlaysOnUsualOutput(true, entry(kPlayer));
    EXPECT_EQ(saved(kPlayer)->muteMode, MuteMode::never);
    EXPECT_EQ(model->undoState().undoName, "Player Also Plays on Usual Output");

    model->setChannelMode(ChannelMode::mono, kUSB, entry(kPlayer));
    EXPECT_EQ(model->channelMode(kUSB, entry(kPlayer)), ChannelMode::mono);
    EXPECT_EQ(model->undoState().undoName, "Player Mono on one speaker");
    // Without a saved route the answer is the default, stereo.
    EXPECT_EQ(model->channelMode(kUSB, stranger("com.not.saved", "New")), ChannelMode::stereo);
}

TEST_F(Levels, EqualiserWritesAndTheirNotices) {
    const AppEntry fresh = stranger("com.new.app", "Newcomer");
    model->setEqualizer(EqualizerSetting::flat(), std::nullopt, fresh);
    EXPECT_FALSE(saved("com.new.app")) << "a flat equaliser sets nothing up";
    EXPECT_TRUE(model->historySteps().done.empty());
    EXPECT_EQ(model->equalizerSampleRate(fresh, std::nullopt), 48000);

    // A setting that does something needs a place to be stored, so a route to the system default
    // is made for the application. Making the route and setting the equaliser are one step, and
    // one undo removes both.
    model->setEqualizer(boosted(), std::nullopt, fresh);
    ASSERT_TRUE(saved("com.new.app"));
    EXPECT_EQ(saved("com.new.app")->deviceUID, AppRoutePreference::systemDefaultUID);
    EXPECT_EQ(model->undoState().undoName, "Newcomer Equalizer");
    model->undo();
    EXPECT_FALSE(saved("com.new.app"));

    // Fills the settings to their limit of 100, so there is no room for one more application and a
    // notice has to say so.
    fillSettings();
    model->setEqualizer(boosted(), std::nullopt, fresh);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text,
              "Quillotone remembers up to 100 apps, and that many are set up. Forget one to equalize Newcomer.");
    EXPECT_FALSE(saved("com.new.app"));
}

TEST_F(Levels, BassClearsTheFlatNameOnlyWhenItIsNoLongerFlat) {
    const AppEntry player = entry(kPlayer);
    // A bass of 3 dB means the setting is no longer flat, so the preset name goes.
    model->setBass(3, kSpeakers, player);
    EXPECT_EQ(model->equalizerSetting(player, std::string(kSpeakers)).presetName, std::nullopt);
    EXPECT_EQ(model->equalizerSetting(player, std::string(kSpeakers)).bassDB, 3.0f);
    EXPECT_EQ(model->undoState().undoName, "Player Bass (one speaker)");

    model->setEqualizer(EqualizerSetting::flat(), std::string(kSpeakers), player);
    // Publishes rows with the flat setting, so that the row fetched for the next call carries the
    // name "Flat".
    model->refresh();
    // A bass of 0 leaves the setting flat, so the name must survive the write.
    model->setBass(0, entry(kPlayer));
    EXPECT_EQ(model->equalizerSetting(entry(kPlayer), std::string(kSpeakers)).presetName, "Flat");

    // A/B choices store without a step.
    const int steps = model->undoState().undoCount;
    EXPECT_TRUE(model->selectEqualizerSlot(true, kSpeakers, entry(kPlayer)));
    EXPECT_TRUE(model->copyEqualizerAToB(kSpeakers, entry(kPlayer)));
    EXPECT_FALSE(model->selectEqualizerSlot(true, kSpeakers, stranger("com.not.saved", "New")));
    EXPECT_EQ(model->undoState().undoCount, steps);
}

TEST_F(Levels, TheSuggestedPresetUntilDismissedForGood) {
    catalogue->add("com.tunes.app", "Tunes", "public.app-category.music");
    const AppIdentity tunes("com.tunes.app", "Tunes", "/apps/com.tunes.app.desktop");
    EXPECT_EQ(model->presetSuggestionSentence(tunes),
              "Suggested equalizer for Tunes: Loudness (fuller bass and treble when listening quietly). Nothing is "
              "changed until you choose it in the equalizer.");
    EXPECT_EQ(model->presetSuggestion(tunes, EqualizerSetting::flat()), AppCategory::music);
    // The suggestion is for an equaliser nobody has touched yet, so one that is already shaped
    // gets none.
    EXPECT_EQ(model->presetSuggestion(tunes, boosted()), std::nullopt);

    model->dismissPresetSuggestion(tunes);
    EXPECT_EQ(model->presetSuggestionSentence(tunes), std::nullopt);
    EXPECT_EQ(preferences->strings("eqSuggestionsDismissed"), (std::vector<std::string>{"com.tunes.app"}));
    // A second model on the same preferences acts as the next launch of the program. It has to
    // read the dismissal from there, as nothing else is carried over.
    model.reset();
    model = std::make_unique<AudioModel>(manager, services, preferences);
    EXPECT_EQ(model->presetSuggestion(tunes, EqualizerSetting::flat()), std::nullopt);
}

TEST_F(Levels, OpeningTheSheetPicksTheFirstOutput) {
    // No output is given, so the first one of Radio's route is chosen, which is the USB DAC.
    model->openEqualizer(entry(kRadio), std::nullopt);
    EXPECT_EQ(model->equalizerOutputUID, kUSB);
    ASSERT_TRUE(model->equalizerFor());
    EXPECT_EQ(model->equalizerFor()->id(), kRadio);
}

}  // namespace
}  // namespace quill::test
