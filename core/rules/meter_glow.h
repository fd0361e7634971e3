#pragma once
// The red-zone state of one meter: hot from -3 dB, a glow that fades over 0.4 s after the last hot
// reading, and a clip latch that stays lit until it is cleared.

#include <optional>
#include <string>

namespace quill {

struct MeterGlow {
    static constexpr float redZoneDB = -3.0f;
    // The route limiter's default ceiling (about -0.35 dBFS).
    static constexpr float clipLevel = 0.96f;
    static constexpr double holdSeconds = 0.4;

    float intensity = 0;           // 0...1, strength of the glow now
    bool hot = false;              // the last update was in the red zone
    bool clipped = false;          // latched until clearClip()
    std::optional<double> lastHot; // time of the last hot update, none once faded

    // `level` is a linear peak; a level that is not finite or is negative counts as 0.
    void update(float level, double at, float thresholdDB = redZoneDB);
    void clearClip() { clipped = false; }
    // The glow without its fade (for reduced motion).
    float steadyIntensity() const { return intensity > 0 ? 1.0f : 0.0f; }

    // Spoken form of a linear level: "silent", or "-6 decibels", with ", in the red" from -3 dB up.
    static std::string spoken(float level);

    bool operator==(const MeterGlow&) const = default;
};

}  // namespace quill
