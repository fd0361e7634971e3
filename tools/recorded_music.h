#pragma once
// Loud visuals snapshots recorded from the simulated server's music generator through the routes' own
// visuals analyser: what the visualiser sees while music plays, for snapshots and benchmarks.

#include <vector>

#include "core/route/dsp/analyser.h"
#include "platform/audioserver/signal_source.h"

namespace quill::tools {

// One snapshot every 0.05 s (the meter tick) for the given seconds of music.
inline std::vector<VisualsSnapshot> recordedMusic(double seconds, uint32_t seed = 3) {
    constexpr double rate = 48000;
    constexpr uint32_t block = 480;  // 10 ms
    hal::SourceSpec spec;
    spec.kind = hal::SourceSpec::Kind::music;
    spec.amplitude = 0.8f;
    spec.seed = seed;
    const hal::SourceRenderer music(spec);
    AnalyserKernel kernel(rate);
    std::vector<float> stereo(block * 2);
    hal::AudioBuffer buffer{2, static_cast<uint32_t>(stereo.size() * sizeof(float)), stereo.data()};
    const hal::AudioBufferList list{1, &buffer};
    std::vector<VisualsSnapshot> snapshots;
    const int blocks = static_cast<int>(seconds * rate / block);
    for (int b = 0; b < blocks; ++b) {
        std::fill(stereo.begin(), stereo.end(), 0.0f);
        music.render(b * block / rate, rate, block, 1.0f, stereo.data());
        Analyser::process(kernel, list);
        if (b % 5 == 4) snapshots.push_back(kernel.readSnapshot());
    }
    kernel.deallocate();
    return snapshots;
}

}  // namespace quill::tools
