/*
 * Translates channel modes to and from words, and rewrites a pair of float channels in place.
 * apply() locates the first two channels, whether they share an interleaved buffer or sit in
 * separate ones, then hands both positions to eachFrame() with the arithmetic for the mode. Stereo
 * returns before any sample is read.
 */
#include "core/hardware/channel_mode.h"

#include <algorithm>
#include <cstdint>

namespace quill {

std::string_view toWord(ChannelMode mode) {
    switch (mode) {
    case ChannelMode::stereo: return "stereo";
    case ChannelMode::left: return "left";
    case ChannelMode::right: return "right";
    case ChannelMode::mono: return "mono";
    }
    return "stereo";
}

template <> std::optional<ChannelMode> fromWord<ChannelMode>(std::string_view word) {
    // Decoding goes through toWord(), so a new mode decodes only once it is also listed in
    // kAllChannelModes.
    for (ChannelMode mode : kAllChannelModes)
        if (toWord(mode) == word) return mode;
    return std::nullopt;
}

std::string_view title(ChannelMode mode) {
    switch (mode) {
    case ChannelMode::stereo: return "Stereo";
    case ChannelMode::left: return "Left";
    case ChannelMode::right: return "Right";
    case ChannelMode::mono: return "Mono";
    }
    return "Stereo";
}

namespace {

// The stride counts floats, not bytes: 1 for a buffer holding a single channel, 2 for an
// interleaved pair.
struct Position {
    float* data = nullptr;
    uint32_t stride = 1;
    uint32_t frames = 0;
};

template <typename Rewrite>
void eachFrame(const Position& l, const Position& r, uint32_t frames, Rewrite rewrite) noexcept {
    float* left = l.data;
    float* right = r.data;
    if (l.stride == 2 && r.stride == 2 && right == left + 1) {
        // An interleaved pair: a fixed stride the compiler can widen.
        for (uint32_t i = 0; i < frames; ++i) rewrite(left[2 * size_t(i)], left[2 * size_t(i) + 1]);
        return;
    }
    // Indexes are widened to size_t before multiplying so that a large frame count times the
    // stride cannot wrap at 32 bits.
    for (uint32_t i = 0; i < frames; ++i) rewrite(left[size_t(i) * l.stride], right[size_t(i) * r.stride]);
}

}  // namespace

void apply(ChannelMode mode, hal::AudioBufferList& list) noexcept {
    if (mode == ChannelMode::stereo) return;

    // Channel positions across the buffers: a buffer with channels but no data still takes its places.
    Position found[2];
    uint32_t counted = 0;
    for (uint32_t b = 0; b < list.numberBuffers && counted < 2; ++b) {
        const hal::AudioBuffer& buffer = list.buffers[b];
        const uint32_t channels = buffer.numberChannels;
        for (uint32_t c = 0; c < channels && counted < 2; ++c, ++counted) {
            // The loop still advances counted here, so an empty first channel leaves found[0]
            // without data and apply() returns, instead of treating the second and third channels
            // as the pair.
            if (buffer.data == nullptr) continue;
            found[counted].data = static_cast<float*>(buffer.data) + c;
            found[counted].stride = channels;
            // A sample takes 4 bytes, so 4096 bytes of 2 channels hold 4096 / 8 = 512 frames; a
            // partial frame at the end is dropped.
            found[counted].frames = buffer.dataByteSize / (channels * 4u);
        }
    }
    if (found[0].data == nullptr || found[1].data == nullptr) return;
    // Separate buffers may differ in length, and the shorter one bounds the loop for both.
    const uint32_t frames = std::min(found[0].frames, found[1].frames);
    if (frames < 1) return;

    switch (mode) {
    case ChannelMode::left: eachFrame(found[0], found[1], frames, [](float& l, float& r) { r = l; }); break;
    case ChannelMode::right: eachFrame(found[0], found[1], frames, [](float& l, float& r) { l = r; }); break;
    case ChannelMode::mono:
        eachFrame(found[0], found[1], frames, [](float& l, float& r) {
            // The mean is taken before either write, since l and r refer to the samples
            // themselves: 0.8 and 0.4 both become 0.6.
            const float m = (l + r) * 0.5f;
            l = m;
            r = m;
        });
        break;
    case ChannelMode::stereo: break;
    }
}

}  // namespace quill
