#pragma once
// The real-time equaliser: one kernel per slot slews its gains towards the cell's values and runs the
// 25 bands and the bass shelf; the compare kernel decides per cycle which slots run and fades between
// them.

#include "core/route/dsp/cpu_features.h"
#include "core/route/dsp/equalizer_pair.h"
#include "platform/audioserver/audio_server.h"

#include <atomic>

namespace quill {

// A record of blocks: copies share them. Default-made, it is absent.
struct EqualizerKernel {
    const std::atomic<float>* source = nullptr;  // the cell's 28 target values (the cell owns them)
    float* seen = nullptr;                       // 28 values being played (after slewing)
    double* coefficients = nullptr;              // 26 x (b0, b1, b2, a1, a2): the bands, then the shelf
    double* state = nullptr;                     // channels x 26 x (z1, z2), channel-major
    double* preamp = nullptr;                    // linear preamp
    int channels = 0;                            // 1 ... 64
    double sampleRate = 48000;
    dsp::WidePath path = dsp::widestPath();      // registers the stereo sections run on

    EqualizerKernel() = default;
    EqualizerKernel(const EqualizerCell& cell, int channels, double sampleRate);

    bool exists() const { return seen != nullptr; }
    // Zeroes both delay words of sections [first, first + count) in every channel.
    void clearState(int first, int count) const noexcept;
    // All delay words zeroed and every played value unknown: the next cycle takes the targets at once.
    void coldStart() const noexcept;
    void deallocate();
};

// A record of blocks: copies share them. Default-made, it is absent.
struct EqualizerCompareKernel {
    static constexpr double rampSeconds = 0.02;
    static constexpr double warmUpSeconds = 0.15;
    static constexpr int scratchFrames = 8192;

    EqualizerKernel b;                           // slot B (the route's own kernel plays slot A)
    const std::atomic<float>* selector = nullptr;  // the pair's selector
    double* state = nullptr;  // mix position (0 = A, 1 = B), frames A has run, frames B has run
    float* scratch = nullptr; // slot B's copy of the signal while both run: 8192 stereo frames
    int capacity = scratchFrames;
    int rampFrames = 1;
    int warmUpFrames = 0;

    EqualizerCompareKernel() = default;
    EqualizerCompareKernel(const EqualizerPair& pair, int channels, double sampleRate);

    bool exists() const { return state != nullptr; }
    void deallocate();
};

namespace Equalizer {
// One slot's cycle, in place on the first `kernel.channels` channels of the list.
void process(const EqualizerKernel& kernel, hal::AudioBufferList& output) noexcept;
// The compare kernel's cycle: slot A alone, slot B alone, or both with a fade between them.
void processCompare(const EqualizerKernel& a, const EqualizerCompareKernel& compare, bool keepBothWarm,
                    hal::AudioBufferList& output) noexcept;
}  // namespace Equalizer

}  // namespace quill
