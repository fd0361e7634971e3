// Construction, view preferences, observers, the visualiser switch and the music glow.

#include "app/model/model_preferences.h"
#include "app/model/launch_sound.h"
#include "tests/app/model/model_fixture.h"
#include "app/kit/state/music_glow.h"

namespace quill::test {
namespace {

using State = ModelFixture;

// The settings are written before the model exists, so the later expectations show that
// construction alone copies them. No refresh has run, which is why the lists and even the outputs
// are still empty. The model is built without makeModel, so nothing is counted here.
TEST_F(State, FreshModelMirrorsTheEngineAndPublishesNoList) {
    start();
    settings->setAlignOutputs(false);
    settings->setRouteClock(RouteClockMode::speaker);
    settings->setAnchorOutput(false);
    settings->setClockMaster(kUSB);
    settings->setEverythingElse("anchor");
    settings->setSpeakerDelay(12, kUSB);
    settings->setStyle(StripStyle(std::nullopt, 3), kPlayer);
    model = std::make_unique<AudioModel>(manager, services, preferences);
    EXPECT_TRUE(model->playing().empty() && model->openApps().empty() && model->notRunning().empty());
    EXPECT_TRUE(model->outputs().empty());
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(model->deviceAlert());
    EXPECT_EQ(model->edgeAlertPulse(), 0);
    EXPECT_FALSE(model->alignOutputs());
    EXPECT_EQ(model->routeClock(), RouteClockMode::speaker);
    EXPECT_FALSE(model->anchorOutput());
    EXPECT_EQ(model->clockMaster(), kUSB);
    EXPECT_EQ(model->everythingElse(), "anchor");
    EXPECT_EQ(model->speakerDelays(), (AudioModel::SpeakerDelays{{kUSB, 12}}));
    EXPECT_EQ(model->stripStyles().at("com.example.player").link, 3);
    EXPECT_FALSE(model->showLock());
    // No preferences at all: the starting values, and the launch strum on.
    EXPECT_FALSE(model->visualsOn());
    EXPECT_FALSE(model->compactStrips());
    EXPECT_TRUE(model->dismissedSuggestions().empty());
    EXPECT_TRUE(model->hiddenIDs().empty());
    EXPECT_TRUE(model->launchSound());
    EXPECT_TRUE(announcer->said.empty());
}

TEST_F(State, PreferencesOfTheWrongTypeFallBack) {
    // One element of the wrong type discards the whole list: the result is empty, not just
    // "com.a". The list of two strings below is accepted as it stands.
    preferences->set("hiddenApps", nlohmann::json::array({"com.a", 3}));
    preferences->set("eqSuggestionsDismissed", nlohmann::json::array({"com.b", "com.c"}));
    preferences->set("visuals.enabled", "yes");
    preferences->set("console.compactStrips", true);
    // The number 0 is not taken as false, so the launch sound keeps its starting value of true.
    // Only the real boolean stored further down turns it off.
    preferences->set("playsLaunchSound", 0);
    makeModel();
    EXPECT_TRUE(model->hiddenIDs().empty());
    EXPECT_EQ(model->dismissedSuggestions(), (std::set<std::string>{"com.b", "com.c"}));
    EXPECT_FALSE(model->visualsOn());
    EXPECT_TRUE(model->compactStrips());
    EXPECT_TRUE(model->launchSound());
    preferences->set("playsLaunchSound", false);
    EXPECT_FALSE(LaunchSound::isEnabled(*preferences));
}

// Of the five assignments, the first, fourth and fifth are spoken. The second repeats the notice,
// and the third clears it, which lets the fourth speak the same text again. The fifth differs only
// in its flag, and that is enough. The empty announcement adds nothing, so three are said, while
// the notice signal fires on all five.
TEST_F(State, NoticesAnnounceOnlyWhenTheyChange) {
    makeModel();
    model->setNotice(Notice("Tunewell could not be routed.", false));
    model->setNotice(Notice("Tunewell could not be routed.", false));
    model->setNotice(std::nullopt);
    model->setNotice(Notice("Tunewell could not be routed.", false));
    model->setNotice(Notice("Tunewell could not be routed.", true));
    model->announce("");
    ASSERT_EQ(announcer->said.size(), 3u);
    EXPECT_EQ(announcer->said[0], std::make_pair(std::string("Tunewell could not be routed."), 90));
    EXPECT_EQ(emitted["notice"], 5);
}

TEST_F(State, SkyAndLaunchSoundStoreOnEveryAssignment) {
    makeModel();
    const bool current = model->sky();
    // Assigning the value already held still emits, applies the appearance and stores the
    // preference, so two equal calls give two of each signal and application.
    model->setSky(current);
    model->setSky(current);
    EXPECT_EQ(emitted["sky"], 2);
    EXPECT_EQ(appearance->applied, (std::vector<bool>{current, current}));
    EXPECT_EQ(*preferences->value("skyTheme"), current);
    model->setLaunchSound(false);
    EXPECT_FALSE(LaunchSound::isEnabled(*preferences));
}

TEST_F(State, VisualiserSwitchWritesOnlyChangesButAlwaysRunsItsHook) {
    makeModel();
    int opened = 0, closed = 0;
    model->openVisuals = [&] { ++opened; };
    model->closeVisuals = [&] { ++closed; };
    model->setVisuals(true);
    EXPECT_TRUE(model->visualsOn());
    EXPECT_EQ(*preferences->value("visuals.enabled"), true);
    // Removing the key shows whether the next call writes. The switch is already on, so the key
    // stays absent, yet the open hook runs a second time.
    preferences->remove("visuals.enabled");
    model->setVisuals(true);
    EXPECT_FALSE(preferences->contains("visuals.enabled"));
    EXPECT_EQ(opened, 2);
    // A report that the visuals have closed turns the switch off and stores false, but does not
    // call closeVisuals: `closed` is still 0 at the end. A second report changes nothing and emits
    // nothing.
    model->visualsDidClose();
    EXPECT_FALSE(model->visualsOn());
    EXPECT_EQ(*preferences->value("visuals.enabled"), false);
    const int emissions = emitted["visualsOn"];
    model->visualsDidClose();
    EXPECT_EQ(emitted["visualsOn"], emissions);
    model->visualsDidOpen();
    EXPECT_TRUE(model->visualsOn());
    EXPECT_EQ(closed, 0);
    model->openVisuals = nullptr;
    model->setVisuals(true);  // an unassigned hook is skipped
}

TEST_F(State, MusicGlowIsMadeOnceAndFollowsTheMasterReading) {
    makeModel({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    // Asking hasMusicGlow does not create the driver. The first musicGlow call does, and later
    // calls return the same object, so a connection made to it stays good.
    EXPECT_FALSE(model->hasMusicGlow());
    MusicGlowDriver* first = &model->musicGlow();
    EXPECT_EQ(&model->musicGlow(), first);
    int updates = 0;
    QObject::connect(first, &MusicGlowDriver::stateChanged, [&] { ++updates; });
    // The glow moves only with the meters, so they are started and half a second of virtual time
    // is run with the player's route live.
    model->meters().start();
    run(0.5);
    EXPECT_GT(updates, 0);
    EXPECT_TRUE(first->state().active);
}

TEST_F(State, FormatChangesAfterTheModelIsGoneRunNothing) {
    makeModel();
    // The hook is copied out first, because it could not be reached through the model once that is
    // gone.
    auto hook = model->outputInfo().onChange;
    model.reset();
    hook();  // holds the model weakly
}

}  // namespace
}  // namespace quill::test
