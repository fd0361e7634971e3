/*
 * Converts between fader position, gain and dB, and turns pointer events on the track into moves.
 * FaderDrag::change() yields an unclamped position from the cap's geometry;
 * LongFaderLaw::dragged() takes a position through gain() and snapGain() to a gain on the dB step,
 * or to nothing when the change is too small. Snapping, nudging and the texts treat gains up to
 * 0.001, which is -60 dB, as silence. A press has to be closed with end() before the next one
 * starts.
 */
#include "app/kit/state/fader_law.h"

#include "app/kit/state/fine_adjust.h"
#include "core/rules/control_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quill {

namespace {

constexpr double silence = 0.001;
const double topGain = std::pow(10.0, 12.0 / 20.0);

// Both ends are exact: +12 dB and above give the same topGain that gain() returns at the top, and
// -60 dB and below give a true 0 instead of 0.001.
double dbToGain(float d) {
    if (d >= 12) return topGain;
    if (d <= -60) return 0;
    return std::pow(10.0, double(d) / 20.0);
}

}  // namespace

double LongFaderLaw::gain(double p) {
    if (!std::isfinite(p) || p < 0) return 0;
    if (p <= unity) {
        double r = p / unity;
        return r * r;
    }
    // Position 0.875 is half of the last quarter: 0.125 * 4 * 12 = 6 dB, a gain of about 1.995.
    // Below unity, 0.375 gives 0.5 squared, 0.25.
    if (p < 1) return std::pow(10.0, (p - unity) * 4 * boostDB / 20);
    return topGain;
}

double LongFaderLaw::position(double g) {
    if (!std::isfinite(g) || g <= 0) return 0;
    if (g <= 1) return unity * std::sqrt(g);
    // Inverse of the boost part of gain(); the min holds gains above +12 dB at position 1.
    return unity + std::min(20 * std::log10(g), boostDB) * 0.25 / boostDB;
}

double LongFaderLaw::snapGain(double g, float step) {
    if (!std::isfinite(g) || g <= silence) return 0;
    // The +12 dB top is not part of this call; dbToGain() applies it afterwards.
    float d = ControlScale::snap(float(20 * std::log10(g)), step, 60);
    return dbToGain(d);
}

float LongFaderLaw::step(double height, const ConsoleMetrics& metrics) {
    return ControlScale::dbStep(FaderTrackLaw::capTravel(height, metrics), spanDB);
}

float LongFaderLaw::finestStep() { return ControlScale::dbSteps.back(); }

double LongFaderLaw::width(const ConsoleMetrics& m) { return m.pt(30) + 2 + m.pt(28); }

std::optional<double> LongFaderLaw::nudged(double g, int n, float s) {
    if (n == 0) return std::nullopt;
    const bool audible = std::isfinite(g) && g > silence;
    // Silence has no finite dB value, so a starting point is made up. Going up it lies one step
    // under -20 dB: with a step of 1, one nudge gives -20 and three give -18. Going down it is the
    // floor, which stays silent.
    const double current = audible ? 20 * std::log10(g) : (n > 0 ? -20.0 - s : -60.0);
    const float d = ControlScale::snap(float(s * n + current), s, 60);
    const double next = dbToGain(d);
    const double now = std::isfinite(g) ? g : 0;
    // A non-finite gain is replaced even when the result is 0, where the difference alone would
    // show no change.
    if (std::fabs(next - now) > changeEpsilon || !std::isfinite(g)) return next;
    return std::nullopt;
}

std::optional<double> LongFaderLaw::dragged(double currentGain, double p, float s) {
    const double next = snapGain(gain(p), s);
    if (!std::isfinite(currentGain) || std::fabs(next - currentGain) > changeEpsilon) return next;
    return std::nullopt;
}

std::optional<double> LongFaderLaw::reset(double currentGain) {
    if (!std::isfinite(currentGain) || std::fabs(1 - currentGain) > changeEpsilon) return 1.0;
    return std::nullopt;
}

const std::vector<FaderMark>& FaderScaleLaw::marks() {
    static const std::vector<FaderMark> list{
        {"+12", 3.98}, {"+6", 1.995}, {"0", 1.0}, {"-6", 0.501}, {"-12", 0.251}, {"-20", 0.1}, {"-\u221E", 0.0},
    };
    return list;
}

std::string FaderScaleLaw::readout(double g, float step) {
    if (!std::isfinite(g) || g <= silence) return "-\u221E dB";
    return ControlScale::dbText(float(20 * std::log10(g)), step, " dB");
}

std::string FaderScaleLaw::dbText(double g) {
    if (!std::isfinite(g) || g <= silence) return "minus infinity decibels";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f decibels", 20 * std::log10(g));
    return buffer;
}

double FaderTrackLaw::capTravel(double height, const ConsoleMetrics& m) {
    return std::max(height - m.pt(14), 0.0);
}

double FaderTrackLaw::capTop(double position, double height, const ConsoleMetrics& m) {
    const double p = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0;
    // Position 1 puts the cap at the top edge, y = 0; with a travel of 200, position 0.75 puts it
    // at 50.
    return capTravel(height, m) * (1 - p);
}

std::optional<FaderDrag::Move> FaderDrag::change(double startY, double dx, double dy, bool optionHeld,
                                                 bool fineHeld, double trackPosition, double height,
                                                 const ConsoleMetrics& metrics) {
    if (!started_ || (dx == 0 && dy == 0)) {
        if (!started_) optionPress_ = optionHeld;
        started_ = true;
    }
    if (optionPress_) {
        if (FineAdjust::distance(dx, dy) < FineAdjust::clickSlop) return std::nullopt;
        optionPress_ = false;
    }
    const double travel = FaderTrackLaw::capTravel(height, metrics);
    const double capHeight = metrics.pt(14);
    const double p = std::isfinite(trackPosition) ? trackPosition : 0;
    const double capTop = travel * (1 - p);
    // Tested on each event past the Alt wait until it succeeds, so a press beside the cap can
    // become a grab once the cap has moved under the start point.
    if (!grabbedAt_ && startY >= capTop && startY <= capTop + capHeight) grabbedAt_ = p;
    // Keeps the divisions below valid on a track no taller than its cap, where the travel is 0.
    const double t = std::max(travel, 1.0);
    // y grows downwards and position upwards, hence the minus: with a travel of 200, moving up 20
    // points adds 0.1, or 0.025 when fine.
    if (grabbedAt_) return Move{*grabbedAt_ - dy / (t * (fineHeld ? FineAdjust::dragDivisor : 1.0)), fineHeld};
    // Without a grab the cap's centre follows the pointer. Fine mode does not slow this case; it
    // is only passed on.
    return Move{1 - ((startY + dy) - capHeight / 2) / t, fineHeld};
}

bool FaderDrag::end() {
    const bool optionClick = started_ && optionPress_;
    optionPress_ = false;
    grabbedAt_.reset();
    started_ = false;
    return optionClick;
}

}  // namespace quill
