#include "app/kit/state/console_palette.h"
#include "app/kit/state/music_glow.h"
#include "tests/app/kit/kit_fixture.h"

#include <QSignalSpy>

#include <deque>

using namespace quill;

namespace {

// A driver on fakes: a clock the test moves, a scripted random source and a reduce-motion switch.
struct GlowRig {
    desktop::MemoryPreferenceStore store;
    double now = 100.0;
    std::deque<double> draws;
    bool reduce = false;
    MusicGlowDriver driver{store, MusicGlowDriver::Sources{
        [this] { return now; },
        [this] {
            if (draws.empty()) return 0.0;
            double d = draws.front();
            draws.pop_front();
            return d;
        },
        [this] { return reduce; },
    }};
};

using MusicGlowDriverTest = test::KitTest;

TEST_F(MusicGlowDriverTest, FirstStepAfterRestIsFiftyMillisecondsAndOnsetsAreRefractory) {
    GlowRig rig;
    QSignalSpy spy(&rig.driver, &MusicGlowDriver::stateChanged);
    rig.driver.update(0.5f, 0.25f);
    GlowEnvelope expected;
    expected.update(0.5f, 0.25f, 100.0, 0.05);
    EXPECT_FLOAT_EQ(rig.driver.state().left, expected.left);
    EXPECT_FLOAT_EQ(rig.driver.state().right, expected.right);
    EXPECT_FLOAT_EQ(rig.driver.state().beat, 1.0f);  // onset from silence
    EXPECT_TRUE(rig.driver.state().active);
    EXPECT_EQ(spy.count(), 1);

    // A second jump 0.2 s later is no onset: the pulse decays instead.
    rig.now += 0.1;
    rig.driver.update(0, 0);
    rig.now += 0.1;
    rig.driver.update(0.9f, 0.9f);
    EXPECT_NEAR(rig.driver.state().beat, 0.36f, 1e-6);
    // After the refractory time a jump is an onset again.
    rig.now += 0.3;
    rig.driver.update(0, 0);
    rig.now += 0.05;
    rig.driver.update(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(rig.driver.state().beat, 1.0f);
}

TEST_F(MusicGlowDriverTest, SilenceReturnsToRestOnceTheEnvelopeHasFallen) {
    GlowRig rig;
    rig.driver.update(0.5f, 0.5f);
    for (int i = 0; i < 100 && rig.driver.state().active; ++i) {
        rig.now += 0.05;
        rig.driver.update(0, 0);
    }
    EXPECT_EQ(rig.driver.state(), MusicGlowState::rest);
    QSignalSpy spy(&rig.driver, &MusicGlowDriver::stateChanged);
    rig.now += 0.05;
    rig.driver.update(0, 0);
    EXPECT_EQ(spy.count(), 0);  // already at rest: nothing published
    // After rest the next step is 0.05 s again, whatever time has passed.
    rig.now += 30;
    rig.driver.update(0.5f, 0.5f);
    GlowEnvelope fresh;
    fresh.update(0.5f, 0.5f, rig.now, 0.05);
    EXPECT_FLOAT_EQ(rig.driver.state().left, fresh.left);
}

TEST_F(MusicGlowDriverTest, GoldSettingKeepsTheHueAndRandomColoursMoveIt) {
    GlowRig gold;
    gold.store.setString("glowColours", "gold");
    GlowRig random;
    for (auto* rig : {&gold, &random}) {
        for (int i = 0; i < 200; ++i) {
            rig->draws.push_back(0.0);
            rig->now += 0.05;
            // A beat every 0.4 s.
            const bool loud = i % 8 == 0;
            rig->driver.update(loud ? 0.9f : 0.1f, loud ? 0.9f : 0.1f);
        }
    }
    EXPECT_EQ(gold.driver.state().hue, 85);
    EXPECT_TRUE(gold.driver.state().active);
    EXPECT_NE(random.driver.state().hue, 85);

    // Switching to gold returns to 85 on the next update.
    random.store.setString("glowColours", "gold");
    random.now += 0.05;
    random.driver.update(0.5f, 0.5f);
    EXPECT_EQ(random.driver.state().hue, 85);
}

TEST_F(MusicGlowDriverTest, ReduceMotionAndFollowingOffRest) {
    GlowRig rig;
    rig.driver.update(0.8f, 0.8f);
    ASSERT_TRUE(rig.driver.state().active);
    rig.reduce = true;
    rig.now += 0.05;
    rig.driver.update(0.8f, 0.8f);
    EXPECT_EQ(rig.driver.state(), MusicGlowState::rest);

    GlowRig off;
    off.store.setBool("glowFollowsMusic", false);
    off.driver.update(0.8f, 0.8f);
    EXPECT_EQ(off.driver.state(), MusicGlowState::rest);
    off.store.setString("glowFollowsMusic", "yes");  // not a Bool: follows, as when absent
    off.driver.update(0.8f, 0.8f);
    EXPECT_TRUE(off.driver.state().active);

    // The shared idle driver never moves; the colour follows the look.
    EXPECT_EQ(MusicGlowDriver::idle().state(), MusicGlowState::rest);
    Console::setSky(false);
    Color night = MusicGlowDriver::color(85);
    EXPECT_NEAR(night.red, 0.928, 0.002);
    EXPECT_NEAR(night.green, 0.706, 0.002);
    EXPECT_NEAR(night.blue, 0.092, 0.002);
    Console::setSky(true);
    Color sky = MusicGlowDriver::color(85);
    EXPECT_NEAR(sky.red, 0.697, 0.002);
    EXPECT_NEAR(sky.blue, 0.0, 0.002);
}

}  // namespace
