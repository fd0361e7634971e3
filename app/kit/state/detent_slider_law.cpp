/*
 * Turns presses, nudges and typed text on a centre-detent slider into new values, with a
 * DetentSpec supplying range, step, texts and parser. DetentDrag holds the state of one press:
 * change() for each event, then end() at release. An empty result means there is nothing to set.
 * Non-finite values are read as 0, but the result is compared with the raw value, so a NaN is
 * always replaced.
 */
#include "app/kit/state/detent_slider_law.h"

#include "app/kit/state/fine_adjust.h"
#include "core/rules/control_scale.h"
#include "core/state/value_entry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quill {

namespace {

float finiteOrCentre(float v) { return std::isfinite(v) ? v : 0.0f; }

int percent(float v) { return int(std::round(std::fabs(double(finiteOrCentre(v))) * 100)); }

}  // namespace

DetentSpec::DetentSpec(float range_, float detent_, StepRule step_, TextRule text_, TextRule spoken_, Parser parse_)
    : range(range_), detent(std::isfinite(detent_) && detent_ > 0 ? detent_ : 0), step(std::move(step_)),
      text(std::move(text_)), spoken(std::move(spoken_)), parse(std::move(parse_)) {
    // The checks read the members, not the parameters, because the four rules have already been
    // moved out of their parameters.
    if (!std::isfinite(range) || range <= 0) throw std::invalid_argument("a detent range must be finite and above 0");
    if (!step || !text || !spoken || !parse) throw std::invalid_argument("a detent slider needs all four rules");
}

const DetentSpec& DetentSpec::bass() {
    static const DetentSpec rules(
        12.0f, 0.3f, [](double points) { return ControlScale::dbStep(points, 24); },
        [](float v, float s) { return ControlScale::dbText(v, s, " dB"); },
        [](float v, float s) { return ControlScale::dbText(v, s, " decibels"); },
        [](std::string_view t) { return ValueEntry::signedDB(t, 12); });
    return rules;
}

const DetentSpec& DetentSpec::balance() {
    static const DetentSpec rules(
        1.0f, 0.03f, [](double points) { return ControlScale::balanceStep(points); },
        [](float v, float) { return balanceText(v); }, [](float v, float) { return balanceSpoken(v); },
        [](std::string_view t) { return ValueEntry::balance(t); });
    return rules;
}

std::string DetentSpec::balanceText(float v) {
    int p = percent(v);
    // Tested after rounding, so -0.004 gives "C" and not "L 0"; -0.25 gives "L 25".
    if (p == 0) return "C";
    return (v < 0 ? "L " : "R ") + std::to_string(p);
}

std::string DetentSpec::balanceSpoken(float v) {
    int p = percent(v);
    if (p == 0) return "centre";
    return (v < 0 ? "left " : "right ") + std::to_string(p) + " percent";
}

double DetentSliderLaw::thumbX(const DetentSpec& rules, float value, double width) {
    const double v = std::clamp(double(finiteOrCentre(value)), -double(rules.range), double(rules.range));
    // For a range of 12 and a width of 200, the value -6 sits at 200 * (12 - 6) / 24 = 50.
    return width * (rules.range + v) / (2 * rules.range);
}

std::optional<float> DetentSliderLaw::nudged(const DetentSpec& rules, float value, int n, float step) {
    if (n == 0) return std::nullopt;
    const float current = finiteOrCentre(value);
    const float next = ControlScale::snap(step * float(n) + current, step, rules.range);
    if (next != value) return next;
    return std::nullopt;
}

std::optional<float> DetentSliderLaw::typed(const DetentSpec& rules, std::string_view text) {
    auto parsed = rules.parse(text);
    if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
    return std::clamp(*parsed, -rules.range, rules.range);
}

std::optional<float> DetentSliderLaw::reset(float value) {
    if (value != 0.0f) return 0.0f;  // NaN too
    return std::nullopt;
}

std::optional<float> DetentDrag::change(const DetentSpec& rules, float value, double width, double startX, double dx,
                                        double dy, bool optionHeld, bool fineHeld, const ConsoleMetrics& metrics) {
    const bool first = !started_;
    if (first) {
        optionPress_ = optionHeld;
        dragStart_.reset();
        started_ = true;
    }
    // An Alt press stays a possible click until it has moved 3 points. From then on it is an
    // ordinary drag, and the whole translation counts, those first points included.
    if (optionPress_) {
        if (FineAdjust::distance(dx, dy) < FineAdjust::clickSlop) return std::nullopt;
        optionPress_ = false;
    }
    const float current = finiteOrCentre(value);
    const double w = std::max(width, 1.0);
    // The anchor is taken on the first event that gets this far, and again from the current value
    // whenever the translation is exactly zero.
    if (!dragStart_ || (dx == 0 && dy == 0)) {
        const double thumb = w * (rules.range + current) / (2 * rules.range);
        // A press near the thumb keeps the value, so grabbing it off centre causes no jump.
        // Farther away the value under the pointer becomes the anchor: range 12, width 240 and a
        // press at 180 give 12 * 2 * 0.75 - 12 = 6.
        if (std::fabs(startX - thumb) <= metrics.pt(10)) {
            dragStart_ = current;
        } else {
            dragStart_ = float(rules.range * (2 * std::clamp(startX / w, 0.0, 1.0)) - rules.range);
        }
    }
    // Measured from the anchor, not from the last event, so rounding does not add up. Range 12 and
    // width 240 turn 24 points into 2.4, or 0.6 when fine.
    const double delta = rules.range * 2 * dx / (w * (fineHeld ? FineAdjust::dragDivisor : 1.0));
    const float step = fineHeld ? rules.step(w * 100) : rules.step(width);
    // The zone is wider than one step even where the detent is small: a step of 0.5 gives 0.6, so
    // a move to 0.55 lands on 0.
    const float zone = std::max(rules.detent, step * 1.2f);
    const float moved = float(*dragStart_ + delta);
    const float next = std::fabs(moved) < zone ? 0.0f : ControlScale::snap(moved, step, rules.range);
    if (next != value) return next;
    return std::nullopt;
}

bool DetentDrag::end() {
    // Read before the flags are cleared. Without the clearing, the next press would not count as a
    // first event and its Alt key would be missed.
    const bool optionClick = started_ && optionPress_;
    optionPress_ = false;
    dragStart_.reset();
    started_ = false;
    return optionClick;
}

}  // namespace quill
