/*
 * Computes strip peaks from strip number and time alone, so equal arguments give equal frames.
 * peaks() skips the silent strips and files the others' channels() under key().
 */
#include "core/state/synthetic_meters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace quill::SyntheticMeters {

std::string key(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", std::max(n, 0));
    return std::string("perf.quillotone.strip") + digits;
}

bool isSilent(int n) { return n >= 0 && n % 4 == 3; }

MasterLevel::Channels channels(int n, double t) {
    double b = 0.61 * n;
    // Swings between -30 and -6 dB.
    double base = (0.5 * std::sin(0.9 * t + b) + 0.5) * 24.0 - 30.0;
    double pulse = std::pow(0.5 * std::sin(4.0 * std::numbers::pi * t + 3.0 * b) + 0.5, 4.0);
    double level = base + 5.0 * pulse;
    if (n % 8 == 0) level += 2.5 * pulse;
    // Strips divisible by 8 could otherwise reach -6 + 5 + 2.5 = 1.5 dB, above full scale.
    level = std::min(level, -0.1);
    double g = std::pow(10.0, level / 20.0);
    // The right channel moves between 0.7 and 1.0 times the left.
    return MasterLevel::Channels{static_cast<float>(g), static_cast<float>(g * (0.15 * std::sin(1.7 * t + b) + 0.85))};
}

StripPeaks peaks(int count, double t) {
    StripPeaks out;
    for (int n = 0; n < count; ++n) {
        if (!isSilent(n)) out.emplace(key(n), channels(n, t));
    }
    return out;
}

}  // namespace quill::SyntheticMeters
