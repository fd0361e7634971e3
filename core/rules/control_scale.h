#pragma once
// Step sizes and readouts of dB and balance controls, chosen from the length of a control's travel,
// so that a control's keyboard steps, drag snapping and readout always agree. Also the console's
// window-size scale factor. Pure; any thread.

#include <array>
#include <string>
#include <string_view>

namespace quill::ControlScale {

inline constexpr std::array<float, 4> dbSteps{1.0f, 0.5f, 0.25f, 0.1f};  // coarse to fine
inline constexpr std::array<float, 3> balanceSteps{0.05f, 0.02f, 0.01f};  // balance runs -1...1
inline constexpr double pointsPerStep = 3.0;  // least travel one step must move the control
struct WindowSize {
    double width;
    double height;
};
inline constexpr WindowSize minimumWindow{940.0, 900.0};
inline constexpr double maximumFactor = 1.9;

// min(height / 900, width / 940), within 1...1.9; 1 for a non-finite size.
double factor(double width, double height);
// The finest step that still moves the control by at least 3 points; 1 dB otherwise.
float dbStep(double throwPoints, double spanDB);
float balanceStep(double throwPoints);
// Clamped to -range...range and rounded to the step on the thousandths grid; NaN and infinity give 0.
float snap(float value, float step, float range);
int decimals(float step);
int neededDecimals(float value);
// Signed readout such as "+3.0 dB"; zero never carries a sign.
std::string dbText(float value, float step, std::string_view unit = " dB");

}  // namespace quill::ControlScale
