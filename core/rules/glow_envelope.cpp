/*
 * Smooths two channel levels for display and flags sudden rises in loudness as beats. Beat
 * detection uses the cleaned inputs, not the smoothed levels, whose attack would blunt an onset.
 */
#include "core/rules/glow_envelope.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

float cleanLevel(float x) {
    return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
}

}  // namespace

float GlowEnvelope::follow(float value, float target, double dt) {
    const double tau = target > value ? attackSeconds : releaseSeconds;
    return static_cast<float>(value + (target - value) * (1.0 - std::exp(-dt / tau)));
}

void GlowEnvelope::update(float leftIn, float rightIn, double at, double dt) {
    const double h = (std::isfinite(dt) && dt > 0) ? std::min(dt, 0.5) : 0.05;
    const float targetLeft = cleanLevel(leftIn);
    const float targetRight = cleanLevel(rightIn);
    left = follow(left, targetLeft, h);
    right = follow(right, targetRight, h);

    const float loud = std::max(targetLeft, targetRight);
    const bool refractoryOver = lastBeat < 0 || at - lastBeat >= refractorySeconds;
    // With an average and previous loudness of 0.2 the threshold is 0.2 * 1.4 + 0.06 = 0.34, so
    // 0.35 is a beat.
    if (loud > average * onsetRatio + onsetFloor && loud > previousLoud + 0.04f && refractoryOver) {
        beat = true;
        ++beatCount;
        lastBeat = at;
    } else {
        beat = false;
    }
    // Updated after the test, so an onset is measured against what came before it.
    average += (loud - average) * static_cast<float>(std::min(h / 1.5, 1.0));
    previousLoud = loud;
}

}  // namespace quill
