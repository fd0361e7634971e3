/*
 * Feeds meter levels with hand-picked times into a glow state and checks how it heats, fades and
 * latches, then how several stereo levels combine into one. The caller passes the time in, so no
 * test has to wait. Successive updates build on each other: a hot one stores its time, quieter
 * ones fade from it, and the clip flag stays until it is cleared.
 */
#include "core/rules/master_level.h"
#include "core/rules/meter_glow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quill {
namespace {

TEST(MeterGlow, FadesLinearlyOverHoldAfterLastHotUpdate) {
    MeterGlow glow;
    glow.update(1.0f, 10.0);
    EXPECT_TRUE(glow.hot);
    EXPECT_EQ(glow.intensity, 1.0f);
    ASSERT_TRUE(glow.lastHot.has_value());

    // The fade lasts 0.4 s: after 0.1 s, 1 - 0.1 / 0.4 = 0.75 is left. At 0.4 s it reaches zero
    // and the stored time is dropped.
    glow.update(0.5f, 10.1);  // -6 dB: below the red zone
    EXPECT_FALSE(glow.hot);
    EXPECT_NEAR(glow.intensity, 0.75f, 1e-6);
    glow.update(0.5f, 10.3);
    EXPECT_NEAR(glow.intensity, 0.25f, 1e-6);
    ASSERT_TRUE(glow.lastHot.has_value());
    glow.update(0.5f, 10.4);
    EXPECT_EQ(glow.intensity, 0.0f);
    EXPECT_FALSE(glow.lastHot.has_value());
}

TEST(MeterGlow, EarlierTimeThanLastHotGivesFullIntensity) {
    MeterGlow glow;
    glow.update(0.9f, 5.0);
    // The elapsed time is -1 s here. Without a bound the linear fade would exceed 1.
    glow.update(0.0f, 4.0);
    EXPECT_EQ(glow.intensity, 1.0f);
}

TEST(MeterGlow, ClipLatchesUntilCleared) {
    MeterGlow glow;
    glow.update(0.96f, 1.0);
    EXPECT_TRUE(glow.clipped);
    glow.update(0.0f, 2.0);
    glow.update(0.0f, 9.0);
    EXPECT_TRUE(glow.clipped);
    glow.clearClip();
    EXPECT_FALSE(glow.clipped);
    // The glow itself ran out long before, so the clip flag was the last difference from a fresh
    // state.
    EXPECT_EQ(glow, MeterGlow{});
}

TEST(MeterGlow, UnusableLevelsCountAsSilence) {
    // Comparing with a fresh object also proves that infinity neither latches the clip flag nor
    // stores a hot time.
    for (float level : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.5f}) {
        MeterGlow glow;
        glow.update(level, 1.0);
        EXPECT_EQ(glow, MeterGlow{}) << level;
    }
}

TEST(MeterGlow, ThresholdIsInclusive) {
    MeterGlow glow;
    // The factor 1.0001 keeps float rounding from dropping the level just below -3 dB.
    glow.update(std::pow(10.0f, -3.0f / 20.0f) * 1.0001f, 0.0);
    EXPECT_TRUE(glow.hot);
    // The third argument moves the threshold for this call: 0.5 is about -6.02 dB, which is above
    // -6.5.
    glow.update(0.5f, 0.0, -6.5f);
    EXPECT_TRUE(glow.hot);
}

TEST(MeterGlow, SpokenLevels) {
    struct Case { float level; const char* text; };
    // 0.7 is -3.1 dB: it is spoken as -3 but lies below the red threshold, so the suffix is
    // missing.
    for (auto c : {Case{0, "silent"}, Case{-1, "silent"}, Case{1.0f, "0 decibels, in the red"},
                   Case{0.5f, "-6 decibels"}, Case{0.7f, "-3 decibels"}, Case{0.001f, "-60 decibels"}}) {
        EXPECT_EQ(MeterGlow::spoken(c.level), c.text) << c.level;
    }
}

TEST(MasterLevel, CombinesSidesAsRootSumOfSquaresCappedAtOne) {
    auto two = MasterLevel::combine({{0.5f, 0.5f}, {0.5f, 0.5f}});
    EXPECT_NEAR(two.left, 0.7071f, 1e-4);
    EXPECT_NEAR(two.right, 0.7071f, 1e-4);
    // NaN counts as 0 and 2.0 is capped at 1, so one bad source cannot spoil the sum.
    auto odd = MasterLevel::combine({{std::numeric_limits<float>::quiet_NaN(), 2.0f}});
    EXPECT_EQ(odd, (MasterLevel::Channels{0, 1}));
    EXPECT_EQ(MasterLevel::combine({}), (MasterLevel::Channels{0, 0}));
    EXPECT_EQ(MasterLevel::combine({{1, 0.1f}, {0.9f, 0.2f}}).left, 1.0f);
}

}  // namespace
}  // namespace quill
