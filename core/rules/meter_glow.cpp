/*
 * Tracks one meter's glow from successive peaks and words a level for speech. A hot reading
 * restarts the fade, and later readings dim it by the time since then.
 */
#include "core/rules/meter_glow.h"

#include <cmath>

namespace quill {

void MeterGlow::update(float level, double at, float thresholdDB) {
    if (!std::isfinite(level) || level < 0) level = 0;
    float db = level > 0 ? 20.0f * std::log10(level) : -INFINITY;
    hot = level > 0 && db >= thresholdDB;
    if (level >= clipLevel) clipped = true;
    if (hot) {
        intensity = 1;
        lastHot = at;
        return;
    }
    if (!lastHot) {
        intensity = 0;
        return;
    }
    double elapsed = at - *lastHot;
    // A clock that stands still or runs backwards keeps the glow full.
    if (elapsed <= 0) {
        intensity = 1;
    } else if (elapsed >= holdSeconds) {
        intensity = 0;
        lastHot.reset();
    } else {
        // The fade is linear: 0.1 s after the last hot reading it is at 0.75.
        intensity = static_cast<float>(1.0 - elapsed / holdSeconds);
    }
}

std::string MeterGlow::spoken(float level) {
    // Written as a negation so that NaN also counts as silent.
    if (!(level > 0)) return "silent";
    double db = 20.0 * std::log10(static_cast<double>(level));
    long rounded = std::lround(db);
    std::string text = std::to_string(rounded) + " decibels";
    if (db >= -3.0) text += ", in the red";
    return text;
}

}  // namespace quill
