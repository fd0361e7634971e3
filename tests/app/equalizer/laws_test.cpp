// The editor's geometry and rules: curve sampling, the dB axis and scale, fader steps, drags, nudges and
// typing, meter scale and colours, the spectrum points, summaries and the skipped-bands note.
#include "app/equalizer/equalizer_editor.h"
#include "app/equalizer/equalizer_laws.h"

#include "app/kit/state/console_palette.h"
#include "core/equalizer/equalizer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quill::test {
namespace {

// The literal positions in the fader tests hold for these metrics, under which a 170 point track
// carries a 14 point cap. A change to the base sizes means reworking those numbers.
const ConsoleMetrics base = ConsoleMetrics::base;

TEST(CurveLaws, SamplingFollowsTheRate) {
    // The last sample sits at 0.45 of the rate, capped at 20 kHz: 44100 gives 19845, while 96000
    // would give 43200 and is cut. The count shrinks with the logarithmic span, so 7200 Hz, about
    // 85 percent of the way from 20 Hz to 20 kHz, needs 205 samples instead of 240.
    struct Case { double rate; size_t count; double last; };
    const std::vector<Case> cases = {
        {48000, 240, 20000}, {0, 240, 20000}, {-5, 240, 20000}, {NAN, 240, 20000}, {96000, 240, 20000},
        {44100, 240, 19845}, {22050, 216, 9922.5}, {16000, 205, 7200},
    };
    for (const auto& c : cases) {
        // The rate passes through drawingRate first, which is where zero, negative and NaN rates
        // have to become usable; they end up with the same samples as 48 kHz.
        const auto f = EQCurve::curveFrequencies(EQCurve::topFrequency(EQCurve::drawingRate(c.rate)));
        EXPECT_EQ(f.size(), c.count) << c.rate;
        EXPECT_DOUBLE_EQ(f.back(), c.last) << c.rate;
        EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
    }
    EXPECT_DOUBLE_EQ(EQCurve::frequencies().front(), 20);
    // 0 Hz rate draws to the right edge; 20 Hz is the left edge.
    const auto pts = EQCurve::points(EqualizerSetting::flat(), 0, 600, 150);
    EXPECT_DOUBLE_EQ(pts.back().x(), 600);
    EXPECT_DOUBLE_EQ(pts.front().x(), 0);
}

TEST(CurveLaws, LevelAxisAndGrid) {
    // Half the height less the 8 point margin leaves 67 points for 15 dB, so 7.5 dB lies 33.5
    // above the centre, at 41.5. Levels outside the range stop at the margin, and NaN is drawn as
    // 0 dB.
    struct Case { double dB; double y; };
    // height 150: c = 75, +-15 dB at 8 points from the edges.
    for (const Case& c : std::vector<Case>{{0, 75}, {15, 8}, {30, 8}, {-15, 142}, {-100, 142}, {7.5, 41.5}, {NAN, 75}})
        EXPECT_DOUBLE_EQ(EQCurve::y(c.dB, 150), c.y) << c.dB;
    // The axis is logarithmic from 20 Hz to 20 kHz: ln(1000/20) / ln(1000) is about 0.566 of the
    // width.
    EXPECT_NEAR(EQCurve::x(1000, 1), 0.5663233347786729, 1e-12);
    EXPECT_NEAR(EQCurve::x(100, 1), 0.23299000144533963, 1e-12);
    EXPECT_EQ(CurveGrid::frequency("100"), 100);
    EXPECT_EQ(CurveGrid::frequency("1k"), 1000);
    // A label that isn't recognised falls back to 10 kHz here, whereas an unreadable dB label
    // below falls back to 0.
    EXPECT_EQ(CurveGrid::frequency("other"), 10000);
    EXPECT_EQ(CurveGrid::value("+12"), 12);
    EXPECT_EQ(CurveGrid::value("-6"), -6);
    EXPECT_EQ(CurveGrid::value("x"), 0);
    // Preamp +12 with a band at +12 peaks near +24 dB, drawn at the +15 dB limit.
    EqualizerSetting loud = EqualizerSetting::flat();
    loud.preampDB = 12;
    loud.gainsDB[13] = 12;
    double top = 1e9;
    // y grows downwards, so the smallest y is the highest point of the curve. Without the limit,
    // +24 dB would land near -32, outside the drawing.
    for (const auto& p : EQCurve::points(loud, 48000, 600, 150)) top = std::min(top, p.y());
    EXPECT_DOUBLE_EQ(top, 8);
}

TEST(CurveLaws, Summaries) {
    EqualizerSetting s = EqualizerSetting::flat();
    EXPECT_EQ(ResponseCurveText::summary(s), "Flat");
    s.presetName = "Rock";
    EXPECT_EQ(ResponseCurveText::summary(s), "Flat");  // flat wins over the name
    s.gainsDB[3] = 2;
    EXPECT_EQ(ResponseCurveText::summary(s), "Rock curve");
    // The name "Flat" on a curve that has a gain would contradict what is drawn, so it reads as
    // custom, just like a curve with no name.
    s.presetName = "Flat";
    EXPECT_EQ(ResponseCurveText::summary(s), "Custom curve");
    s.presetName.reset();
    EXPECT_EQ(ResponseCurveText::summary(s), "Custom curve");
    // The gain on band 3 is still set, so this shows that bypass is reported ahead of the curve's
    // shape.
    s.enabled = false;
    EXPECT_EQ(ResponseCurveText::summary(s), "Bypassed");
}

TEST(ScaleLaws, DBLabelsAreLevelWithTheCap) {
    const double height = 170;
    for (const auto* m : {&base}) {
        for (const char* label : {"+12", "0", "-12", "+6"}) {
            const double v = CurveGrid::value(label);
            const double capCentre = EQFaderLaw::capTop(float(v), height, *m) + EQFaderLaw::capHeight(*m) / 2;
            // The offset is the label's top edge, so half its 12 point height is added before
            // comparing centres. For "0" the cap spans 78 to 92, its centre is 85 and the label
            // starts at 79.
            EXPECT_DOUBLE_EQ(DBScaleLaw::offset(label, height, *m) + m->pt(12) / 2, capCentre) << label;
        }
    }
    EXPECT_DOUBLE_EQ(EQFaderLaw::capTop(12, 170, base), 0);
    // The cap's top travels the track less the cap itself, 170 - 14 = 156 points for 24 dB, or 6.5
    // points per dB.
    EXPECT_DOUBLE_EQ(EQFaderLaw::capTop(-12, 170, base), 156);
}

TEST(FaderLaws, StepsReadoutsAndSpokenLabels) {
    struct Case { double factor; float step; const char* zero; const char* plus; };
    for (const Case& c : std::vector<Case>{{1, 0.5f, "0.0", "+3.5"}, {1.85, 0.25f, "0.00", "+3.50"}}) {
        const auto m = ConsoleMetrics::withFactor(c.factor);
        // The track height is scaled together with the metrics, and the larger fader gets the
        // finer step. The readout then needs a second decimal to show quarter steps.
        const float step = EQFaderLaw::step(m.pt(170), m);
        EXPECT_EQ(step, c.step) << c.factor;
        EXPECT_EQ(EQFaderLaw::readout(0, step), c.zero);
        EXPECT_EQ(EQFaderLaw::readout(3.5f, step), c.plus);
    }
    // A value off the 0.5 dB step keeps its second decimal, so the readout doesn't hide a stored
    // 3.35 behind a rounded figure.
    EXPECT_EQ(EQFaderLaw::readout(3.35f, 0.5f), "+3.35");
    EXPECT_EQ(EQFaderLaw::readout(-12, 0.5f), "-12.0");
    EXPECT_EQ(EQFaderLaw::spoken("1.6k"), "1.6 kilohertz");
    EXPECT_EQ(EQFaderLaw::spoken("63"), "63 hertz");
}

TEST(FaderLaws, TypingNudgingAndTheChangeRule) {
    struct Typed { const char* text; std::optional<float> value; };
    // Typed text is clamped to 12 dB either way but not snapped, so 3.33 stays as it is. A unit
    // suffix, the Unicode minus and a decimal comma are accepted. Infinite or overflowing input is
    // refused rather than clamped, so "1e999" doesn't become +12.
    const std::vector<Typed> typed = {
        {"+3.33", 3.33f}, {"20", 12.0f}, {"-40 dB", -12.0f}, {"flat", 0.0f}, {"\u22122,5", -2.5f},
        {"abc", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt},
    };
    for (const auto& t : typed) EXPECT_EQ(EQFaderLaw::typed(t.text), t.value) << t.text;

    EXPECT_EQ(EQFaderLaw::keyNudge(0, 1, false, 0.5f), 0.5f);
    // The fine flag replaces the fader's own step with 0.1 dB.
    EXPECT_EQ(EQFaderLaw::keyNudge(0, 1, true, 0.5f), 0.1f);
    EXPECT_EQ(EQFaderLaw::keyNudge(0, -1, true, 0.5f), -0.1f);
    EXPECT_EQ(EQFaderLaw::keyNudge(12, 1, false, 0.5f), std::nullopt);  // at the top nothing is written
    // NaN counts as 0 dB. That is a change from 1 but not from 0, and an empty result means there
    // is nothing to write.
    EXPECT_EQ(EQFaderLaw::change(1, NAN, 0.5f), 0.0f);
    EXPECT_EQ(EQFaderLaw::change(0, NAN, 0.5f), std::nullopt);
    EXPECT_EQ(EQFaderLaw::change(0, 0.3f, 0.5f), 0.5f);
}

// A drag fed event by event, as the track sees it: the values written.
std::vector<float> dragValues(float start, double pressY, std::vector<std::pair<double, double>> moves, bool option,
                              bool fine, bool* reset = nullptr) {
    EQDrag drag;
    float value = start;
    std::vector<float> written;
    // Offsets are totals since the press, not differences between events. Each written value is
    // fed back as the current one, so an event that yields the same value writes nothing.
    auto feed = [&](double dx, double dy) {
        if (auto v = drag.event(pressY, dx, dy, option, fine, value, 170, base, 0.5f)) {
            value = *v;
            written.push_back(*v);
        }
    };
    // The press is itself an event without movement; this is what makes a press beside the cap
    // write at once.
    feed(0, 0);
    for (auto [dx, dy] : moves) feed(dx, dy);
    const bool r = drag.end();
    if (reset) *reset = r;
    return written;
}

TEST(FaderLaws, Drags) {
    // capTop(0) = 78 at height 170: the cap spans 78...92.
    EXPECT_TRUE(dragValues(0, 85, {}, false, false).empty());                            // press on the cap
    // The cap centres on the press: its top goes to 130, which is 52 points below 78, and 52 / 6.5
    // gives -8 dB.
    EXPECT_EQ(dragValues(0, 137, {}, false, false), (std::vector<float>{-8.0f}));          // below: one write
    // The full throw (156 points) down from +12 reaches -12 and stays there.
    const auto full = dragValues(12, 7, {{0, 78}, {0, 156}, {0, 200}}, false, false);
    EXPECT_EQ(full.back(), -12.0f);
    // The first 78 points reach 0 dB and the next 78 reach -12; the overshoot to 200 adds no third
    // write.
    EXPECT_EQ(full.size(), 2u);
    // Shift over the full throw: 6 dB in 0.1 dB steps.
    EXPECT_EQ(dragValues(0, 85, {{0, -78}, {0, -156}}, false, true).back(), 6.0f);
    // Fine dragging covers 6 dB in 156 points, or 26 points per dB, so 13 points give 0.5.
    EXPECT_EQ(dragValues(0, 85, {{0, -13}}, false, true).back(), 0.5f);
    // Alt-click without moving resets; Alt and 3 points of movement drags finely instead.
    bool reset = false;
    // At 4 dB the cap spans 52 to 66, so this press misses it. With Alt held no jump is written,
    // and the reset is only reported by end(), leaving the caller to apply it.
    EXPECT_TRUE(dragValues(4, 40, {{1, 1}}, true, true, &reset).empty());
    EXPECT_TRUE(reset);
    const auto altDrag = dragValues(0, 85, {{0, -3}, {0, -26}}, true, true, &reset);
    EXPECT_FALSE(reset);
    // The 3 points that started the drag count too: 26 points from the press make exactly 1 dB.
    EXPECT_EQ(altDrag.back(), 1.0f);
}

TEST(MeterLaws, FractionsColoursAndBars) {
    struct Case { float level; double fraction; };
    // The scale is linear in dB over 60 dB: 0.0316228 is -30 dB, halfway up, and 0.001 is -60 dB,
    // the bottom.
    for (const Case& c : std::vector<Case>{{0, 0}, {-1, 0}, {NAN, 0}, {0.001f, 0}, {1, 1}, {2, 1}, {0.0316228f, 0.5}})
        EXPECT_NEAR(BandMeterReading::fraction(c.level), c.fraction, 1e-6) << c.level;
    struct Peak { float level; Color colour; };
    const std::vector<Peak> peaks = {{0.501f, Console::amber()}, {0.794f, Console::red()}, {0.1f, Console::green()}};
    // 0.501 is about -6 dB, or 0.9 of the scale, and 0.794 about -2 dB, or 0.97. Amber starts at
    // 0.8 and red at 0.95, both inclusive.
    for (const auto& p : peaks) EXPECT_EQ(BandMeterBar::colour(BandMeterReading::fraction(p.level)), p.colour) << p.level;
    EXPECT_EQ(BandMeterBar::colour(0.95), Console::red());
    EXPECT_EQ(BandMeterBar::colour(0.8), Console::amber());
    EXPECT_EQ(BandMeterBar::colour(0.79), Console::green());

    EXPECT_EQ(BandMeterBar::lit({1, 1, true}, 170), 170);
    EXPECT_EQ(BandMeterBar::lit({0.0316228f, 0, true}, 170), 85);
    EXPECT_EQ(BandMeterBar::lit({1, 1, false}, 170), 0);   // not live: trough only
    EXPECT_EQ(BandMeterBar::lit({NAN, NAN, true}, 170), 0);
    // The peak mark sits one point lower than the lit height for the same level, 170 - 1 here and
    // 85 - 1 below, which keeps a full-scale mark within the track.
    EXPECT_EQ(BandMeterBar::peakRaise({0, 1, true}, 170), 169.0);
    EXPECT_EQ(BandMeterBar::peakRaise({0, 0.0316228f, true}, 170), 84.0);
    EXPECT_EQ(BandMeterBar::peakRaise({0, 1, false}, 170), std::nullopt);
    EXPECT_EQ(BandMeterBar::peakRaise({0, NAN, true}, 170), std::nullopt);
}

TEST(MeterLaws, SpectrumPoints) {
    const auto empty = SpectrumOverlayLaw::points({}, 500, 17, 170);
    // The outline has one point per band whatever the input: missing levels rest on the floor at
    // 17 + 170 = 187, and points are 20 apart.
    ASSERT_EQ(empty.size(), 25u);
    EXPECT_DOUBLE_EQ(empty[0].x(), 7);
    EXPECT_DOUBLE_EQ(empty[24].x(), 487);
    for (const auto& p : empty) EXPECT_DOUBLE_EQ(p.y(), 187);
    // Five levels more than there are bands, which must be ignored, and a NaN that must drop to
    // the floor without disturbing its neighbours.
    std::vector<float> many(30, 1.0f);
    many[1] = NAN;
    const auto full = SpectrumOverlayLaw::points(many, 500, 17, 170);
    ASSERT_EQ(full.size(), 25u);
    EXPECT_DOUBLE_EQ(full[0].y(), 17);
    EXPECT_DOUBLE_EQ(full[1].y(), 187);
}

TEST(SheetNotes, SkippedBands) {
    // The limit lies below half the rate: 10k is skipped at 22.05 kHz, where it is 0.4535 of the
    // rate, while 12.5k is kept at 27977 Hz, where it is 0.4468. Rates of zero or less give no
    // note.
    struct Case { double rate; std::optional<std::string> note; };
    const std::vector<Case> cases = {
        {22050, "This output runs at 22.05 kHz, too low for the 10k, 12.5k bands, so they are left flat."},
        {24000, "This output runs at 24 kHz, too low for the 12.5k band, so it is left flat."},
        {8000, "This output runs at 8 kHz, too low for the 4k, 5k, 6.3k, 8k, 10k, 12.5k bands, so they are left flat."},
        {27977, std::nullopt}, {44100, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EqualizerEditor::skippedBandsNote(c.rate), c.note) << c.rate;
}

}  // namespace
}  // namespace quill::test
