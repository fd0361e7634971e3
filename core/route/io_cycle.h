#pragma once
// One route's IO cycle: the whole signal chain, in a fixed order, in place on the output buffers. The
// state it captures is fixed when the route starts: addresses of the cells' words and copies of the kernel
// records (which share their blocks with the route's).

#include "core/hardware/channel_mode.h"
#include "core/route/dsp/alignment.h"
#include "core/route/dsp/analyser.h"
#include "core/route/dsp/crossover_kernel.h"
#include "core/route/dsp/dynamics.h"
#include "core/route/dsp/equalizer_kernel.h"
#include "core/route/dsp/loudness.h"
#include "platform/audioserver/audio_server.h"

#include <atomic>
#include <cstdint>

namespace quill {

struct IOCycleState {
    LoudnessKernel loudness;                        // 1
    const std::atomic<float>* loudnessCell = nullptr;
    int firstInput = 0;                             // index of the tap's first buffer in the input list
    const std::atomic<float>* volume = nullptr;     // 2
    const std::atomic<float>* fade = nullptr;
    const std::atomic<float>* duck = nullptr;
    const std::atomic<float>* balance = nullptr;
    std::atomic<uint64_t>* frames = nullptr;        // 3
    std::atomic<float>* inputPeak = nullptr;
    std::atomic<uint32_t>* shape = nullptr;         // the meter's 12 slots
    MixKernel mix;                                  // 3 and 9
    ChannelMode channelMode = ChannelMode::stereo;  // 4
    CrossoverKernel crossover;                      // 5
    AnalyserKernel visuals;                         // 6
    const std::atomic<uint32_t>* visualsGate = nullptr;
    AnalyserKernel spectrum;                        // 7
    const std::atomic<uint32_t>* bandMeterGate = nullptr;  // 7, 8, 12
    EqualizerKernel equalizer;                      // 8
    EqualizerCompareKernel compare;
    DelayKernel delay;                              // 10
    std::atomic<float>* peakLeft = nullptr;         // 11
    std::atomic<float>* peakRight = nullptr;
    AnalyserKernel bandMeter;                       // 12
};

namespace IOCycle {

// One cycle: loudness, steering values, mix, channel mode, crossover, visuals analyser, spectrum
// analyser, equaliser, limiter, speaker delay, output peaks, band meter.
void run(const IOCycleState& state, const hal::AudioBufferList& input, hal::AudioBufferList& output) noexcept;

// The mix stage: clears the outputs, records the buffer shape and tap metering, and copies the tap's
// channels to the output channels with the gain and balance law. Each absent address skips what it would
// record; without a mix kernel the gains take their targets at once (no ramps, no short-cycle shaping).
void mix(const hal::AudioBufferList& input, hal::AudioBufferList& output, float gain, float balance, int firstInput,
         std::atomic<uint64_t>* frames, std::atomic<float>* peak, std::atomic<uint32_t>* shape,
         const MixKernel* smoothing) noexcept;

}  // namespace IOCycle

}  // namespace quill
