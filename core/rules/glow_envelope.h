#pragma once
// Level follower and beat detector behind the music glow. The caller passes the time and the step.

namespace quill {

struct GlowEnvelope {
    static constexpr double attackSeconds = 0.05;
    static constexpr double releaseSeconds = 0.3;
    static constexpr double refractorySeconds = 0.25;
    static constexpr float onsetRatio = 1.4f;
    static constexpr float onsetFloor = 0.06f;

    float left = 0;
    float right = 0;
    bool beat = false;  // an onset was found in the last update
    int beatCount = 0;
    float average = 0;       // slow average of the loudness
    float previousLoud = 0;  // loudness of the previous update
    double lastBeat = -1;    // time of the last onset; -1 for none

    void update(float left, float right, double at, double dt);
    void reset() { *this = GlowEnvelope{}; }
    float intensity() const { return left > right ? left : right; }
    // One exponential step toward the target, fast when rising and slow when falling.
    static float follow(float value, float target, double dt);

    friend bool operator==(const GlowEnvelope&, const GlowEnvelope&) = default;
};

}  // namespace quill
