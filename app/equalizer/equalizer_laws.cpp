/*
 * Turns equaliser settings, pointer and key input, and linear meter levels into positions,
 * colours, texts and new values, without touching a widget. The response curve is sampled on one
 * shared logarithmic table, ended at a top frequency that depends on the sample rate, and mapped
 * to points by x and y. Dragged and nudged fader input both end in the same rule, which snaps the
 * candidate and gives nothing when the value would stay as it is. EQDrag keeps state between
 * calls, so the events of one press go in order and are closed with end().
 */
#include "app/equalizer/equalizer_laws.h"

#include "app/kit/state/console_palette.h"
#include "app/kit/state/fine_adjust.h"
#include "core/equalizer/equalizer.h"
#include "core/rules/control_scale.h"
#include "core/state/key_nudge.h"
#include "core/state/value_entry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quill {

namespace EQCurve {

const std::vector<double>& frequencies() {
    static const std::vector<double> table = [] {
        std::vector<double> f(240);
        for (int j = 0; j < 240; ++j) f[size_t(j)] = 20.0 * std::pow(1000.0, j / 239.0);
        // Set outright because pow may land slightly off 20000.
        f.back() = 20000;
        return f;
    }();
    return table;
}

double drawingRate(double sampleRate) { return std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 48000; }

double topFrequency(double rate) { return std::min(0.45 * rate, 20000.0); }

std::vector<double> curveFrequencies(double top) {
    std::vector<double> out;
    out.reserve(240);
    for (double f : frequencies()) {
        // The negated test also stops at once on a NaN top. At 44100 Hz the top is 19845 Hz, so
        // higher table entries are dropped and 19845 closes the list.
        if (!(f < top)) break;
        out.push_back(f);
    }
    out.push_back(top);
    return out;
}

// The axis spans three decades: 20 Hz gives 0, 200 Hz a third of the width, 20 kHz the full width.
double x(double frequency, double width) { return width * std::log10(frequency / 20.0) / 3.0; }

double y(double dB, double height) {
    const double c = height / 2;
    // A level that is not finite is drawn as 0 dB. At height 150, +15 dB gives 75 - 67 = 8 and -15
    // dB gives 142.
    const double t = std::clamp(std::isfinite(dB) ? dB : 0.0, -15.0, 15.0) / 15.0;
    return c - (c - 8) * t;
}

std::vector<QPointF> points(const EqualizerSetting& setting, double sampleRate, double width, double height) {
    const double rate = drawingRate(sampleRate);
    const std::vector<double> f = curveFrequencies(topFrequency(rate));
    const std::vector<double> levels = Equalizer::responseDB(setting, f, rate);
    const size_t n = std::min(f.size(), levels.size());
    std::vector<QPointF> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.emplace_back(x(f[i], width), y(levels[i], height));
    return out;
}

}  // namespace EQCurve

namespace CurveGrid {

double frequency(std::string_view label) {
    if (label == "100") return 100;
    if (label == "1k") return 1000;
    return 10000;
}

double value(std::string_view label) {
    // from_chars takes a minus sign but no plus sign, so "+12" would otherwise read as 0.
    if (!label.empty() && label.front() == '+') label.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(label.data(), label.data() + label.size(), v);
    if (r.ec != std::errc() || r.ptr != label.data() + label.size() || !std::isfinite(v)) return 0;
    return v;
}

}  // namespace CurveGrid

namespace ResponseCurveText {

std::string summary(const EqualizerSetting& setting) {
    // The order decides: a bypassed flat curve reads "Bypassed", and a curve named "Flat" that is
    // not flat reads as custom.
    if (!setting.enabled) return "Bypassed";
    if (setting.isFlat()) return "Flat";
    if (setting.presetName && *setting.presetName != "Flat") return *setting.presetName + " curve";
    return "Custom curve";
}

}  // namespace ResponseCurveText

namespace DBScaleLaw {

double offset(std::string_view label, double height, const ConsoleMetrics& metrics) {
    const double capH = metrics.pt(14);
    const double v = CurveGrid::value(label);
    // The cap's centre at that value, less half the label's height. Unscaled at height 170, "0"
    // gives 7 + 78 - 6 = 79, so its middle is at 85.
    return capH * 0.5 + (12 - v) * (height - capH) / 24 - metrics.pt(6);
}

}  // namespace DBScaleLaw

namespace EQFaderLaw {

double capHeight(const ConsoleMetrics& m) { return m.pt(14); }
double valueHeight(const ConsoleMetrics& m) { return m.pt(12); }
double trackWidth(const ConsoleMetrics& m) { return m.pt(23); }
double capWidth(const ConsoleMetrics& m) { return m.pt(22); }

float step(double height, const ConsoleMetrics& m) { return ControlScale::dbStep(height - capHeight(m), span); }

double capTop(float value, double height, const ConsoleMetrics& m) {
    const double t = height - capHeight(m);
    // Height 170 with a cap of 14 leaves a throw of 156: +12 dB gives 0, 0 dB gives 78, -12 dB
    // gives 156.
    return t * (12.0 - double(value)) / 24.0;
}

std::optional<float> change(float current, float candidate, float step) {
    const float v = ControlScale::snap(candidate, step, range);
    // Compared after snapping, so movement within one step writes nothing.
    if (v == current) return std::nullopt;
    return v;
}

std::optional<float> keyNudge(float current, int steps, bool fine, float normalStep) {
    const float s = KeyNudge::step(normalStep, finestStep, fine);
    return change(current, current + s * float(steps), s);
}

std::optional<float> typed(std::string_view text) { return ValueEntry::signedDB(text, range); }

std::string readout(float value, float step) { return ControlScale::dbText(value, step, ""); }

std::string spoken(std::string_view label) {
    if (!label.empty() && label.back() == 'k')
        return std::string(label.substr(0, label.size() - 1)) + " kilohertz";
    return std::string(label) + " hertz";
}

}  // namespace EQFaderLaw

std::optional<float> EQDrag::event(double startY, double dx, double dy, bool optionHeld, bool fineHeld, float value,
                                   double height, const ConsoleMetrics& metrics, float step) {
    const bool still = dx == 0 && dy == 0;
    if (!started_) {
        started_ = true;
        // Alt counts only as it stood on the first event; pressing it later in the drag does not
        // make an Alt-click.
        optionPress_ = optionHeld;
        dragStart_.reset();
    }
    if (optionPress_) {
        // An Alt press writes nothing until it passes the slop. After that it is an ordinary drag,
        // anchored below because dragStart_ is still empty.
        if (FineAdjust::distance(dx, dy) < FineAdjust::clickSlop) return std::nullopt;
        optionPress_ = false;
    }
    const double capH = EQFaderLaw::capHeight(metrics);
    const double throwPoints = std::max(height - capH, 1.0);
    if (!dragStart_ || still) {
        const double top = EQFaderLaw::capTop(value, height, metrics);
        // A press on the cap starts from the current value, so the cap does not jump; elsewhere
        // the cap's centre goes to the press. Height 170, cap 14, start 46: (46 - 7) / 156 = 0.25,
        // which is 6 dB.
        if (startY >= top && startY <= top + capH)
            dragStart_ = value;
        else
            dragStart_ = float(12.0 - 24.0 * std::clamp((startY - capH / 2) / throwPoints, 0.0, 1.0));
    }
    const double divisor = fineHeld ? FineAdjust::dragDivisor : 1.0;
    const float s = fineHeld ? EQFaderLaw::finestStep : step;
    // Worked from the anchor and the whole translation, not from the last written value, so
    // snapping does not add up over a drag. Moving down lowers the value.
    const double candidate = double(*dragStart_) - 24.0 * dy / (throwPoints * divisor);
    return EQFaderLaw::change(value, float(candidate), s);
}

bool EQDrag::end() {
    // Read before it is cleared; it is still true only when the press never passed the slop.
    const bool reset = optionPress_;
    optionPress_ = false;
    dragStart_.reset();
    started_ = false;
    return reset;
}

double BandMeterReading::fraction(float level) {
    if (!(level > 0)) return 0;
    // A level of 0.1 is -20 dB and gives 40 / 60, about 0.67; levels above 1 stay at the top.
    const double f = (20.0 * std::log10(double(level)) + 60.0) / 60.0;
    return std::clamp(f, 0.0, 1.0);
}

namespace BandMeterBar {

Color colour(double fraction) {
    if (fraction >= 0.95) return Console::red();
    if (fraction >= 0.8) return Console::amber();
    return Console::green();
}

Gradient stops() {
    // Each border is listed twice at the same place, which gives a hard edge instead of a blend.
    // The borders match those in colour().
    return Gradient{{{0, Console::green()},
                     {0.8, Console::green()},
                     {0.8, Console::amber()},
                     {0.95, Console::amber()},
                     {0.95, Console::red()},
                     {1, Console::red()}}};
}

double lit(const BandMeterReading& reading, double height) {
    if (!reading.live) return 0;
    return std::round(height * BandMeterReading::fraction(reading.bar));
}

std::optional<double> peakRaise(const BandMeterReading& reading, double height) {
    if (!reading.live) return std::nullopt;
    const double f = BandMeterReading::fraction(reading.peak);
    if (!(f > 0)) return std::nullopt;
    return std::round((height - 1.5) * f);
}

}  // namespace BandMeterBar

namespace SpectrumOverlayLaw {

std::vector<QPointF> points(const std::vector<float>& levels, double width, double top, double height) {
    std::vector<QPointF> out;
    out.reserve(Equalizer::bandCount);
    for (int i = 0; i < Equalizer::bandCount; ++i) {
        const float level = size_t(i) < levels.size() ? levels[size_t(i)] : 0.0f;
        const double f = BandMeterReading::fraction(level);
        // At width 250 the first band stands at 5 - 3 = 2.
        out.emplace_back(width / 25.0 * (i + 0.5) - 3, top + height * (1 - f));
    }
    return out;
}

}  // namespace SpectrumOverlayLaw

}  // namespace quill
