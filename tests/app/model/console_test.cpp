// Console-wide settings: ducking and call applications, the mirrors of refused changes, and the
// outputs in use.

#include "core/hardware/duck_settings.h"
#include "tests/app/model/edit_fixture.h"

#include <limits>

namespace quill::test {
namespace {

constexpr const char* kRadio = "com.example.radio";

// Adds a second application that is already playing, so that two routes can share an output.
class ConsoleWide : public EditFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.processes.push_back(processSpec(503, kRadio, "Radio", true, kSpeakers, 660));
        return w;
    }
};

TEST_F(ConsoleWide, DuckDepthIsClamped) {
    open();
    struct Case {
        float asked, stored;
    };
    // Depth is kept within 3 to 30: 40 becomes 30 and 1 becomes 3. NaN has no nearest limit and
    // gives 12. The case of 20 comes last because the check after setDuckEnabled expects that
    // depth to survive.
    for (const Case c : {Case{40, 30}, Case{1, 3}, Case{std::numeric_limits<float>::quiet_NaN(), 12}, Case{20, 20}}) {
        model->setDuckDepth(c.asked);
        EXPECT_EQ(model->duckSettings().depthDB, c.stored) << c.asked;
    }
    model->setDuckEnabled(true);
    EXPECT_TRUE(model->duckSettings().enabled);
    EXPECT_EQ(model->duckSettings().depthDB, 20);
    // The limit itself does not count: ducking starts strictly below -0.5.
    EXPECT_FALSE(AudioModel::isDuckingAt(-0.5f));
    EXPECT_TRUE(AudioModel::isDuckingAt(-0.6f));
    EXPECT_FALSE(model->isDucking());
    // Ducking settings leave no step in the edit history.
    EXPECT_TRUE(model->historySteps().done.empty());
}

TEST_F(ConsoleWide, CallApplicationsAreSpeltAsTheirIdentityAndNeverDucked) {
    open({route(kPlayer, kSpeakers, "Speakers")});
    model->setDuckable(true, entry(kPlayer));
    EXPECT_TRUE(model->isDuckable(entry(kPlayer)));
    // Set on the manager directly, to plant two other spellings of the player, which differ only
    // in case.
    manager->setDuck(DuckSettings(true, {"COM.EXAMPLE.PLAYER", "org.other", "com.example.PLAYER"}, 12));

    model->setCallApp(true, entry(kPlayer));
    // Both spellings are replaced by a single entry in the application's own form, added after the
    // triggers that stay.
    EXPECT_EQ(model->duckSettings().triggers, (std::vector<std::string>{"org.other", kPlayer}));
    EXPECT_TRUE(model->isCallApp(entry(kPlayer)));
    // The application was made duckable above; becoming a call application takes that away.
    EXPECT_FALSE(model->isDuckable(entry(kPlayer)));

    manager->setDuck(DuckSettings(true, {"Com.Example.Player", "org.other", kPlayer}, 12));
    model->setCallApp(false, entry(kPlayer));
    // Switching off removes every spelling, not just the exact one. Duckable does not come back
    // with it, as the last check shows.
    EXPECT_EQ(model->duckSettings().triggers, (std::vector<std::string>{"org.other"}));
    EXPECT_FALSE(model->isCallApp(entry(kPlayer)));
    EXPECT_FALSE(model->isDuckable(entry(kPlayer)));
}

TEST_F(ConsoleWide, ARefusedClockMasterKeepsTheMirror) {
    open();
    int changes = 0;
    QObject::connect(model.get(), &AudioModel::clockMasterChanged, [&] { ++changes; });
    model->setShowLock(true);
    EXPECT_TRUE(model->showLock());
    // Refused while Show Lock is on: the mirror keeps its value, no change is signalled and one
    // message is logged. The same call after unlocking goes through with a single signal.
    model->setClockMaster(kUSB);
    EXPECT_EQ(model->clockMaster(), "");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(countMessages("Clock Master: not while Show Lock is on"), 1u);
    model->setShowLock(false);
    model->setClockMaster(kUSB);
    EXPECT_EQ(model->clockMaster(), kUSB);
    EXPECT_EQ(changes, 1);

    model->setRouteClock(RouteClockMode::fixed);
    EXPECT_EQ(model->routeClock(), RouteClockMode::fixed);
    model->setEverythingElse("anchor");
    EXPECT_EQ(model->everythingElse(), "anchor");
    model->setAnchorOutput(false);
    EXPECT_FALSE(model->anchorOutput());
    model->setAlignOutputs(false);
    EXPECT_FALSE(model->alignOutputs());

    EXPECT_EQ(model->speakerDelay(kUSB), 0);
    model->setSpeakerDelay(25, kUSB);
    EXPECT_EQ(model->speakerDelay(kUSB), 25);
    // Calibration changes only the outputs it is given: the phones get 40 and the USB output keeps
    // its 25. The second map supplies the names for the summary.
    const std::string summary = model->applyCalibration({{kPhones, 40}}, {{kPhones, "Phones"}});
    EXPECT_EQ(summary, "Calibrated: Phones 40 ms");
    EXPECT_EQ(model->speakerDelays(), (AudioModel::SpeakerDelays{{kPhones, 40}, {kUSB, 25}}));
    EXPECT_TRUE(model->historySteps().done.empty());
}

TEST_F(ConsoleWide, OutputsInUseAreListedOnceEachByName) {
    AppRoutePreference radio = route(kRadio, kUSB, "USB DAC", "Radio");
    radio = alsoOn(radio, kSpeakers, "Speakers");
    open({route(kPlayer, kUSB, "USB DAC"), radio});
    // Three live routes, one for the player and two for the radio, but only two different outputs,
    // so the lists below must drop the repeated USB output.
    ASSERT_EQ(manager->liveCount(), 3u);
    // Sorted by name: Speakers comes before USB DAC although both routes name the USB output
    // first.
    EXPECT_EQ(model->visualsOutputs(), (std::vector<std::pair<std::string, std::string>>{{kSpeakers, "Speakers"},
                                                                                          {kUSB, "USB DAC"}}));
    EXPECT_EQ(model->speakersInUse(), (std::set<std::string>{kSpeakers, kUSB}));
}

}  // namespace
}  // namespace quill::test
