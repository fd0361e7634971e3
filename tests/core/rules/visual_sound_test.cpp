/*
 * Feeds made-up audio frames to a VisualSound and checks the smoothed levels, the idle animation,
 * the beats and the flash that come out. Feed holds the input of one frame; Driver moves the time
 * on, calls update and notes the time and strength of each beat. The test fixture inherits Driver,
 * so state builds up from frame to frame within a test, and several tests first run steady input
 * to let the averages settle before they look at a single step.
 */
#include "core/rules/visual_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using quill::VisualSound;

namespace {

constexpr double frame = 1.0 / 60;

struct Feed {
    std::vector<float> bands;
    std::vector<float> sides;
    std::vector<float> wave;
};

// Runs the analysis at 60 frames a second with both clocks equal.
struct Driver {
    VisualSound sound;
    double time = 0;
    std::vector<double> beats;      // real times of fired beats
    std::vector<double> strengths;

    void step(const Feed& feed, double dt = frame, bool reduceMotion = false, double sensitivity = 1) {
        time += dt;
        sound.update(dt, feed.bands, feed.sides, feed.wave, feed.wave, feed.wave, sensitivity, time, time, reduceMotion);
        if (sound.beatFired) {
            beats.push_back(time);
            strengths.push_back(sound.beatStrength);
        }
    }
    void run(const Feed& feed, double seconds, bool reduceMotion = false) {
        // Rounded, because a quotient such as 0.1 / (1.0 / 60) can land just under a whole number,
        // and plain truncation would then lose a frame.
        const int frames = static_cast<int>(std::round(seconds / frame));
        for (int i = 0; i < frames; ++i) step(feed, frame, reduceMotion);
    }
};

struct VisualSoundTest : ::testing::Test, Driver {};

Feed silence() { return {std::vector<float>(33, 0.0f), {0, 0}, std::vector<float>(128, 0.0f)}; }
// A negative bass leaves the bands uniform; zero or more overwrites the first ten, so a test can
// make the low end jump while the rest stays put.
Feed tone(float bandLevel, float bass = -1) {
    Feed f{std::vector<float>(33, bandLevel), {bandLevel, bandLevel}, std::vector<float>(128, 0.2f)};
    if (bass >= 0) for (int i = 0; i < 10; ++i) f.bands[i] = bass;
    return f;
}

TEST_F(VisualSoundTest, SilenceShowsTheIdleAnimationAndBreathesWithIdleBeats) {
    step(silence());
    for (double s : sound.shown) {
        EXPECT_GE(s, 0.01);
        EXPECT_LE(s, 0.31);
    }
    EXPECT_NEAR(sound.idle, 1.0, 1e-12);
    // The idle animation's own bass counts as a beat at once, strong enough to flash.
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_GT(strengths[0], 0.5);
    EXPECT_GT(sound.flash, 0.15);
    EXPECT_GT(sound.left, 0);
    run(silence(), 12);
    EXPECT_NEAR(sound.left, 0.25, 1e-6);
    EXPECT_NEAR(sound.right, 0.25, 1e-6);
    EXPECT_NEAR(sound.balance, 0, 1e-9);
    // Once the average has caught up: idle beats of 0.35 on the first frame past each 1.8 s.
    int idleBeats = 0;
    for (std::size_t i = 1; i < beats.size(); ++i) {
        // Beats in the first 4 s are skipped, since the running average is still settling after
        // the start-up beat.
        if (beats[i] < 4) continue;
        ++idleBeats;
        EXPECT_EQ(strengths[i], 0.35);
        EXPECT_GT(beats[i] - beats[i - 1], 1.8);
        // A beat can only fire on a frame, so the gap may overshoot 1.8 s by up to one frame. The
        // 1e-9 absorbs the rounding of summed times.
        EXPECT_LT(beats[i] - beats[i - 1], 1.8 + frame + 1e-9);
    }
    EXPECT_GE(idleBeats, 4);
}

TEST_F(VisualSoundTest, SoundDrivesTheLevelsOnTheDecibelScale) {
    run(silence(), 1);
    step(tone(1.0f));
    // One frame of sound takes idle from 1 to exp(-0.0167 / 0.8), about 0.979, so the idle
    // animation fades out instead of cutting off.
    EXPECT_NEAR(sound.idle, 1.0 * std::exp(-frame / 0.8), 1e-9);
    run(tone(1.0f), 6);
    EXPECT_LT(sound.idle, 0.001);
    EXPECT_NEAR(sound.levels[0], 1.0, 1e-6);    // 0 dBFS
    EXPECT_NEAR(sound.left, 1.0, 1e-3);
    EXPECT_NEAR(sound.wave[5], 0.5, 1e-3);     // 0.2 driven by 2.5
    EXPECT_NEAR(sound.loud, 1.0, 1e-3);

    EXPECT_EQ(VisualSound::scaled(1, 1), 1);
    EXPECT_EQ(VisualSound::scaled(std::pow(10, -54.0 / 20), 1), 0);
    EXPECT_EQ(VisualSound::scaled(0.0001, 1), 0);
    // Four times the sensitivity adds 20 * log10(4) = 12.04 dB, which is 0.223 of the 54 dB range.
    // The difference holds only while neither value is clipped at 0 or 1.
    EXPECT_NEAR(VisualSound::scaled(0.1, 4) - VisualSound::scaled(0.1, 1), 20 * std::log10(4.0) / 54, 1e-12);
    EXPECT_NEAR(VisualSound::scaled(0.1, 4) - VisualSound::scaled(0.1, 1), 0.22, 0.005);
    EXPECT_EQ(VisualSound::scaled(NAN, 1), 0);
}

TEST_F(VisualSoundTest, ShortAndBrokenInputsCountAsSilence) {
    run(tone(0.5f), 3);
    const double before = sound.levels[20];
    Feed shortFeed{std::vector<float>(10, 0.5f), {0.5f}, std::vector<float>(5, 0.2f)};
    shortFeed.bands[3] = NAN;
    step(shortFeed);
    EXPECT_LT(sound.levels[20], before);  // bands beyond the input decay
    // A band without input moves toward 0 by 1 - exp(-0.0167 / 0.15), about 10.5 % of its level in
    // one frame.
    EXPECT_NEAR(sound.levels[20], before + (0 - before) * (1 - std::exp(-frame / 0.15)), 1e-12);
    EXPECT_LT(sound.levels[3], sound.levels[2]);  // NaN is silence
    EXPECT_NEAR(sound.levels[2], sound.levels[9], 1e-12);
    EXPECT_LT(sound.right, sound.left);  // one side given: only the left is driven
    EXPECT_EQ(sound.levels.size(), VisualSound::bandCount);
    EXPECT_EQ(sound.wave.size(), VisualSound::waveLength);
}

TEST_F(VisualSoundTest, StepsOutsideTheUsualRangeAreTamed) {
    const Feed feed = tone(0.3f);
    // A new object for each call, so the result depends on dt alone.
    auto after = [&](double dt) {
        VisualSound s;
        s.update(dt, feed.bands, feed.sides, feed.wave, feed.wave, feed.wave, 1, 0.5, 0.5, false);
        return s.levels[0];
    };
    // Zero, negative and NaN steps count as one 60 Hz frame, and long ones are cut to 0.25 s; 0.1
    // s lies between and keeps its own effect.
    EXPECT_EQ(after(0), after(frame));
    EXPECT_EQ(after(-1), after(frame));
    EXPECT_EQ(after(NAN), after(frame));
    EXPECT_EQ(after(1.0), after(0.25));
    EXPECT_NE(after(0.1), after(frame));
}

TEST_F(VisualSoundTest, BeatsAreSpacedAndReduceMotionNeverFlashes) {
    run(tone(0.01f, 0.01f), 3);  // quiet, steady
    // Drops the beats fired while settling, so the counts below start from zero.
    beats.clear();
    step(tone(0.01f, 1.0f));     // bass jumps
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_GT(sound.flash, 0.1);
    run(tone(0.01f, 0.01f), 0.1);
    step(tone(0.01f, 1.0f));     // a second rise 0.12 s later: no beat
    EXPECT_EQ(beats.size(), 1u);

    Driver calm;
    calm.run(tone(0.01f, 0.01f), 3, true);
    // Set by hand, so that the decay can be measured without a beat having raised it.
    calm.sound.flash = 0.5;
    calm.beats.clear();
    calm.step(tone(0.01f, 1.0f), frame, true);
    EXPECT_EQ(calm.beats.size(), 1u);
    EXPECT_EQ(calm.sound.beat, std::exp(-4 * frame));
    EXPECT_NEAR(calm.sound.flash, 0.5 * std::exp(-frame / 0.6), 1e-12);  // decays slowly, never raised
}

TEST_F(VisualSoundTest, LevelIndexWraps) {
    run(tone(0.5f), 0.5);
    // Negative indexes wrap too: -34 + 2 * 33 = 32, where a bare % would leave -1. An empty list
    // answers 0, as there is nothing to wrap into.
    EXPECT_EQ(sound.level(-1), sound.shown[32]);
    EXPECT_EQ(sound.level(33), sound.shown[0]);
    EXPECT_EQ(sound.level(-34), sound.shown[32]);
    VisualSound empty;
    empty.shown.clear();
    EXPECT_EQ(empty.level(3), 0);
}

}  // namespace
