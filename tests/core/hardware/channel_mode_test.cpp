/*
 * Checks the rewriting of the first two channels of an audio buffer list for stereo, left, right
 * and mono. A test builds a list through the Buffers helper, applies a mode in place, and compares
 * the samples. The two channels may be interleaved in one buffer or split over two, and a list
 * that does not hold both must come out unchanged.
 */
#include "core/hardware/channel_mode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace quill;

namespace {

// Owns interleaved buffers and the list that views them.
struct Buffers {
    std::vector<std::vector<float>> samples;
    std::vector<hal::AudioBuffer> buffers;
    hal::AudioBufferList list;

    // One entry per buffer: channel count and frames (frames < 0 gives a buffer without data).
    explicit Buffers(std::vector<std::pair<uint32_t, int>> shapes) {
        // Sized once before the loop, because each buffer keeps a raw pointer into its sample
        // vector.
        samples.resize(shapes.size());
        for (size_t b = 0; b < shapes.size(); ++b) {
            auto [channels, frames] = shapes[b];
            hal::AudioBuffer buffer;
            buffer.numberChannels = channels;
            if (frames >= 0) {
                // Zero fill means that a test needs to write only the channel it cares about.
                samples[b].assign(size_t(frames) * std::max(channels, 1u), 0.f);
                buffer.dataByteSize = uint32_t(samples[b].size() * 4);
                buffer.data = samples[b].data();
            }
            buffers.push_back(buffer);
        }
        list.numberBuffers = uint32_t(buffers.size());
        // Taken after the loop, since push_back may move the buffers while the vector grows. A
        // copy of this struct would still have its list pointing at the original's buffers, so it
        // should be used in place.
        list.buffers = buffers.data();
    }
    float& at(size_t b, uint32_t channel, uint32_t frame) {
        // Interleaved index: in a two-channel buffer, channel 1 of frame 3 is sample 1 + 3 * 2 =
        // 7.
        return samples[b][channel + size_t(frame) * buffers[b].numberChannels];
    }
};

}  // namespace

TEST(ChannelMode, WordsTitlesAndDecoding) {
    const std::vector<std::pair<ChannelMode, std::pair<const char*, const char*>>> table = {
        {ChannelMode::stereo, {"stereo", "Stereo"}},
        {ChannelMode::left, {"left", "Left"}},
        {ChannelMode::right, {"right", "Right"}},
        {ChannelMode::mono, {"mono", "Mono"}},
    };
    for (auto [mode, texts] : table) {
        EXPECT_EQ(toWord(mode), texts.first);
        EXPECT_EQ(title(mode), texts.second);
        EXPECT_EQ(fromWord<ChannelMode>(texts.first), mode);
        // Stereo is the only mode that leaves the samples alone.
        EXPECT_EQ(changesSound(mode), mode != ChannelMode::stereo);
    }
    // Words must match exactly: titles, other cases and a trailing space are all refused.
    for (const char* bad : {"Stereo", "MONO", "", "both", "left "}) EXPECT_FALSE(fromWord<ChannelMode>(bad)) << bad;
}

TEST(ChannelMode, RewritesAnInterleavedPair) {
    struct Case { ChannelMode mode; float left, right; };
    for (Case c : {Case{ChannelMode::left, 1, 1}, Case{ChannelMode::right, 0, 0}, Case{ChannelMode::mono, 0.5f, 0.5f}}) {
        Buffers io({{2, 512}});
        // Left is 1 and right stays 0, so the three modes give different results: copying left
        // yields 1, copying right yields 0, and mono yields the average, 0.5.
        for (uint32_t f = 0; f < 512; ++f) io.at(0, 0, f) = 1;
        apply(c.mode, io.list);
        for (uint32_t f = 0; f < 512; ++f) {
            ASSERT_EQ(io.at(0, 0, f), c.left) << toWord(c.mode) << " frame " << f;
            ASSERT_EQ(io.at(0, 1, f), c.right) << toWord(c.mode) << " frame " << f;
        }
    }
}

TEST(ChannelMode, StereoLeavesEverySampleBitIdentical) {
    Buffers io({{2, 64}});
    for (uint32_t f = 0; f < 64; ++f) {
        io.at(0, 0, f) = 0.1f * float(f) - 3.3f;
        // Negative zero equals positive zero in a normal comparison, so the test compares bytes
        // below. Adding 0 to the sample, for instance, would change its bits and nothing else.
        io.at(0, 1, f) = -0.0f;
    }
    const auto before = io.samples[0];
    apply(ChannelMode::stereo, io.list);
    EXPECT_EQ(std::memcmp(before.data(), io.samples[0].data(), before.size() * 4), 0);
}

TEST(ChannelMode, SeparateBuffersAreProcessedOverTheShorterOne) {
    Buffers io({{1, 256}, {1, 512}});
    // Only the right channel is filled, so any 2 found on the left must have been copied there.
    for (uint32_t f = 0; f < 512; ++f) io.at(1, 0, f) = 2;
    apply(ChannelMode::right, io.list);
    for (uint32_t f = 0; f < 256; ++f) ASSERT_EQ(io.at(0, 0, f), 2);
    // The right channel is the source and stays; the left buffer had only 256 frames to change.
    for (uint32_t f = 0; f < 512; ++f) ASSERT_EQ(io.at(1, 0, f), 2);
    Buffers mixed({{1, 256}, {1, 512}});
    for (uint32_t f = 0; f < 512; ++f) mixed.at(1, 0, f) = 2;
    apply(ChannelMode::mono, mixed.list);
    // The average of 0 and 2 is 1. It reaches only as far as the left buffer does; from frame 256
    // on there is no partner to mix with and the right channel keeps its 2.
    for (uint32_t f = 0; f < 256; ++f) ASSERT_EQ(mixed.at(1, 0, f), 1);
    for (uint32_t f = 256; f < 512; ++f) ASSERT_EQ(mixed.at(1, 0, f), 2);
}

TEST(ChannelMode, ListsWithoutTwoChannelsAreUntouched) {
    for (ChannelMode mode : kAllChannelModes) {
        Buffers single({{1, 32}});
        for (uint32_t f = 0; f < 32; ++f) single.at(0, 0, f) = 0.25f;
        apply(mode, single.list);
        for (uint32_t f = 0; f < 32; ++f) ASSERT_EQ(single.at(0, 0, f), 0.25f);

        Buffers empty({});
        // Nothing to compare here: the call just has to return without touching a first buffer
        // that does not exist.
        apply(mode, empty.list);

        // The right channel's place is taken by a buffer without data.
        Buffers hollow({{1, 32}, {1, -1}});
        for (uint32_t f = 0; f < 32; ++f) hollow.at(0, 0, f) = 0.25f;
        // Taking the missing channel as silence would show at once: mono would halve 0.25 to 0.125
        // and right would write 0.
        apply(mode, hollow.list);
        for (uint32_t f = 0; f < 32; ++f) ASSERT_EQ(hollow.at(0, 0, f), 0.25f);
    }
}

TEST(ChannelMode, OnlyTheFirstTwoOfFourChannelsChange) {
    Buffers io({{4, 16}});
    // Each channel holds its own number, so a sample written to the wrong place can be recognised.
    // Mono gives (1 + 2) / 2 = 1.5 in the first two, and the step from frame to frame must be 4,
    // not 2, for channels 3 and 4 to survive.
    for (uint32_t f = 0; f < 16; ++f)
        for (uint32_t c = 0; c < 4; ++c) io.at(0, c, f) = float(c + 1);
    apply(ChannelMode::mono, io.list);
    for (uint32_t f = 0; f < 16; ++f) {
        EXPECT_EQ(io.at(0, 0, f), 1.5f);
        EXPECT_EQ(io.at(0, 1, f), 1.5f);
        EXPECT_EQ(io.at(0, 2, f), 3.f);
        EXPECT_EQ(io.at(0, 3, f), 4.f);
    }
}
