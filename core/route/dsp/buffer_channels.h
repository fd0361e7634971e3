#pragma once
// Finding the first two channels of an interleaved buffer list, as the kernels need them.

#include "platform/audioserver/audio_server.h"

#include <algorithm>
#include <cstdint>

namespace quill::dsp {

// Frames in a buffer: its byte size over 4 bytes per sample per channel (a channel count of 0 counts as 1).
inline uint32_t frameCount(const hal::AudioBuffer& buffer) {
    return buffer.dataByteSize / (4u * std::max(buffer.numberChannels, 1u));
}

struct Channel {
    float* data = nullptr;  // the channel's first sample; null when there is no such channel
    uint32_t stride = 1;    // samples from one frame to the next
    float& operator[](uint32_t frame) const { return data[size_t(frame) * stride]; }
    explicit operator bool() const { return data != nullptr; }
};

// Whether two channels are one interleaved stereo buffer: each frame is two adjacent samples.
inline bool interleavedPair(const Channel& a, const Channel& b) {
    return b && a.stride == 2 && b.stride == 2 && b.data == a.data + 1;
}

struct ChannelPair {
    Channel first, second;
    uint32_t frames = 0;  // the smaller frame count of the buffers holding the two channels
};

// Channel positions counted over every buffer; a buffer without data (or without channels) takes its
// places without giving samples. The first position is the first channel; the second position becomes the
// second channel only when the first exists. Used by the limiter, the speaker delay and the peak meter.
ChannelPair positionalPair(const hal::AudioBufferList& list);

// The first two channels among the buffers that have channels and data. Used by the crossover and the
// analysers.
ChannelPair dataPair(const hal::AudioBufferList& list);

}  // namespace quill::dsp
