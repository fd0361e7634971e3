/*
 * Snaps a requested frequency to the fixed corners and converts a crossover to display text and
 * its role to and from a stored word.
 */
#include "core/route/dsp/crossover.h"

#include <cmath>

namespace quill {

float Crossover::nearestCorner(float hz) {
    // Without this test NaN or infinity would win no comparison and leave 60.
    if (!std::isfinite(hz)) return defaultCorner;
    float best = corners[0];
    // The strict comparison keeps the earlier corner: 90 is 10 away from both 80 and 100, and
    // gives 80.
    for (float corner : corners)
        if (std::fabs(corner - hz) < std::fabs(best - hz)) best = corner;
    return best;
}

std::string Crossover::title() const {
    return std::string(role == Role::low ? "Low only below " : "High only above ") + std::to_string(long(hz)) + " Hz";
}

std::string Crossover::chipText() const {
    return std::string(role == Role::low ? "\u2264" : "\u2265") + std::to_string(long(hz));
}

std::string_view toWord(Crossover::Role role) { return role == Crossover::Role::low ? "low" : "high"; }

template <> std::optional<Crossover::Role> fromWord<Crossover::Role>(std::string_view word) {
    for (Crossover::Role role : Crossover::allRoles)
        if (toWord(role) == word) return role;
    return std::nullopt;
}

}  // namespace quill
