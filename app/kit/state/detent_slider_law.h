#pragma once
// What a centre-detent slider edits (bass, balance or a custom signed value) and its hand-feel as pure
// rules: the step from the width, the snap to exactly 0 inside the detent zone while dragging, nudges
// that snap to the step only, and typed values that are clamped but not snapped. Non-finite values
// count as the centre.

#include "app/kit/state/console_metrics.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

struct DetentSpec {
    using StepRule = std::function<float(double travelPoints)>;
    using TextRule = std::function<std::string(float value, float step)>;
    using Parser = std::function<std::optional<float>(std::string_view text)>;

    float range = 1;   // the value runs from -range to +range
    float detent = 0;  // least half-width of the centre snap zone
    StepRule step;
    TextRule text;
    TextRule spoken;
    Parser parse;

    // Throws std::invalid_argument unless the range is finite and above 0; a detent that is not a finite
    // number of at least 0 counts as 0.
    DetentSpec(float range, float detent, StepRule step, TextRule text, TextRule spoken, Parser parse);

    static const DetentSpec& bass();     // -12...+12 dB
    static const DetentSpec& balance();  // full left -1 ... full right +1
    // "C", "L 25", "R 100"
    static std::string balanceText(float value);
    // "centre", "left 25 percent"
    static std::string balanceSpoken(float value);
};

struct DetentSliderLaw {
    static double trackHeight(const ConsoleMetrics& m) { return m.pt(16); }
    // Label row, 3 points, track.
    static double height(const ConsoleMetrics& m) { return m.pt(14) + 3 + m.pt(16); }
    // x of the thumb's centre on a track `width` wide.
    static double thumbX(const DetentSpec& rules, float value, double width);
    // The finest step these rules give a slider that wide.
    static float finestStep(const DetentSpec& rules, double width) { return rules.step(width * 100); }
    // The value n steps away, snapped to the step but not pulled into the detent; none when unchanged.
    static std::optional<float> nudged(const DetentSpec& rules, float value, int steps, float step);
    // A typed text's value clamped to the range; none when the text cannot be read.
    static std::optional<float> typed(const DetentSpec& rules, std::string_view text);
    // 0, or none when already at the centre.
    static std::optional<float> reset(float value);
};

// One press on the slider's track, from the first event to release, in the track's own coordinates.
class DetentDrag {
public:
    // The new value, or none while an Alt press has not moved 3 points or when the value is unchanged.
    std::optional<float> change(const DetentSpec& rules, float value, double width, double startX, double dx,
                                double dy, bool optionHeld, bool fineHeld, const ConsoleMetrics& metrics);
    // True when the press was an Alt-click: return to the centre.
    bool end();
    std::optional<float> anchor() const { return dragStart_; }

private:
    std::optional<float> dragStart_;
    bool optionPress_ = false;
    bool started_ = false;
};

}  // namespace quill
