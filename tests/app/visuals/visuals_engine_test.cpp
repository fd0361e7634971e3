// The frame cycle: clocks, glide, style fade, freeze, reduce motion, backgrounds, halos and the
// scenes' random source.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/visuals/visuals_engine.h"

namespace quill {
namespace {

// Equals the engine's own fallback step, so frames spaced by it advance the clocks by the same
// amount as a first or odd frame does.
constexpr double step = 1.0 / 60;

VisualInput inputWith(VisualSettings settings) {
    VisualInput in;
    in.settings = std::move(settings);
    return in;
}

// A snapshot whose first ten bands carry the given level while the rest stay at 0.3. Starting from
// empty() gives the arrays their proper sizes, and equal sides keep the sound centred.
VisualsSnapshot loud(double bass) {
    VisualsSnapshot s = VisualsSnapshot::empty();
    for (std::size_t i = 0; i < s.levels.size(); ++i) s.levels[i] = static_cast<float>(i < 10 ? bass : 0.3);
    for (std::size_t i = 0; i < s.wave.size(); ++i) s.wave[i] = static_cast<float>(0.5 * std::sin(i * 0.3));
    s.waveLeft = s.wave;
    s.waveRight = s.wave;
    s.sides = {0.5f, 0.5f};
    return s;
}

// A frame time that is equal, earlier, far later or not a number must neither stop the clock nor
// make it jump. The first frame has no predecessor and also counts as one step.
TEST(VisualsEngine, OddTimesAdvanceByOneSixtieth) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double first;
        double second;
    } cases[] = {
        {"same time", 10, 10}, {"backwards", 10, 9}, {"2 s late", 10, 12}, {"NaN", 10, nan}, {"from NaN", nan, 3},
    };
    for (const Case& c : cases) {
        // A new engine per case, because the result depends on the time remembered from the
        // previous frame.
        VisualsEngine engine;
        const VisualInput in = inputWith(VisualSettings());
        engine.prepare({100, 100}, c.first, in);
        EXPECT_DOUBLE_EQ(engine.realTime, step) << c.name;
        engine.prepare({100, 100}, c.second, in);
        // In the last case the remembered time is NaN. It must not spread into the sum, and the
        // second frame still adds exactly one step.
        EXPECT_DOUBLE_EQ(engine.realTime, 2 * step) << c.name;
        EXPECT_DOUBLE_EQ(engine.lastDt, step) << c.name;
    }
    VisualsEngine engine;
    engine.prepare({100, 100}, 5, inputWith(VisualSettings()));
    engine.prepare({100, 100}, 5.1, inputWith(VisualSettings()));
    // A gap of 0.1 s is late but plausible and is taken as it is: 1/60 + 0.1, about 0.117. The 2 s
    // gap above was replaced.
    EXPECT_NEAR(engine.realTime, step + 0.1, 1e-12);
}

TEST(VisualsEngine, SlidersGlideWithoutFadeWhileStyleChangesFadeIn) {
    VisualsEngine engine;
    VisualSettings settings(VisualMode::mandala);
    engine.prepare({100, 100}, 0, inputWith(settings));
    EXPECT_DOUBLE_EQ(engine.count, 1);  // the first frame copies the settings

    // Changes each slider but keeps mode, palette, theme and shape, so that no fade may start.
    VisualSettings moved = settings;
    moved.count = 6;
    moved.detail = 1;
    moved.symmetry = 12;
    moved.speed = 3;
    moved.sensitivity = 4;
    moved.glow = 1;
    engine.prepare({100, 100}, step, inputWith(moved));
    // The glide is exponential with a time constant of 0.15 s. One frame covers 1 - exp(-0.111),
    // about 0.105 of the way, so the count goes from 1 to about 1.53.
    const double k = 1 - std::exp(-step / 0.15);
    EXPECT_NEAR(engine.count, 1 + 5 * k, 1e-12);
    EXPECT_NEAR(engine.detail, 0.6 + 0.4 * k, 1e-12);
    EXPECT_NEAR(engine.symmetry, 6 + 6 * k, 1e-12);
    EXPECT_NEAR(engine.speed, 1 + 2 * k, 1e-12);
    EXPECT_NEAR(engine.sensitivity, 1 + 3 * k, 1e-12);
    EXPECT_NEAR(engine.glow, 0.5 + 0.5 * k, 1e-12);
    EXPECT_DOUBLE_EQ(engine.styleOpacity(), 1);

    // The changes are plain function pointers, which works because the lambdas capture nothing.
    // Each is applied to a fresh engine so that fades can't overlap.
    struct Change {
        const char* name;
        void (*apply)(VisualInput&);
    } changes[] = {
        {"palette", [](VisualInput& in) { in.settings.palette = VisualPalette::acid; }},
        {"theme", [](VisualInput& in) { in.settings.theme = VisualTheme::sky; }},
        {"shape", [](VisualInput& in) { in.settings.shape = "Stars"; }},
        {"mode", [](VisualInput& in) { in.settings = VisualSettings(VisualMode::rings); }},
        {"porcelain", [](VisualInput& in) { in.porcelain = true; }},
    };
    for (const Change& c : changes) {
        VisualsEngine fading;
        VisualInput in = inputWith(settings);
        // This frame sets the style to compare with. Without it the changed style would be the
        // first one seen, not a change.
        fading.prepare({100, 100}, 0, in);
        c.apply(in);
        fading.prepare({100, 100}, step, in);
        // The fade starts at zero on the very frame that brings the change, before any time is
        // added to it.
        EXPECT_DOUBLE_EQ(fading.styleOpacity(), 0) << c.name;
        // Frame times go on from the second frame. Ten steps are 0.167 s of a 0.35 s fade, so the
        // opacity is about 0.476.
        for (int i = 0; i < 10; ++i) fading.prepare({100, 100}, step * (i + 2), in);
        EXPECT_NEAR(fading.styleOpacity(), 10 * step / 0.35, 1e-9) << c.name;
        // After 30 steps, 0.5 s, the fade is over and the opacity must rest at exactly 1, not run
        // past it.
        for (int i = 0; i < 20; ++i) fading.prepare({100, 100}, step * (i + 12), in);
        EXPECT_DOUBLE_EQ(fading.styleOpacity(), 1) << c.name;
    }
}

TEST(VisualsEngine, FreezeHoldsClockSoundAndScenesButNotSettingsOrColours) {
    VisualsEngine engine;
    // The star field keeps state from frame to frame and owns stars, so it can show whether a
    // frozen scene still moves.
    VisualSettings settings(VisualMode::starfield);
    VisualInput in = inputWith(settings);
    in.snapshot = loud(0.8);
    // Half a second of sound fills the levels, the scene and the flash gate, which gives the
    // freeze something to hold.
    for (int i = 0; i < 30; ++i) engine.prepare({200, 100}, i * step, in);
    const double clock = engine.clock;
    const std::vector<double> shown = engine.sound.shown;
    const double starZ = engine.stars.at(0).z;
    const FlashGate gate = engine.flashGate;
    const std::uint64_t random = engine.rng.state;

    in.settings.freeze = true;
    in.settings.count = 4;
    in.settings.palette = VisualPalette::mono;
    // Silence arrives during the freeze. If the sound were still followed, the shown levels would
    // begin to fall.
    in.snapshot = VisualsSnapshot::empty();
    VisualFrame frame;
    // Time goes on in steps of the usual length, so the clock stands still because of the freeze
    // and not for lack of elapsed time.
    for (int i = 30; i < 40; ++i) frame = engine.prepare({200, 100}, i * step, in);
    // Exact comparisons from here on: a frozen engine doesn't advance these values by even a
    // little.
    EXPECT_EQ(engine.clock, clock);
    EXPECT_EQ(engine.sound.shown, shown);
    EXPECT_EQ(engine.stars.at(0).z, starZ);
    EXPECT_EQ(engine.flashGate, gate);
    // An unchanged state means that no random number was drawn, so the scene resumes with the
    // sequence it would have had.
    EXPECT_EQ(engine.rng.state, random);
    EXPECT_GT(engine.count, 1);  // sliders still glide
    EXPECT_NE(engine.styleKey.find("Mono"), std::string::npos);
    const RGBComponents mono = VisualPalettes::hsb(VisualPalette::mono, 0, 33, 0, false).rgb();
    // Colours are computed anew in each frame, even a frozen one. The palette is not cycling here,
    // hence the shift of 0.
    EXPECT_NEAR(frame.colors[0].redF(), mono.r, 1e-4);
    EXPECT_EQ(frame.palette, VisualPalette::mono);
}

TEST(VisualsEngine, ReduceMotionSlowsTheClockAndSilencesFlashes) {
    int reads = 0;
    // The second argument asks whether motion is to be reduced. Counting the calls shows how often
    // the engine consults it.
    VisualsEngine engine({}, [&reads] {
        ++reads;
        return true;
    });
    VisualInput in = inputWith(VisualSettings(VisualMode::rings));
    VisualFrame frame;
    for (int i = 0; i < 60; ++i) {
        // Two loud frames in every fifteen make four kicks a second, a pattern that would be
        // likely to trigger flashes. The checks inside the loop hold for each frame, not just the
        // last.
        in.snapshot = loud(i % 15 < 2 ? 1.0 : 0.01);  // strong kicks
        frame = engine.prepare({100, 100}, i * step, in);
        EXPECT_EQ(frame.flash, 0);
        EXPECT_EQ(frame.pulse, 0);
    }
    EXPECT_TRUE(frame.reduceMotion);
    // One second of frames moves the clock by 0.35 s. The real time below is not slowed and still
    // decides when the setting is read again.
    EXPECT_NEAR(engine.clock, 60 * step * 0.35, 1e-9);
    EXPECT_EQ(reads, 1);  // read on the first frame, then every 2 s of real time
    // Brings the total to 130 frames, about 2.17 s, which passes the 2 s mark once.
    for (int i = 60; i < 130; ++i) engine.prepare({100, 100}, i * step, in);
    EXPECT_EQ(reads, 2);
}

TEST(VisualsEngine, FullScreenNightIsBlackAndSkyStaysLight) {
    // Full screen turns the night theme black but leaves sky alone. Porcelain replaces the colours
    // of night and sky, while the black theme stays black under it.
    struct Case {
        VisualTheme theme;
        bool fullScreen;
        bool porcelain;
        bool black;
        QColor top;
    } cases[] = {
        {VisualTheme::night, false, false, false, QColor::fromRgbF(0.035f, 0.04f, 0.075f)},
        {VisualTheme::night, true, false, true, QColor(0, 0, 0)},
        {VisualTheme::sky, true, false, false, QColor::fromRgbF(0.93f, 0.96f, 1.0f)},
        {VisualTheme::black, false, false, true, QColor(0, 0, 0)},
        {VisualTheme::night, false, true, false, QColor(12, 12, 13)},
        {VisualTheme::sky, true, true, false, QColor(251, 250, 247)},
        {VisualTheme::black, false, true, true, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        VisualsEngine engine;
        VisualSettings settings;
        settings.theme = c.theme;
        VisualInput in = inputWith(settings);
        in.fullScreen = c.fullScreen;
        in.porcelain = c.porcelain;
        const VisualFrame frame = engine.prepare({100, 100}, 0, in);
        EXPECT_EQ(frame.black, c.black);
        // Light is added on dark grounds only. On the sky theme it would wash out, so porcelain
        // and full screen have no say in it.
        EXPECT_EQ(frame.additive, c.theme != VisualTheme::sky);
        const QColor top = VisualsEngine::background(frame.light, frame.black, frame.porcelain).first;
        // Compared as 8-bit values, since several colours are given as fractions and differ in
        // their finer digits.
        EXPECT_EQ(top.rgb(), c.top.rgb()) << static_cast<int>(c.theme) << c.fullScreen << c.porcelain;
    }
}

TEST(VisualsEngine, HalosNeedGlowAndDetailCarriesThePlansQuality) {
    // The limit itself counts as no glow: 0.02 gives no halos, 0.021 does. A first frame copies
    // the sliders, so the values arrive without gliding.
    for (double glow : {0.0, 0.02, 0.021, 0.5}) {
        VisualsEngine engine;
        VisualSettings settings;
        settings.glow = glow;
        const VisualFrame frame = engine.prepare({100, 100}, 0, inputWith(settings));
        EXPECT_EQ(frame.halos, glow > 0.02) << glow;
    }
    VisualsEngine engine;
    // Set before prepare(), which takes the quality from the plan into the frame and multiplies
    // the detail by it: 0.8 × 0.5 = 0.4.
    engine.planner.plan.quality = 0.5;
    VisualSettings settings;
    settings.detail = 0.8;
    const VisualFrame frame = engine.prepare({100, 100}, 0, inputWith(settings));
    EXPECT_DOUBLE_EQ(frame.detail, 0.4);
    EXPECT_DOUBLE_EQ(frame.quality, 0.5);
    EXPECT_EQ(frame.budget(1000), 500);
    // Half of 1 would leave nothing to draw, so the budget stays at 1.
    EXPECT_EQ(frame.budget(1), 1);
}

TEST(VisualsEngine, GeometryAndColoursOfAFrame) {
    VisualsEngine engine;
    VisualSettings settings;
    settings.cycle = true;
    VisualInput in = inputWith(settings);
    in.glowHue = 0.25;
    const VisualFrame frame = engine.prepare({400, 300}, 0, in);
    EXPECT_DOUBLE_EQ(frame.cx, 200);
    EXPECT_DOUBLE_EQ(frame.cy, 150);
    // The radius follows the shorter side: 0.46 × 300.
    EXPECT_DOUBLE_EQ(frame.radius, 138);
    ASSERT_EQ(frame.colors.size(), 33u);
    ASSERT_EQ(frame.colorsRGB.size(), 33u);
    // The palette is moved by its own cycling plus the hue of the glow. The clock is read after
    // prepare(), since the first frame has already advanced it by one step.
    const double shift = engine.clock * VisualPalettes::cycleTurnsPerSecond + 0.25;
    const RGBComponents expected = VisualPalettes::hsb(VisualPalette::spectrum, 7, 33, shift, false).rgb();
    EXPECT_NEAR(frame.colorsRGB[7][0], expected.r, 1e-6);
    EXPECT_NEAR(frame.colorsRGB[7][1], expected.g, 1e-6);
    EXPECT_FLOAT_EQ(frame.colorsRGB[7][3], 1);

    VisualsEngine tiny;
    const VisualFrame empty = tiny.prepare({0, 0}, 0, inputWith(settings));
    // A view without a size would give a radius of 0. The floor of 10 keeps the scenes' geometry
    // from collapsing.
    EXPECT_DOUBLE_EQ(empty.radius, 10);
}

TEST(VisualsEngine, FinishResetsThePlannerOnModeOrPixelChanges) {
    double now = 100;
    // The engine measures the cost of a frame with this clock, while the frame time is passed to
    // prepare() separately. That lets the test choose the cost exactly.
    VisualsEngine engine([&now] { return now; });
    VisualSettings settings;
    VisualInput in = inputWith(settings);
    engine.prepare({100, 100}, 0, in);
    // Falls between prepare() and finish(), so it is the 2 ms that the frame seems to have taken.
    now += 0.002;
    engine.finish(in, 5'000'000);
    EXPECT_DOUBLE_EQ(engine.planPixels, 5'000'000);
    EXPECT_DOUBLE_EQ(engine.plan().scale, 0.75);
    // The average starts at 4 ms and moves a tenth of the way to the new cost: 3.8 ms.
    EXPECT_NEAR(engine.planner.cost, 0.004 + (0.002 - 0.004) * 0.1, 1e-12);

    // The pixel count stays the same, so the mode alone must bring about the new plan.
    in.settings.performance = VisualPerformance::lowPower;
    engine.prepare({100, 100}, step, in);
    engine.finish(in, 5'000'000);
    EXPECT_EQ(engine.planMode, VisualPerformance::lowPower);
    EXPECT_EQ(engine.plan(), (VisualFramePlan{0.6, false, 0.5, 30}));
}

TEST(VisualFrame, WaveLevelAndSideReadings) {
    VisualFrame f;
    f.levels.resize(33);
    for (int i = 0; i < 33; ++i) f.levels[static_cast<std::size_t>(i)] = i / 100.0;
    f.wave.resize(128);
    f.waveLeft.assign(128, -0.5);
    f.waveRight.assign(128, 0.5);
    // Each sample holds its own index, so a reading tells directly which sample was taken.
    for (int i = 0; i < 128; ++i) f.wave[static_cast<std::size_t>(i)] = i;

    // Bands wrap around in both directions: -1 and -34 both mean band 32, and 33 means band 0. A
    // bare remainder would be negative here and point outside the array.
    EXPECT_DOUBLE_EQ(f.level(-1), 0.32);
    EXPECT_DOUBLE_EQ(f.level(33), 0);
    EXPECT_DOUBLE_EQ(f.level(-34), 0.32);
    EXPECT_DOUBLE_EQ(f.waveAt(1.25, 0), f.waveAt(0.25, 0));
    // The position is a share of the whole wave: 0.25 × 128 = 32, and -0.25 wraps to 0.75, sample
    // 96.
    EXPECT_DOUBLE_EQ(f.waveAt(0.25, 0), 32);
    EXPECT_DOUBLE_EQ(f.waveAt(-0.25, 0), 96);
    EXPECT_DOUBLE_EQ(f.waveAt(std::nan(""), 0), 0);
    // A side beyond -1 is held at the left channel, which is -0.5 throughout.
    EXPECT_DOUBLE_EQ(f.waveAt(0.5, -3), -0.5);
    // Here 0 is left and 1 is right, so 0.75 gives -0.5 × 0.25 + 0.5 × 0.75 = 0.25. A position of
    // 7 is held at the right channel.
    EXPECT_DOUBLE_EQ(f.waveAtAcross(0.5, 0.75), 0.25);
    EXPECT_DOUBLE_EQ(f.waveAtAcross(0.5, 7), 0.5);
    f.balance = 1;
    EXPECT_DOUBLE_EQ(f.sideGain(1), 1.8);
    EXPECT_DOUBLE_EQ(f.sideGain(-1), 0.2);
    // A side that is not a number gets a finite gain, the same as the far left.
    EXPECT_DOUBLE_EQ(f.sideGain(std::nan("")), 0.2);
    // The mean of bands 2 and 3, (0.02 + 0.03) / 2, since the upper bound is excluded. The empty
    // range below gives 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(f.band(2, 4), 0.025);
    EXPECT_DOUBLE_EQ(f.band(3, 3), 0);
    // A frame without levels or waves must read as silence, as there is no length to wrap an index
    // by.
    VisualFrame bare;
    EXPECT_DOUBLE_EQ(bare.waveAt(0.3, 0), 0);
    EXPECT_DOUBLE_EQ(bare.level(4), 0);
}

TEST(VRandom, SeedZeroStateAndIntegerDraws) {
    VRandom zero(0);
    // Xorshift can never leave the state 0, so that seed is replaced by this constant, and both
    // generators give the same numbers.
    VRandom golden(0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.next(), golden.next());

    VRandom r(42);
    const std::uint64_t before = r.state;
    EXPECT_EQ(r.integer(0), 0);
    EXPECT_EQ(r.integer(-3), 0);
    // A range without any choice takes no number from the sequence, so an empty draw doesn't shift
    // the ones that follow.
    EXPECT_EQ(r.state, before);
    EXPECT_EQ(r.integer(1), 0);
    // A range of one has a known result yet still uses up a number.
    EXPECT_NE(r.state, before);

    // xorshift 13, 7, 17 by hand from seed 1
    VRandom one(1);
    std::uint64_t s = 1;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // The top 53 bits divided by 2 to the power of 53 fill a double exactly, and the result stays
    // below 1.
    EXPECT_DOUBLE_EQ(one.next(), static_cast<double>(s >> 11) / 9007199254740992.0);
    for (int i = 0; i < 1000; ++i) {
        const double x = r.next();
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 1);
        const int k = r.integer(7);
        ASSERT_GE(k, 0);
        ASSERT_LE(k, 6);
    }
}

}  // namespace
}  // namespace quill
