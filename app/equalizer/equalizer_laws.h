#pragma once
// The equaliser editor's geometry and rules as plain functions: the response curve's axes and sampling,
// the dB scale beside the faders, the band faders' steps, drags and readouts, and the band meters' scale
// and colours. The widgets draw what these say; the tests read them directly.

#include "app/kit/state/color.h"
#include "app/kit/state/console_metrics.h"
#include "core/equalizer/equalizer_setting.h"

#include <QPointF>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

namespace EQCurve {
// 240 frequencies from 20 Hz to 20 kHz at a constant ratio; made once.
const std::vector<double>& frequencies();
// The rate itself when above 0 (and finite), else 48 kHz.
double drawingRate(double sampleRate);
// min(0.45 x rate, 20 kHz).
double topFrequency(double rate);
// Every table entry strictly below `top`, then `top`.
std::vector<double> curveFrequencies(double top);
double x(double frequency, double width);
// 0 dB in the middle, +-15 dB 8 points from the edges; beyond is drawn at the limit.
double y(double dB, double height);
// The curve's points in a plotting area of that size.
std::vector<QPointF> points(const EqualizerSetting& setting, double sampleRate, double width, double height);
}  // namespace EQCurve

namespace CurveGrid {
inline const std::vector<std::string_view> frequencyLabels = {"100", "1k", "10k"};
inline const std::vector<std::string_view> dbLabels = {"+12", "+6", "0", "-6", "-12"};
double frequency(std::string_view label);
// A label read as a number (0 when it cannot be read).
double value(std::string_view label);
}  // namespace CurveGrid

namespace ResponseCurveText {
// "Bypassed", "Flat", the preset name and " curve", or "Custom curve".
std::string summary(const EqualizerSetting& setting);
}  // namespace ResponseCurveText

namespace DBScaleLaw {
inline const std::vector<std::string_view> labels = {"+12", "+6", "0", "-6", "-12"};
// Where a label's pt(12)-tall frame stands in the column, so its middle is level with a cap at that value.
double offset(std::string_view label, double height, const ConsoleMetrics& metrics);
}  // namespace DBScaleLaw

namespace EQFaderLaw {
inline constexpr float range = 12;
inline constexpr float span = 24;
inline constexpr float finestStep = 0.1f;
double capHeight(const ConsoleMetrics& m);
double valueHeight(const ConsoleMetrics& m);
double trackWidth(const ConsoleMetrics& m);
double capWidth(const ConsoleMetrics& m);
// The finest dB step that moves the cap at least 3 points over the throw (height - cap).
float step(double height, const ConsoleMetrics& m);
// Top edge of the cap for a value (the throw is the track less the cap).
double capTop(float value, double height, const ConsoleMetrics& m);
// The change rule: the candidate snapped to the step within +-12 dB, or none when it equals `current`.
std::optional<float> change(float current, float candidate, float step);
// Up and Down: n steps of the normal step, or of 0.1 dB with Alt when that is finer.
std::optional<float> keyNudge(float current, int steps, bool fine, float normalStep);
// Typed text: a signed dB value within +-12 dB, not snapped; none when it is no finite number.
std::optional<float> typed(std::string_view text);
// "0.0", "+3.5", "-12.0": the readout at that step.
std::string readout(float value, float step);
// "50" -> "50 hertz", "1.6k" -> "1.6 kilohertz".
std::string spoken(std::string_view label);
}  // namespace EQFaderLaw

// One press on an equaliser fader's track, fed with the press's start height, its translation and the
// modifiers of every event.
class EQDrag {
public:
    // The value to write for this event, or none.
    std::optional<float> event(double startY, double dx, double dy, bool optionHeld, bool fineHeld, float value,
                               double height, const ConsoleMetrics& metrics, float step);
    // The press ends: true when it was an Alt-click (never moved 3 points), which resets to 0 dB.
    bool end();
    bool optionPending() const { return optionPress_; }
    std::optional<float> dragStart() const { return dragStart_; }

private:
    std::optional<float> dragStart_;
    bool optionPress_ = false;
    bool started_ = false;
};

struct BandMeterReading {
    float bar = 0;
    float peak = 0;
    bool live = false;
    friend bool operator==(const BandMeterReading&, const BandMeterReading&) = default;
    // A linear level's place on the meters' 60 dB scale, 0...1 (NaN and silence give 0).
    static double fraction(float level);
};

namespace BandMeterBar {
inline constexpr double width = 4;
// green to 0.8, amber to 0.95, red above.
Color colour(double fraction);
// The bar's colour stops, bottom (0) to top (1).
Gradient stops();
// Points lit from the bottom (0 when not live).
double lit(const BandMeterReading& reading, double height);
// How far the peak mark stands above the bottom; none when there is no peak to draw.
std::optional<double> peakRaise(const BandMeterReading& reading, double height);
}  // namespace BandMeterBar

namespace SpectrumOverlayLaw {
// One point per band, 3 points left of each twenty-fifth's centre; missing and silent bands at the bottom.
std::vector<QPointF> points(const std::vector<float>& levels, double width, double top, double height);
}  // namespace SpectrumOverlayLaw

}  // namespace quill
