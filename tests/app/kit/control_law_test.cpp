/*
 * Checks the arithmetic behind the console's controls without showing a widget: lengths scaled to
 * the window, the long fader's curve between cap position and gain, and sliders with a detent at
 * the centre. The functions that change a value keep no state and return an empty optional where
 * there is nothing to commit. A drag object does keep state: change is called first at the press,
 * then with the distance moved since, and end tells whether the release was an Alt-click that
 * resets.
 */
#include "app/kit/state/console_metrics.h"
#include "app/kit/state/detent_slider_law.h"
#include "app/kit/state/fader_law.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quill;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

TEST(ConsoleMetricsTest, LengthsAndTypeScale) {
    struct Case { double factor, size; double pt, font; };
    // pt multiplies by the factor and rounds to a whole point, halves upward: 1.5 * 3 = 4.5 gives
    // 5. font grows half as fast and rounds to half a point: at factor 1.5 the scale is 1.25, so
    // 14 gives 17.5, and 3 gives 3.75, rounded to 4.
    const std::vector<Case> cases{
        {1.0, 2.5, 3, 2.5}, {1.5, 14, 21, 17.5}, {1.5, 3, 5, 4}, {1.5, 10, 15, 12.5},
        {1.9, 9, 17, 13.0}, {1.3, 9.5, 12, 11.0}, {1.0, 10.25, 10, 10.5},
    };
    for (const auto& c : cases) {
        auto m = ConsoleMetrics::withFactor(c.factor);
        EXPECT_DOUBLE_EQ(m.pt(c.size), c.pt) << c.factor << " " << c.size;
        EXPECT_DOUBLE_EQ(m.font(c.size), c.font) << c.factor << " " << c.size;
    }
    // 1410 by 1350 is 1.5 times the 940 by 900 window that has factor 1. One infinite side makes
    // the factor 1, whatever the height.
    EXPECT_DOUBLE_EQ(ConsoleMetrics(QSizeF(1410, 1350)).factor, 1.5);
    EXPECT_DOUBLE_EQ(ConsoleMetrics(QSizeF(inf, 2000)).factor, 1.0);
    EXPECT_TRUE(ConsoleMetrics(QSizeF(1880, 1800)).large());
    EXPECT_FALSE(ConsoleMetrics::base.large());
}

TEST(ConsoleMetricsTest, SourceTellsViewsOnlyOfARealFactorChange) {
    QObject root;
    QObject child(&root);
    QObject grandchild(&child);
    EXPECT_EQ(ConsoleMetricsSource::of(&grandchild), nullptr);
    EXPECT_EQ(ConsoleMetricsSource::metricsFor(&grandchild), ConsoleMetrics::base);
    auto* source = new ConsoleMetricsSource(&root);
    EXPECT_EQ(ConsoleMetricsSource::of(&grandchild), source);
    QSignalSpy spy(source, &ConsoleMetricsSource::metricsChanged);
    source->setWindowSize(QSizeF(940, 900));
    // The smaller ratio counts: 1200 / 940 is about 1.28, but 900 / 900 holds the factor at 1.
    source->setWindowSize(QSizeF(1200, 900));  // wider only: still 1
    EXPECT_EQ(spy.count(), 0);
    source->setWindowSize(QSizeF(1410, 1350));
    source->setWindowSize(QSizeF(1410, 1350));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(ConsoleMetricsSource::metricsFor(&grandchild).factor, 1.5);
}

TEST(FaderLawTest, TaperAndInverse) {
    struct Case { double position, gain; };
    // Up to 0.75 the gain grows with the square of the position: (0.6 / 0.75)^2 = 0.64. Above that
    // the decibels rise evenly, from 0 to 12 at 1.0, so 0.875 gives 6 dB. Finite positions outside
    // 0 to 1 are clamped, while infinity counts as broken and gives silence.
    const std::vector<Case> cases{
        {-0.1, 0}, {0, 0}, {0.375, 0.25}, {0.6, 0.64}, {0.75, 1.0}, {0.875, std::pow(10, 6.0 / 20)},
        {1.0, std::pow(10, 0.6)}, {1.5, std::pow(10, 0.6)}, {nan, 0}, {inf, 0}, {-inf, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(LongFaderLaw::gain(c.position), c.gain, 1e-9) << c.position;
    for (double p = 0; p <= 1.0; p += 0.01) EXPECT_NEAR(LongFaderLaw::position(LongFaderLaw::gain(p)), p, 1e-9);
    EXPECT_NEAR(20 * std::log10(LongFaderLaw::gain(0.0237)), -60, 0.02);
    EXPECT_EQ(LongFaderLaw::position(nan), 0);
    EXPECT_EQ(LongFaderLaw::position(inf), 0);
    EXPECT_EQ(LongFaderLaw::position(100), 1);
}

TEST(FaderLawTest, MarksSitWhereTheCapCentreSits) {
    // The positions follow from gains of about three digits, not from exact decibels. For "-6" a
    // gain of 0.501 gives 0.75 * sqrt(0.501) = 0.53086; an exact -6 dB would give 0.53096, outside
    // the tolerance below.
    const std::vector<std::pair<std::string, double>> expected{
        {"+12", 0.99995}, {"+6", 0.87498}, {"0", 0.75}, {"-6", 0.53086}, {"-12", 0.37575}, {"-20", 0.23717}, {"-\u221E", 0},
    };
    const auto& marks = FaderScaleLaw::marks();
    ASSERT_EQ(marks.size(), expected.size());
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i].label, expected[i].first);
        EXPECT_NEAR(LongFaderLaw::position(marks[i].gain), expected[i].second, 5e-6) << marks[i].label;
    }
}

TEST(FaderLawTest, SnappingNudgingAndResetting) {
    auto db = [](double g) { return 20 * std::log10(g); };
    // Drags snap; -59.8 dB at a 0.5 dB step snaps to -60 and so is silence; -59.5 is the lowest audible.
    struct Snap { double gain; float step; double expected; };
    // Snapping works on decibels and the range applies after it: 12.4 dB goes to 12.5 and is held
    // at 12.
    const std::vector<Snap> snaps{
        {std::pow(10, -59.8 / 20), 0.5f, 0}, {std::pow(10, -60.2 / 20), 0.5f, 0},
        {std::pow(10, -59.5 / 20), 0.5f, std::pow(10, -59.5 / 20)}, {std::pow(10, 12.4 / 20), 0.5f, std::pow(10, 0.6)},
        {std::pow(10, -6.2 / 20), 1.0f, std::pow(10, -6.0 / 20)}, {0.0005, 0.1f, 0}, {nan, 1.0f, 0}, {inf, 1.0f, 0},
    };
    for (const auto& s : snaps) EXPECT_NEAR(LongFaderLaw::snapGain(s.gain, s.step), s.expected, 1e-6) << s.gain;

    // Nudges: one step up from silence lands on -20 dB; down from silence changes nothing; +12 stops.
    EXPECT_NEAR(*LongFaderLaw::nudged(0, 1, 0.5f), 0.1, 1e-6);
    EXPECT_NEAR(*LongFaderLaw::nudged(0, 1, 1.0f), 0.1, 1e-6);
    EXPECT_EQ(LongFaderLaw::nudged(0, -1, 0.5f), std::nullopt);
    EXPECT_EQ(LongFaderLaw::nudged(1.0, 0, 0.5f), std::nullopt);
    EXPECT_NEAR(db(*LongFaderLaw::nudged(1.0, -3, 0.5f)), -1.5, 1e-4);
    EXPECT_NEAR(*LongFaderLaw::nudged(std::pow(10, 11.8 / 20), 1, 0.5f), std::pow(10, 0.6), 1e-9);
    EXPECT_EQ(LongFaderLaw::nudged(std::pow(10, 0.6), 1, 0.5f), std::nullopt);
    EXPECT_NEAR(*LongFaderLaw::nudged(nan, 1, 1.0f), 0.1, 1e-6);  // a broken gain counts as silence
    // Zero is returned here although silence nudged down gives nothing above: the current gain is
    // NaN, so there is a change to commit.
    EXPECT_EQ(*LongFaderLaw::nudged(nan, -1, 1.0f), 0.0);

    EXPECT_EQ(LongFaderLaw::reset(1.0), std::nullopt);
    EXPECT_EQ(LongFaderLaw::reset(0.5), 1.0);
    EXPECT_EQ(LongFaderLaw::dragged(0.0, 0.01, 0.5f), std::nullopt);  // still silence: nothing to commit
    EXPECT_NEAR(db(*LongFaderLaw::dragged(0.0, 0.375, 0.5f)), -12.0, 1e-4);
}

TEST(FaderLawTest, StepReadoutAndSpokenValue) {
    const auto& base = ConsoleMetrics::base;
    // The step grows finer as a point of travel covers less: height 104 leaves 90 points, about
    // 0.36 dB each, and gets 1 dB; 1014 leaves 1000 points, 0.032 dB each, and gets 0.1 dB.
    struct Step { double height; float step; };
    // travel = height - 14; 32 dB span
    for (const Step& s : {Step{104, 1.0f}, Step{210, 0.5f}, Step{314, 0.5f}, Step{714, 0.25f}, Step{1014, 0.1f},
                          Step{10, 1.0f}}) {
        EXPECT_EQ(LongFaderLaw::step(s.height, base), s.step) << s.height;
    }
    EXPECT_EQ(LongFaderLaw::finestStep(), 0.1f);
    EXPECT_DOUBLE_EQ(LongFaderLaw::width(ConsoleMetrics::withFactor(1.5)), 45 + 2 + 42);

    struct Text { double gain; float step; std::string readout; };
    // The decimals follow the step, but a gain off the step's grid keeps two: 0.5 is -6.02 dB and
    // shows so even at a 1 dB step. Gain 0.001 is -60 dB and already reads as silence.
    const std::vector<Text> texts{
        {1.0, 1.0f, "0 dB"}, {1.0593, 0.5f, "+0.5 dB"}, {0.5, 1.0f, "-6.02 dB"}, {0.0, 1.0f, "-\u221E dB"},
        {0.001, 0.5f, "-\u221E dB"}, {nan, 1.0f, "-\u221E dB"}, {std::pow(10, 0.6), 0.25f, "+12.00 dB"},
    };
    for (const auto& t : texts) EXPECT_EQ(FaderScaleLaw::readout(t.gain, t.step), t.readout) << t.gain;
    EXPECT_EQ(FaderScaleLaw::dbText(0.5), "-6.0 decibels");
    EXPECT_EQ(FaderScaleLaw::dbText(1.0), "0.0 decibels");
    EXPECT_EQ(FaderScaleLaw::dbText(0), "minus infinity decibels");
    EXPECT_EQ(FaderScaleLaw::dbText(inf), "minus infinity decibels");
}

TEST(FaderLawTest, DragGrabsTheCapOrJumpsToThePointer) {
    const auto& m = ConsoleMetrics::base;
    const double height = 214;  // travel 200
    // On the cap at 0 dB (cap top 50): Shift-dragging 40 points moves a quarter as far.
    FaderDrag onCap;
    // The cap is 14 points tall and its top is at (1 - 0.75) * 200 = 50, so a press at 55 lands on
    // it. This first call fixes the drag's start; the next moves 40 / 4 = 10 points down, which
    // lowers the position by 0.05.
    ASSERT_TRUE(onCap.change(55, 0, 0, false, false, 0.75, height, m));
    auto fine = onCap.change(55, 0, 40, false, true, 0.75, height, m);
    ASSERT_TRUE(fine);
    EXPECT_NEAR(fine->position, 0.75 - 10.0 / 200, 1e-12);
    EXPECT_TRUE(fine->fine);
    EXPECT_FALSE(onCap.end());

    // Off the cap: the cap's centre jumps under the pointer.
    FaderDrag offCap;
    // 157 lies below the cap, which covers 50 to 64. Centring the cap there puts its top at 150,
    // so the position becomes 1 - 150 / 200 = 0.25.
    auto jump = offCap.change(157, 0, 0, false, false, 0.75, height, m);
    ASSERT_TRUE(jump);
    EXPECT_NEAR(jump->position, 1 - (157 - 7) / 200.0, 1e-12);
    EXPECT_FALSE(offCap.grabbedAt());

    // Alt: nothing under 3 points, a reset on release; at 3 points or more an ordinary drag.
    FaderDrag click;
    EXPECT_FALSE(click.change(55, 0, 0, true, true, 0.75, height, m));
    EXPECT_FALSE(click.change(55, 1, 2, true, true, 0.75, height, m));
    EXPECT_TRUE(click.end());
    FaderDrag drag;
    EXPECT_FALSE(drag.change(55, 0, 0, true, true, 0.75, height, m));
    EXPECT_TRUE(drag.change(55, 0, 10, true, true, 0.75, height, m));
    EXPECT_FALSE(drag.end());

    // A fader no taller than its cap divides by 1 point.
    FaderDrag flat;
    // The travel would be 10 - 14 = -4 points here; without the lower limit of 1 the position
    // would come from a negative length.
    auto tiny = flat.change(0, 0, 0, false, false, 0.5, 10, m);
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(std::isfinite(tiny->position));
}

TEST(DetentLawTest, DragSnapsIntoTheDetentZone) {
    const auto& m = ConsoleMetrics::base;
    const auto& bass = DetentSpec::bass();
    const auto& balance = DetentSpec::balance();
    struct Case { const char* name; const DetentSpec* spec; double width; float target; bool fine; float expected; };
    // On a 100-point track the bass moves 0.24 dB a point. Plain snapping would take 1.1 to 1, so
    // the 0 shows the pull of the detent; 1.3 is outside its zone. With Shift the zone narrows,
    // and 0.34 already escapes it.
    const std::vector<Case> cases{
        {"bass +1.1", &bass, 100, 1.1f, false, 0.0f},      {"bass +1.3", &bass, 100, 1.3f, false, 1.0f},
        {"bass -1.3", &bass, 100, -1.3f, false, -1.0f},    {"bass shift +0.25", &bass, 100, 0.25f, true, 0.0f},
        {"bass shift +0.34", &bass, 100, 0.34f, true, 0.3f}, {"bass beyond", &bass, 100, 30.0f, false, 12.0f},
        {"balance 0.07", &balance, 200, 0.07f, false, 0.05f}, {"balance -0.04", &balance, 200, -0.04f, false, 0.0f},
    };
    for (const auto& c : cases) {
        // Drag from the thumb at the centre by the distance that reaches the target.
        const double d = c.fine ? 4.0 : 1.0;
        // Inverts the drag: the width covers twice the range, so +1.3 bass needs 1.3 * 100 / 24 =
        // 5.4 points. A fine drag needs four times the distance.
        const double dx = c.target * c.width * d / (2 * c.spec->range);
        DetentDrag drag;
        const double start = c.width / 2;
        drag.change(*c.spec, 0.0f, c.width, start, 0, 0, false, c.fine, m);
        auto v = drag.change(*c.spec, 0.0f, c.width, start, dx, 0, false, c.fine, m);
        // The value passed in stays 0, so a drag that ends in the detent may return nothing; that
        // counts as 0.
        EXPECT_FLOAT_EQ(v.value_or(0.0f), c.expected) << c.name;
    }
}

TEST(DetentLawTest, PressFarFromTheThumbJumpsAndAltClickReturnsToCentre) {
    const auto& m = ConsoleMetrics::base;
    const auto& bass = DetentSpec::bass();
    DetentDrag jump;  // thumb at 50 on a 100-point track; press 30 points away
    auto v = jump.change(bass, 0.0f, 100, 80, 0, 0, false, false, m);
    ASSERT_TRUE(v);
    EXPECT_FLOAT_EQ(*v, 7.0f);  // 12 * (2 * 0.8) - 12 = 7.2, snapped to 1 dB
    // The anchor keeps the unsnapped value, so rounding at the press does not shift the rest of
    // the drag.
    EXPECT_FLOAT_EQ(*jump.anchor(), 7.2f);
    DetentDrag near;  // within one thumb width: relative
    EXPECT_FALSE(near.change(bass, 3.0f, 100, 72, 0, 0, false, false, m));
    EXPECT_FLOAT_EQ(*near.anchor(), 3.0f);

    DetentDrag click;
    EXPECT_FALSE(click.change(bass, 4.0f, 100, 66, 0, 0, true, true, m));
    EXPECT_FALSE(click.change(bass, 4.0f, 100, 66, 2, 0, true, true, m));
    EXPECT_TRUE(click.end());
    EXPECT_EQ(DetentSliderLaw::reset(4.0f), 0.0f);
    EXPECT_EQ(DetentSliderLaw::reset(0.0f), std::nullopt);
}

TEST(DetentLawTest, NudgesTextsAndTypedValues) {
    const auto& bass = DetentSpec::bass();
    const auto& balance = DetentSpec::balance();
    // A drag to 1 dB on a 100-point track would fall back to 0. A nudge must not, or a 1 dB step
    // could not leave the centre.
    EXPECT_EQ(DetentSliderLaw::nudged(bass, 0.0f, 1, 1.0f), 1.0f);  // no detent pull on nudges
    EXPECT_EQ(DetentSliderLaw::nudged(bass, 12.0f, 1, 1.0f), std::nullopt);
    EXPECT_EQ(DetentSliderLaw::nudged(bass, std::nanf(""), -1, 1.0f), -1.0f);
    EXPECT_EQ(bass.step(100), 1.0f);
    EXPECT_EQ(balance.step(200), 0.05f);

    struct Text { float value; const char* text; const char* spoken; };
    // The text rounds to a whole percent, and what rounds to 0 reads as centre: 0.004 is 0.4
    // percent, while 0.006 rounds up to 1.
    const std::vector<Text> texts{
        {0.0f, "C", "centre"}, {0.004f, "C", "centre"}, {-0.004f, "C", "centre"}, {0.006f, "R 1", "right 1 percent"},
        {-0.006f, "L 1", "left 1 percent"}, {-0.25f, "L 25", "left 25 percent"}, {1.0f, "R 100", "right 100 percent"},
        {0.05f, "R 5", "right 5 percent"}, {std::nanf(""), "C", "centre"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(DetentSpec::balanceText(t.value), t.text) << t.value;
        EXPECT_EQ(DetentSpec::balanceSpoken(t.value), t.spoken) << t.value;
        EXPECT_EQ(balance.text(t.value, 0.05f), t.text);
    }
    EXPECT_EQ(bass.text(3.0f, 0.5f), "+3.0 dB");
    EXPECT_EQ(bass.spoken(-2.0f, 1.0f), "-2 decibels");

    EXPECT_EQ(DetentSliderLaw::typed(bass, "+15"), 12.0f);
    EXPECT_EQ(DetentSliderLaw::typed(bass, "-3.3 dB"), -3.3f);  // not snapped
    EXPECT_EQ(DetentSliderLaw::typed(bass, "loud"), std::nullopt);
    EXPECT_EQ(DetentSliderLaw::typed(balance, "L 30"), -0.3f);

    EXPECT_DOUBLE_EQ(DetentSliderLaw::thumbX(bass, 0.0f, 100), 50);
    EXPECT_DOUBLE_EQ(DetentSliderLaw::thumbX(bass, std::nanf(""), 100), 50);
    EXPECT_DOUBLE_EQ(DetentSliderLaw::height(ConsoleMetrics::base), 33);
}

TEST(DetentLawTest, CustomSpecNeedsAFiniteRangeAboveZero) {
    // The callbacks are plain stubs, so the range alone decides whether this throws. NaN is among
    // the bad values because a test such as range <= 0 is false for it.
    auto make = [](float range) {
        return DetentSpec(
            range, 0.1f, [](double) { return 1.0f; }, [](float, float) { return std::string(); },
            [](float, float) { return std::string(); }, [](std::string_view) { return std::optional<float>(); });
    };
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")})
        EXPECT_THROW(make(bad), std::invalid_argument) << bad;
    EXPECT_NO_THROW(make(5.0f));
}

}  // namespace
