/*
 * Checks how speakers of unequal latency are lined up, from the arithmetic to the samples.
 * Alignment::delays turns latencies into waiting times, totalDelay adds an offset in milliseconds,
 * and frames converts seconds to a length in frames. A DelayKernel of such a length holds the
 * delay line, which Alignment::process runs over the buffers in place. Its position and count of
 * silent frames carry over from one call to the next, and each kernel must be released with
 * deallocate.
 */
#include "core/route/dsp/alignment.h"

#include "tests/core/route/dsp/test_buffers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quill;
using quill::testing::Buffers;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expectDelays(const std::vector<double>& latencies, const std::vector<double>& want) {
    const auto got = Alignment::delays(latencies);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

}  // namespace

TEST(Alignment, DelaysWaitForTheSlowestSpeakerInWholeMilliseconds) {
    // The slowest speaker, at 0.250, waits 0; 0.010 waits 0.240, and the difference 0.2496 rounds
    // to 0.250.
    expectDelays({0.010, 0.250, 0.0004}, {0.240, 0, 0.250});
    // The difference of 1.9 s is cut to the limit of 1.5 s.
    expectDelays({0.1, 2.0}, {1.5, 0});
    // An unknown latency counts as 0, so that speaker waits the full 0.1 s for the other.
    expectDelays({0.1, kNaN}, {0, 0.1});
    expectDelays({0.0004, 0}, {0, 0});
    expectDelays({0.0005, 0}, {0, 0.001});
    // Infinity counts as 0 as well; otherwise it would be the slowest and make the others wait.
    expectDelays({-0.0, -3, std::numeric_limits<double>::infinity()}, {0, 0, 0});
    expectDelays({}, {});
}

TEST(Alignment, TotalDelayAndFrames) {
    EXPECT_DOUBLE_EQ(Alignment::totalDelay(0.2, 50), 0.25);
    EXPECT_DOUBLE_EQ(Alignment::totalDelay(-1, 50), 0.05);
    // 1.4 s plus 300 ms is 1.7 s, cut to 1.5 s.
    EXPECT_DOUBLE_EQ(Alignment::totalDelay(1.4, 300), 1.5);
    EXPECT_DOUBLE_EQ(Alignment::totalDelay(kNaN, -20), 0);
    struct Case { double seconds, rate; int frames; };
    // 7 s at 48000 would be 336000 frames and is cut to 288000. An infinite rate gives that same
    // limit, while a rate that is not a number gives 0.
    for (Case c : {Case{0.01, 48000, 480}, Case{7.0, 48000, 288000}, Case{0, 48000, 0}, Case{-1, 48000, 0},
                   Case{0.01, 0, 0}, Case{kNaN, 48000, 0}, Case{0.5, kNaN, 0},
                   Case{1.0, std::numeric_limits<double>::infinity(), 288000}, Case{0.0000104, 48000, 0}})
        EXPECT_EQ(Alignment::frames(c.seconds, c.rate), c.frames) << c.seconds << " " << c.rate;
}

TEST(DelayKernel, LengthsAndDraining) {
    struct Case { int64_t requested; int frames; bool ring; };
    for (Case c : {Case{0, 0, false}, Case{-5, 0, false}, Case{400000, 288000, true}, Case{480, 480, true}}) {
        DelayKernel k(c.requested);
        EXPECT_EQ(k.frames, c.frames);
        EXPECT_EQ(k.ring != nullptr, c.ring);
        EXPECT_TRUE(k.exists());
        // A new line with a length is not drained yet: it has to count that many silent frames
        // first.
        EXPECT_EQ(k.isDrained(), c.frames == 0);
        k.deallocate();
        EXPECT_FALSE(k.exists());
    }
}

TEST(DelayKernel, DelaysTheFirstTwoChannelsExactly) {
    DelayKernel k(480);
    Buffers io({{4, 512}});
    // Each channel gets its own ramp, and the + 1 keeps zero out of the input, so a zero in the
    // output can only come from the delay.
    for (uint32_t c = 0; c < 4; ++c) io.fill(0, c, [c](uint32_t f) { return float(c * 1000 + f + 1); });
    Alignment::process(k, io.list);
    for (uint32_t f = 0; f < 512; ++f) {
        ASSERT_EQ(io.at(0, 0, f), f < 480 ? 0.f : float(f - 480 + 1)) << f;
        ASSERT_EQ(io.at(0, 1, f), f < 480 ? 0.f : float(1000 + f - 480 + 1)) << f;
        ASSERT_EQ(io.at(0, 2, f), float(2000 + f + 1));
        ASSERT_EQ(io.at(0, 3, f), float(3000 + f + 1));
    }
    // Across cycles of another size the line keeps its place.
    Buffers next({{4, 100}});
    Alignment::process(k, next.list);
    // Of the 512 frames put in, 480 have come out as delay, so the next one out is frame 32, with
    // the value 33.
    EXPECT_EQ(next.at(0, 0, 0), float(512 - 480 + 1));
    k.deallocate();
}

TEST(DelayKernel, DrainsAfterAsManySilentFramesAsItHolds) {
    DelayKernel k(480);
    Buffers sound({{2, 64}});
    // Only the last frame of the right channel sounds, so the count of silence starts right after
    // this buffer.
    sound.at(0, 1, 63) = 0.5f;
    Alignment::process(k, sound.list);
    EXPECT_FALSE(k.isDrained());
    Buffers silence({{2, 479}});
    Alignment::process(k, silence.list);
    EXPECT_FALSE(k.isDrained());
    Buffers one({{2, 1}});
    Alignment::process(k, one.list);
    EXPECT_TRUE(k.isDrained());
    // A single non-zero sample restarts the count.
    Buffers blip({{2, 1}});
    blip.at(0, 0, 0) = 1e-30f;
    Alignment::process(k, blip.list);
    EXPECT_FALSE(k.isDrained());
    k.deallocate();
}

TEST(DelayKernel, AOneChannelOutputIsDelayedWithSilentRightHalves) {
    DelayKernel k(4);
    Buffers mono({{1, 8}});
    mono.fill(0, 0, [](uint32_t f) { return float(f + 1); });
    Alignment::process(k, mono.list);
    EXPECT_EQ(mono.channel(0, 0), (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4}));
    // The ring holds left and right in turn, so odd indices are the right halves.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(k.ring[2 * i + 1], 0.f);
    k.deallocate();
}

// An interleaved pair and the same two channels in buffers of their own come out the same, with the same
// ring and the same count of silent frames: cycles that cross the ring's end, silence that ends inside a
// cycle or spans several, zeros of either sign and not-a-number among the samples.
TEST(DelayKernel, AnInterleavedPairIsDelayedAsTwoSeparateChannels) {
    DelayKernel together(100), apart(100);
    struct Cycle { int frames; int loudUntil; };  // frames from loudUntil on are silent
    // With a ring of 100, the second cycle crosses the end (64 + 70 = 134) and the third is longer
    // than the whole ring. The single loud frame of the fifth restarts the count of silence.
    const Cycle cycles[] = {{64, 64}, {70, 30}, {150, 0}, {33, 0}, {1, 1}, {90, 89}, {512, 200}, {7, 3}};
    int n = 0;
    for (const Cycle& c : cycles) {
        Buffers pair({{2, c.frames}}), split({{1, c.frames}, {1, c.frames}});
        for (uint32_t ch = 0; ch < 2; ++ch)
            pair.fill(0, ch, [&](uint32_t f) {
                ++n;
                if (int(f) >= c.loudUntil) return ch == 0 ? -0.0f : 0.0f;
                if (n % 37 == 0) return std::numeric_limits<float>::quiet_NaN();
                return ch == 0 && f % 5 == 0 ? 0.0f : float(n % 11) - 5;
            });
        // The copy has to be made before process runs, since that overwrites the pair.
        for (uint32_t ch = 0; ch < 2; ++ch) split.fill(ch, 0, [&](uint32_t f) { return pair.at(0, ch, f); });
        Alignment::process(together, pair.list);
        Alignment::process(apart, split.list);
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t f = 0; f < uint32_t(c.frames); ++f)
                ASSERT_TRUE(quill::testing::sameBits(pair.at(0, ch, f), split.at(ch, 0, f))) << c.frames << " " << f;
        // 100 frames of two channels make 200 floats. Bits are compared because not-a-number never
        // equals itself and -0 equals 0.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(quill::testing::sameBits(together.ring[i], apart.ring[i])) << i;
        EXPECT_EQ(together.state[0], apart.state[0]) << c.frames;
        EXPECT_EQ(together.state[1], apart.state[1]) << c.frames;
        EXPECT_EQ(together.isDrained(), apart.isDrained()) << c.frames;
    }
    together.deallocate();
    apart.deallocate();
}
