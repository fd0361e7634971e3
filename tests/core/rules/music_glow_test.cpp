// The engine side of the music glow: envelope, palette and flash gate.
#include "core/rules/flash_gate.h"
#include "core/rules/glow_envelope.h"
#include "core/rules/glow_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

using namespace quill;

namespace {

// The step of 0.05 s equals the attack time constant, so the first update covers 1 - 1/e of the
// way, from 0 to about 0.316. Holding the level afterwards must not count as further onsets.
TEST(GlowEnvelopeTest, SteadyLevelIsFollowedWithTheAttackTimeConstantAndOnsetOnlyOnce) {
    GlowEnvelope env;
    env.update(0.5f, 0.5f, 10.0, 0.05);
    EXPECT_TRUE(env.beat);
    EXPECT_NEAR(env.left, 0.5 * (1 - std::exp(-1.0)), 1e-6);  // one attack time constant
    EXPECT_FLOAT_EQ(env.intensity(), env.left);
    for (int i = 1; i < 40; ++i) {
        env.update(0.5f, 0.5f, 10.0 + i * 0.05, 0.05);
        EXPECT_FALSE(env.beat) << i;
    }
    EXPECT_EQ(env.beatCount, 1);
    EXPECT_NEAR(env.left, 0.5, 1e-4);
    // Falling uses the slower release: after one step at 0.05 s the level keeps most of itself.
    env.update(0, 0, 12.1, 0.05);
    // The release constant is 0.3 s, so 0.5 * e^(-1/6), about 0.423, remains.
    EXPECT_NEAR(env.left, 0.5 * std::exp(-0.05 / 0.3), 1e-4);
}

TEST(GlowEnvelopeTest, SecondJumpWithinTheRefractoryTimeIsNoOnset) {
    GlowEnvelope env;
    env.update(0.5f, 0, 1.0, 0.05);
    ASSERT_TRUE(env.beat);
    // The quiet step lets the envelope fall, so that the next level is a real rise and its refusal
    // comes from the time since the last onset.
    env.update(0, 0, 1.1, 0.1);
    env.update(0.9f, 0, 1.2, 0.1);  // 0.2 s after the onset
    EXPECT_FALSE(env.beat);
    env.update(0, 0, 1.3, 0.1);
    env.update(0.95f, 0, 1.5, 0.2);  // 0.5 s after: allowed again
    EXPECT_TRUE(env.beat);
    EXPECT_EQ(env.lastBeat, 1.5);
}

TEST(GlowEnvelopeTest, BadInputsAndStepsAreTamed) {
    GlowEnvelope a, b;
    a.update(NAN, 7.0f, 0, NAN);    // NaN is silence, 7 is 1, NaN step is 0.05
    b.update(0, 1.0f, 0, 0.05);
    EXPECT_EQ(a, b);
    GlowEnvelope c, d;
    c.update(1, 1, 0, 30.0);  // capped at 0.5 s
    d.update(1, 1, 0, 0.5);
    EXPECT_EQ(c, d);
    c.reset();
    EXPECT_EQ(c, GlowEnvelope{});
    // -1 marks that no onset has happened yet.
    EXPECT_EQ(c.lastBeat, -1);
}

// The second argument is a draw from 0 up to 1 that selects among the allowed hues far enough from
// the current one, in ascending order. From 30, hue 26 is too close and the first candidate is 70,
// which is 40 degrees away.
TEST(GlowPaletteTest, PickSkipsExcludedHuesAndTooSmallSteps) {
    EXPECT_EQ(GlowPalette::pick(85, 0), 26);
    EXPECT_EQ(GlowPalette::pick(30, 0), 70);
    EXPECT_EQ(GlowPalette::pick(85, NAN), 26);
    EXPECT_EQ(GlowPalette::pick(85, 5.0), 339);     // clamped just below 1: the last candidate
    EXPECT_EQ(GlowPalette::pick(339, 0.999), 26);   // walks past the end and wraps to the first
    int allowed = 0;
    for (int h = 0; h < 360; ++h) allowed += GlowPalette::isAllowed(h);
    // Three ranges are allowed: 26 to 119, 166 to 194 and 271 to 339, which makes 94 + 29 + 69 =
    // 192 whole degrees.
    EXPECT_EQ(allowed, 192);
    for (double h : {0.0, 25.0, 120.0, 165.0, 195.0, 270.0, 340.0, 360.0, -10.0}) EXPECT_FALSE(GlowPalette::isAllowed(h)) << h;
    // The excluded ranges include their end points, so the neighbouring degrees are the first
    // allowed ones. 386 is wrapped to 26 before the test.
    for (double h : {26.0, 119.0, 166.0, 194.0, 271.0, 339.0, 386.0}) EXPECT_TRUE(GlowPalette::isAllowed(h)) << h;
    // The distance goes the shorter way round the circle, 20 and not 340.
    EXPECT_EQ(GlowPalette::distance(350, 10), 20);
    EXPECT_EQ(GlowPalette::wrap(-30), 330);
}

TEST(GlowPaletteTest, AdvanceChangesAfterEnoughBeatsOrSeconds) {
    // A change takes three draws in this order: hue, beats wanted, seconds wanted. Calls that
    // return false must take none, or the deque would run out.
    std::deque<double> draws{0.5, 0.99, 0.25};
    auto random = [&] { double d = draws.front(); draws.pop_front(); return d; };

    GlowPalette timed;
    // The first call only starts the clock, which is why the change is due at 106.0.
    EXPECT_FALSE(timed.advance(false, 100.0, random));
    EXPECT_FALSE(timed.advance(false, 105.9, random));
    EXPECT_TRUE(timed.advance(false, 106.0, random));  // 6 s for a fresh palette
    EXPECT_EQ(timed.hue, GlowPalette::pick(85, 0.5));
    EXPECT_EQ(timed.beatsWanted, 8);
    EXPECT_DOUBLE_EQ(timed.secondsWanted, 5.0);
    EXPECT_EQ(timed.lastChange, 106.0);
    EXPECT_EQ(timed.beatsSinceChange, 0);

    // The timed change has used up all three draws, so the deque is refilled before the next one.
    draws = {0, 0, 0};
    GlowPalette beaten;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(beaten.advance(true, 1.0 + i * 0.1, random));
    // Only 0.6 s have passed since the first call, so the beats alone cause this change. A draw of
    // 0 then gives the smallest beat count, 4.
    EXPECT_TRUE(beaten.advance(true, 1.6, random));  // the sixth beat
    EXPECT_EQ(beaten.hue, 26);
    EXPECT_EQ(beaten.beatsWanted, 4);
}

TEST(GlowPaletteTest, OklchToSrgb) {
    struct Case { double l, c, h, r, g, b; };
    const std::vector<Case> cases{
        {0.8, 0.16, 85, 0.928, 0.706, 0.092},
        {0.62, 0.16, 85, 0.697, 0.483, 0.0},
        {1.0, 0.0, 0, 1.0, 1.0, 1.0},
        {0.0, 0.0, 0, 0.0, 0.0, 0.0},
        {0.62795536, 0.25768330, 29.2338851, 1.0, 0.0, 0.0},  // sRGB red
    };
    for (const auto& c : cases) {
        const auto rgb = GlowPalette::srgb(c.l, c.c, c.h);
        // The tolerance of 0.002 is about half of one 8-bit colour step, 1/255.
        EXPECT_NEAR(rgb.r, c.r, 2e-3) << c.l << "/" << c.h;
        EXPECT_NEAR(rgb.g, c.g, 2e-3) << c.l << "/" << c.h;
        EXPECT_NEAR(rgb.b, c.b, 2e-3) << c.l << "/" << c.h;
    }
    // Exact equality needs the hue wrapped before the trigonometry, since the sine of 445 degrees
    // may differ from that of 85 in its last bits.
    EXPECT_EQ(GlowPalette::srgb(0.8, 0.16, 85 + 360), GlowPalette::srgb(0.8, 0.16, 85));
    EXPECT_NEAR(GlowPalette::luminance(1, 1, 1), 1.0, 1e-12);
    EXPECT_NEAR(GlowPalette::luminance(0.5, 0.5, 0.5), 0.21404, 1e-4);
    // 0.02 lies in the linear part of the sRGB curve, hence the division by 12.92 rather than the
    // power. 0.2126 is the weight of red.
    EXPECT_NEAR(GlowPalette::luminance(0.02, 0, 0), 0.2126 * 0.02 / 12.92, 1e-12);
}

TEST(FlashGateTest, AdmitsOneFlashPerGapAndFades) {
    FlashGate gate;
    gate.update(1.0 / 60, 10.0, true, false);
    EXPECT_TRUE(gate.admitted);
    EXPECT_EQ(gate.pulse, 1);
    gate.update(0.25, 10.25, false, false);
    EXPECT_FALSE(gate.admitted);
    // The pulse decays with a time constant of 0.25 s, so this step leaves 1/e of it.
    EXPECT_NEAR(gate.pulse, std::exp(-1.0), 1e-12);
    gate.update(0.25, 10.5, true, false);  // 0.5 s after the first
    EXPECT_FALSE(gate.admitted);
    // The flash refused at 10.5 must not restart the gap: 0.55 s after the admitted one is enough,
    // though only 0.05 s after the refused one.
    gate.update(0.05, 10.55, true, false);
    EXPECT_TRUE(gate.admitted);
    gate.update(NAN, 20, true, false);  // a bad step keeps the pulse; a finite time admits
    EXPECT_EQ(gate.pulse, 1);
    // A NaN time cannot be compared with the last flash, so the beat is refused.
    gate.update(0.1, std::numeric_limits<double>::quiet_NaN(), true, false);
    EXPECT_FALSE(gate.admitted);

    FlashGate calm;
    // The last argument is reduce motion, which blocks even the first flash of a new gate.
    calm.update(0.1, 5, true, true);
    EXPECT_EQ(calm.pulse, 0);
    EXPECT_FALSE(calm.admitted);
}

TEST(FlashGateTest, AFlashAlreadyRunningGoesOutWhenReduceMotionTurnsOn) {
    FlashGate gate;
    gate.update(1.0 / 60, 10.0, true, false);
    ASSERT_EQ(gate.pulse, 1);
    gate.update(1.0 / 60, 10.0 + 1.0 / 60, false, true);
    EXPECT_EQ(gate.pulse, 0) << "not left to fade";
    EXPECT_FALSE(gate.admitted);
    // The gap since the flash at 10.0 is over by now, so only the reduce motion flag can hold this
    // beat back.
    gate.update(1.0 / 60, 11.0, true, true);  // beats while reduced start nothing
    EXPECT_EQ(gate.pulse, 0);
    gate.update(1.0 / 60, 11.0 + 1.0 / 60, true, false);
    EXPECT_TRUE(gate.admitted) << "a beat ignored under reduce motion did not count as a flash";
}

}  // namespace
