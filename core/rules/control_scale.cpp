/*
 * Turns the length of a control's travel into a step size, then snaps values to that step and
 * prints them with enough digits. Every function is stateless and replaces unusable input with a
 * fixed fallback instead of failing. A caller picks a step with dbStep() or balanceStep() and
 * passes the same step to snap() and, for dB, to dbText().
 */
#include "core/rules/control_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quill::ControlScale {

double factor(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height)) return 1.0;
    const double f = std::min(height / minimumWindow.height, width / minimumWindow.width);
    return std::max(1.0, std::min(f, maximumFactor));
}

// With 240 points over 24 dB there are 10 points per dB: 1 dB moves 10 points, 0.5 dB moves 5, and
// 0.25 dB only 2.5, so the step is 0.5 dB.
float dbStep(double throwPoints, double spanDB) {
    if (!std::isfinite(throwPoints) || throwPoints <= 0 || !std::isfinite(spanDB) || spanDB <= 0) return 1.0f;
    const double pointsPerDB = throwPoints / spanDB;
    float chosen = dbSteps.front();
    // The table runs from coarse to fine, so the last step that passes is the finest; reordering
    // it would change the result.
    for (float step : dbSteps) {
        if (pointsPerDB * static_cast<double>(step) >= pointsPerStep) chosen = step;
    }
    return chosen;
}

float balanceStep(double throwPoints) {
    if (!std::isfinite(throwPoints) || throwPoints <= 0) return balanceSteps.front();
    // Balance spans two units, -1 to 1, so one unit takes half the travel.
    const double pointsPerUnit = throwPoints * 0.5;
    float chosen = balanceSteps.front();
    for (float step : balanceSteps) {
        if (pointsPerUnit * static_cast<double>(step) >= pointsPerStep) chosen = step;
    }
    return chosen;
}

float snap(float value, float step, float range) {
    if (!std::isfinite(value)) return 0.0f;
    float v = std::max(std::min(value, range), -range);
    if (step > 0) v = std::round(step * std::round(v / step) * 1000.0f) / 1000.0f;
    return v;
}

int decimals(float step) {
    if (std::isnan(step)) return 1;
    if (step >= 1.0f) return 0;
    if (step >= 0.5f) return 1;
    if (step >= 0.25f) return 2;
    return 1;
}

int neededDecimals(float value) {
    constexpr float tolerance = 0.005f;
    if (std::fabs(value - std::round(value)) < tolerance) return 0;
    if (std::fabs(10.0f * value - std::round(10.0f * value)) < tolerance) return 1;
    return 2;
}

std::string dbText(float value, float step, std::string_view unit) {
    float v = std::isfinite(value) ? std::round(value * 1000.0f) / 1000.0f : 0.0f;
    // A value off the step's grid still shows its digits: 2.25 at a 1 dB step needs two decimals
    // and reads "+2.25 dB".
    const int digits = std::max(decimals(step), neededDecimals(v));
    const float p = std::pow(10.0f, static_cast<float>(digits));
    // Rounding to the shown digits comes before the sign is chosen, so -0.004 becomes zero and
    // gets no minus.
    v = std::round(v * p) / p;
    // to_chars, not printf: the readout must not follow the user's decimal separator.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v), std::chars_format::fixed, digits).ptr;
    std::string text;
    if (v > 0) text += '+';
    else if (v < 0) text += '-';
    text.append(buffer, end);
    text.append(unit);
    return text;
}

}  // namespace quill::ControlScale
