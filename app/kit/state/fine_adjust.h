#pragma once
// Fine dragging: Shift or Alt (the Mac's Option) makes a drag move a quarter as far; an Alt press that
// moves less than 3 points is a click, which resets a control. Modifiers come from the event handled.

#include <Qt>
#include <cmath>

namespace quill::FineAdjust {

inline constexpr double dragDivisor = 4.0;
inline constexpr double clickSlop = 3.0;

inline bool isHeld(Qt::KeyboardModifiers m) { return m.testFlag(Qt::ShiftModifier) || m.testFlag(Qt::AltModifier); }
inline bool optionHeld(Qt::KeyboardModifiers m) { return m.testFlag(Qt::AltModifier); }
inline double distance(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

}  // namespace quill::FineAdjust
