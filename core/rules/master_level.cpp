/*
 * Combines stereo levels by summing their squares per side; an empty list gives silence.
 */
#include "core/rules/master_level.h"

#include <cmath>

namespace quill::MasterLevel {

namespace {
double clean(float v) {
    if (!std::isfinite(v)) return 0;
    return std::clamp(static_cast<double>(v), 0.0, 1.0);
}
}  // namespace

Channels combine(const std::vector<Channels>& levels) {
    double left = 0;
    double right = 0;
    for (const Channels& c : levels) {
        left += clean(c.left) * clean(c.left);
        right += clean(c.right) * clean(c.right);
    }
    // Levels of 0.3 and 0.4 give sqrt(0.09 + 0.16) = 0.5, and louder sums stop at 1.
    return Channels{static_cast<float>(std::min(std::sqrt(left), 1.0)),
                    static_cast<float>(std::min(std::sqrt(right), 1.0))};
}

}  // namespace quill::MasterLevel
