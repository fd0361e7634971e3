#pragma once
// Rate limiter of the visualiser's beat flashes: at most one flash per 0.55 s, fading over 0.25 s.

#include <limits>

namespace quill {

struct FlashGate {
    static constexpr double minimumGap = 0.55;
    static constexpr double fade = 0.25;

    double pulse = 0;
    bool admitted = false;  // the last update started a flash
    double lastAdmitted = -std::numeric_limits<double>::infinity();

    void update(double dt, double time, bool beat, bool reduceMotion);

    friend bool operator==(const FlashGate&, const FlashGate&) = default;
};

}  // namespace quill
