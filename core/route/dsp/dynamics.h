#pragma once
// Gain ramps, short-cycle shaping and the true-peak limiter of a route's IO cycle. The state lives in one
// MixKernel per route; the rules are functions of the Dynamics namespace, run on the IO thread.

#include "core/route/dsp/cpu_features.h"
#include "platform/audioserver/audio_server.h"

#include <atomic>
#include <cstdint>

namespace quill {

// A record of blocks: copies share them. Default-made, it is absent (no blocks).
struct MixKernel {
    static constexpr int gainSlots = 6;  // current L, R; step L, R; target L, R
    static constexpr int envelopeHeader = 9;
    static constexpr int holdBlocks = 4;
    static constexpr int flagSlots = 2;  // faded out, after short
    static constexpr double rampSeconds = 0.02;
    static constexpr double holdSeconds = 0.02;
    static constexpr double releaseSeconds = 0.1;
    static constexpr float defaultCeiling = 0.96f;
    static constexpr int defaultLookAhead = 12;
    static constexpr int underrunRamp = 32;

    double* gains = nullptr;
    float* envelope = nullptr;  // envelopeHeader + 4 x lookAhead ring + 6 x lookAhead tables
    int lookAhead = defaultLookAhead;
    int holdFrames = 0;
    uint32_t* flags = nullptr;
    int rampFrames = 0;
    float release = 0;
    float ceiling = defaultCeiling;
    double sampleRate = 48000;
    dsp::WidePath path = dsp::widestPath();  // registers the interpolation runs on

    MixKernel() = default;
    // 20 ms ramps, four 5 ms hold blocks, 0.1 s release, ceiling 0.96, 12 frames of look-ahead.
    explicit MixKernel(double sampleRate);
    MixKernel(double sampleRate, int rampFrames, float release, float ceiling, int holdFrames, int lookAhead);

    bool exists() const { return gains != nullptr; }
    int envelopeSize() const { return envelopeHeader + 10 * lookAhead; }
    // Main thread: the last cycle found the route silent.
    bool isFadedOut() const;
    void deallocate();
};

namespace Dynamics {

inline constexpr float heavyLimitRatio = 1.4125f;  // about +3 dB over the ceiling

double rampStep(double from, double to, int frames);
// The step for this cycle: a ramp in progress keeps its slope; a new target starts a fresh 20 ms ramp.
double plan(const MixKernel& kernel, int channel, double current, double target) noexcept;
// Once per frame, before the frame is scaled.
inline void advance(double& current, double step, double target) noexcept {
    if (current == target) return;
    current += step;
    if ((step >= 0 && current >= target) || (step <= 0 && current <= target)) current = target;
}
inline double settled(double current, double target) noexcept {
    return (current - target < 1e-6 && target - current < 1e-6) ? target : current;
}
// The last min(got, 32) frames of a short cycle fall to 0; the first 32 after one rise from 1/32.
float underrunGain(uint32_t frame, uint32_t got, uint32_t wanted, bool afterShort) noexcept;

// The true-peak limiter on the first two output channels: 12 frames of look-ahead, 4x interpolation.
// `heavy` (a counter, may be null) rises by 1 when the envelope went more than +3 dB over the ceiling.
// The stored envelope and hold peaks are the rule's wherever they are over the ceiling; under it they may be
// lower (down to 0), since no output and no count depends on them there.
void limit(const MixKernel& kernel, hal::AudioBufferList& output, std::atomic<uint32_t>* heavy) noexcept;

// Raises the peak words to the largest magnitudes of the first two output channels (left = right with
// one channel).
void scanPeaks(const hal::AudioBufferList& output, std::atomic<float>* left, std::atomic<float>* right) noexcept;

}  // namespace Dynamics

}  // namespace quill
