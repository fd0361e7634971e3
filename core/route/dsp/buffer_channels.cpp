/*
 * Locates two channels as pointers with strides into the interleaved data, copying no samples. The
 * two searches part ways on buffers without data: for an empty mono buffer followed by a stereo
 * one, positionalPair finds nothing, while dataPair returns both stereo channels.
 */
#include "core/route/dsp/buffer_channels.h"

namespace quill::dsp {

ChannelPair positionalPair(const hal::AudioBufferList& list) {
    ChannelPair pair;
    uint32_t position = 0;
    for (uint32_t b = 0; b < list.numberBuffers && position < 2; ++b) {
        const hal::AudioBuffer& buffer = list.buffers[b];
        const uint32_t channels = buffer.numberChannels;
        if (buffer.data == nullptr || channels == 0) {
            // The skipped places still count, so an empty stereo buffer ends the search with no
            // pair.
            position += channels;
            continue;
        }
        const uint32_t frames = frameCount(buffer);
        for (uint32_t c = 0; c < channels && position < 2; ++c, ++position) {
            // Channel c starts c samples in and steps by the channel count: the second of two
            // reads samples 1, 3, 5.
            Channel channel{static_cast<float*>(buffer.data) + c, channels};
            if (position == 0) {
                pair.first = channel;
                pair.frames = frames;
            } else if (pair.first) {
                pair.second = channel;
                // The channels may lie in buffers of different lengths; the smaller count keeps
                // both in range.
                pair.frames = std::min(pair.frames, frames);
            }
        }
    }
    if (!pair.first) pair.frames = 0;
    return pair;
}

ChannelPair dataPair(const hal::AudioBufferList& list) {
    ChannelPair pair;
    for (uint32_t b = 0; b < list.numberBuffers; ++b) {
        const hal::AudioBuffer& buffer = list.buffers[b];
        const uint32_t channels = buffer.numberChannels;
        if (buffer.data == nullptr || channels == 0) continue;
        const uint32_t frames = frameCount(buffer);
        for (uint32_t c = 0; c < channels; ++c) {
            Channel channel{static_cast<float*>(buffer.data) + c, channels};
            if (!pair.first) {
                pair.first = channel;
                pair.frames = frames;
            } else {
                pair.second = channel;
                pair.frames = std::min(pair.frames, frames);
                return pair;
            }
        }
    }
    return pair;
}

}  // namespace quill::dsp
