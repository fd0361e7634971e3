#pragma once
// Interleaved float buffers and the buffer list that views them, for kernel tests.

#include "core/route/dsp/cpu_features.h"
#include "platform/audioserver/audio_server.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <numbers>
#include <utility>
#include <vector>

namespace quill::testing {

struct Buffers {
    std::vector<std::vector<float>> samples;
    std::vector<hal::AudioBuffer> buffers;
    std::vector<char> present;
    hal::AudioBufferList list{};

    Buffers() { rebuild(); }
    // One entry per buffer: channel count and frames; frames < 0 gives a buffer without data.
    explicit Buffers(const std::vector<std::pair<uint32_t, int>>& shapes) {
        for (auto [channels, frames] : shapes) add(channels, frames);
    }
    Buffers(const Buffers& other) : samples(other.samples), buffers(other.buffers), present(other.present) { rebuild(); }
    Buffers& operator=(const Buffers& other) {
        samples = other.samples;
        buffers = other.buffers;
        present = other.present;
        rebuild();
        return *this;
    }

    void add(uint32_t channels, int frames) {
        // One spare sample keeps the data pointer real for a buffer of no frames.
        samples.emplace_back(frames >= 0 ? size_t(frames) * std::max(channels, 1u) + 1 : 0, 0.f);
        present.push_back(frames >= 0);
        hal::AudioBuffer b;
        b.numberChannels = channels;
        b.dataByteSize = frames >= 0 ? uint32_t(size_t(frames) * std::max(channels, 1u) * 4) : 0;
        buffers.push_back(b);
        rebuild();
    }
    void rebuild() {
        for (size_t i = 0; i < buffers.size(); ++i)
            buffers[i].data = present[i] ? samples[i].data() : nullptr;
        list.numberBuffers = uint32_t(buffers.size());
        list.buffers = buffers.data();
    }
    uint32_t frames(size_t b) const { return buffers[b].dataByteSize / (4 * std::max(buffers[b].numberChannels, 1u)); }
    float& at(size_t b, uint32_t channel, uint32_t frame) {
        return samples[b][channel + size_t(frame) * std::max(buffers[b].numberChannels, 1u)];
    }
    std::vector<float> channel(size_t b, uint32_t c) {
        std::vector<float> out;
        for (uint32_t f = 0; f < frames(b); ++f) out.push_back(at(b, c, f));
        return out;
    }
    template <typename F> void fill(size_t b, uint32_t c, F value) {
        for (uint32_t f = 0; f < frames(b); ++f) at(b, c, f) = value(f);
    }
};

inline auto sine(double hz, double amplitude, double rate, double phase = 0) {
    return [=](uint32_t f) { return float(amplitude * std::sin(2 * std::numbers::pi * hz * f / rate + phase)); };
}

// The largest magnitude of a channel over frames [from, to).
inline float peakOf(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0;
    for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// Every register path of the kernels, for tests parameterised over them.
inline const auto allPaths =
    ::testing::Values(dsp::WidePath::baseline, dsp::WidePath::avx, dsp::WidePath::avx512);
inline std::string pathName(const ::testing::TestParamInfo<dsp::WidePath>& info) {
    return info.param == dsp::WidePath::baseline ? "Baseline" : info.param == dsp::WidePath::avx ? "Avx" : "Avx512";
}
#define SKIP_UNLESS_OFFERED(path)                                                                        \
    if (!quill::dsp::offers(path))                                                                       \
    GTEST_SKIP() << "this processor has no " << quill::dsp::describe(path) << " registers: that path is not tested here"

// Equal bits, except that any not-a-number equals any other (which one an operation gives back is not
// fixed by the arithmetic).
inline bool sameBits(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
inline bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace quill::testing
