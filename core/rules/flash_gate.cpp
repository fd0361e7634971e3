/*
 * Fades the running pulse by the elapsed time, then lets a beat restart it at 1 once minimumGap
 * has passed since the last admitted one.
 */
#include "core/rules/flash_gate.h"

#include <cmath>

namespace quill {

void FlashGate::update(double dt, double time, bool beat, bool reduceMotion) {
    if (std::isfinite(dt) && dt > 0) pulse *= std::exp(-dt / fade);
    admitted = false;
    if (reduceMotion) {
        pulse = 0;
        return;
    }
    if (beat && std::isfinite(time) && time - lastAdmitted >= minimumGap) {
        lastAdmitted = time;
        admitted = true;
        pulse = 1;
    }
}

}  // namespace quill
