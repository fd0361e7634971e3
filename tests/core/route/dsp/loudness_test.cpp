/*
 * Checks the loudness measurement and the gain correction that follows from it. Most tests build a
 * 1 kHz sine whose amplitude is worked out backwards from a wanted loudness, feed it through
 * Loudness::process in blocks of 100 ms, and read the measurement and gain off the kernel. The
 * cell carries the switch and the target, while the kernel holds the history, so cycles have to be
 * fed in order to the same kernel. Filter coefficients, gating and the gain rule are also tested
 * by themselves, and a steady signal is compared with libebur128.
 */
#include "core/route/dsp/loudness.h"

#include "core/equalizer/equalizer.h"
#include "tests/core/route/dsp/test_buffers.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quill;
using quill::testing::Buffers;

namespace {

// The K-weighting filters' gain at a frequency, from their coefficients.
double kWeightingDB(double hz, double rate) {
    auto section = [](std::array<double, 5> c) { return Biquad{c[0], c[1], c[2], c[3], c[4]}; };
    // The two filters run one after the other, so their gains multiply and their decibels add.
    return Equalizer::magnitudeDB(section(Loudness::shelfCoefficients(rate)), hz, rate) +
           Equalizer::magnitudeDB(section(Loudness::highPassCoefficients(rate)), hz, rate);
}

// The amplitude of a 1 kHz sine that, in both channels, measures `lufs`.
double amplitudeFor(double lufs, double rate = 48000) {
    // Each channel has a mean square of A * A / 2, and two of them add up to A * A, so no further
    // factor is needed. The filters' gain near 1 kHz almost cancels the 0.691, which makes the
    // amplitude about 0.1 for -20.
    return std::pow(10.0, (lufs + 0.691 - kWeightingDB(1000, rate)) / 20);
}

struct Levelling : ::testing::Test {
    LoudnessCell cell{true, -14};
    LoudnessKernel kernel{48000};
    uint64_t frame = 0;
    ~Levelling() override { kernel.deallocate(); }

    // Feeds one 100 ms block of a stereo 1 kHz sine in 480-frame cycles; returns the last correction.
    float feedBlock(double amplitude) {
        float gain = 1;
        // Ten cycles of 480 frames make 4800, exactly one block at 48 kHz.
        for (int cycle = 0; cycle < 10; ++cycle) {
            Buffers tap({{2, 480}});
            for (uint32_t f = 0; f < 480; ++f) {
                const float v = float(amplitude * std::sin(2 * std::numbers::pi * 1000 * double(frame + f) / 48000));
                tap.at(0, 0, f) = tap.at(0, 1, f) = v;
            }
            frame += 480;
            gain = Loudness::process(kernel, cell.pointer(), tap.list, 0);
        }
        return gain;
    }
};

}  // namespace

TEST(Loudness, KWeightingCoefficientsAt48kHz) {
    const auto shelf = Loudness::shelfCoefficients(48000);
    const double wantShelf[] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                0.73248077421585};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(shelf[size_t(i)], wantShelf[i], 1e-9) << i;
    const auto highPass = Loudness::highPassCoefficients(48000);
    const double wantHighPass[] = {1, -2, 1, -1.99004745483398, 0.99007225036621};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(highPass[size_t(i)], wantHighPass[i], 1e-9) << i;
}

TEST(Loudness, TargetsGatingAndTheGainRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Targets are held between -30 and -6; a value that is not finite becomes -14 and is not
    // clamped to an end.
    for (auto [in, out] : std::vector<std::pair<float, float>>{{-40, -30}, {0, -6}, {nan, -14}, {-20, -20}, {INFINITY, -14}})
        EXPECT_EQ(Loudness::clampTarget(in), out) << in;
    LoudnessCell cell(false, -99);
    EXPECT_FALSE(cell.enabled());
    EXPECT_EQ(cell.target(), -30);

    auto energy = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10); };
    EXPECT_FALSE(Loudness::gatedLoudness(std::vector<double>{0, energy(-75)}));
    EXPECT_FALSE(Loudness::gatedLoudness(std::vector<double>{}));
    // All three blocks pass the absolute gate. Their mean is about -21.8, which puts the relative
    // gate 10 lower at about -31.8, so the block at -60 drops out and the rest average to -20.
    EXPECT_NEAR(*Loudness::gatedLoudness(std::vector<double>{energy(-20), energy(-20), energy(-60)}), -20, 1e-9);
    // A quiet block under the relative gate drops out; one above it counts.
    const double mixed = *Loudness::gatedLoudness(std::vector<double>{energy(-20), energy(-28)});
    EXPECT_NEAR(mixed, 10 * std::log10((energy(-20) + energy(-28)) / 2) - 0.691, 1e-9);

    // The arguments are the current gain, the measured loudness and the target. From -20 to -14
    // the wanted gain is 6 dB, approached by at most 0.2 dB upwards; downwards the step is 1 dB. A
    // smaller remainder is taken whole, as from 5.9 to 6.
    EXPECT_DOUBLE_EQ(Loudness::nextGainDB(0, -20, -14), 0.2);
    EXPECT_DOUBLE_EQ(Loudness::nextGainDB(5.9, -20, -14), 6);
    EXPECT_DOUBLE_EQ(Loudness::nextGainDB(0, -20, -30), -1);
    EXPECT_DOUBLE_EQ(Loudness::nextGainDB(-9.5, -20, -30), -10);
    // The wanted gain would be -40 dB here and 94 dB below; the result stays within -24 and 12.
    EXPECT_DOUBLE_EQ(Loudness::nextGainDB(-24, 10, -30), -24);
    EXPECT_DOUBLE_EQ(Loudness::nextGainDB(12, -100, -6), 12);
}

TEST(Loudness, BlockLengths) {
    // A block is a tenth of the rate. A rate of 0 falls back to 4800 frames, and a rate of 5, half
    // a frame, still gives one.
    for (auto [rate, frames] : std::vector<std::pair<double, int>>{{48000, 4800}, {44100, 4410}, {0, 4800}, {5, 1}}) {
        LoudnessKernel k(rate);
        EXPECT_EQ(k.blockFrames, frames) << rate;
        EXPECT_FALSE(k.loudness());
        EXPECT_EQ(k.gainDB(), 0);
        k.deallocate();
    }
}

TEST_F(Levelling, AQuietSineIsRaisedByAFifthOfADecibelPerBlock) {
    const double amplitude = amplitudeFor(-20);
    for (int block = 1; block <= 40; ++block) {
        const float linear = feedBlock(amplitude);
        // Four blocks pass before the gain moves, and the fifth brings the first 0.2 dB. The 6 dB
        // from -20 to -14 are reached at block 34. Until then the steps do not depend on the exact
        // measurement; from there the gain rests on it, hence the wider tolerance.
        const double want = block < 5 ? 0.0 : std::min(0.2 * (block - 4), 6.0);
        ASSERT_NEAR(kernel.gainDB(), want, block >= 34 ? 0.02 : 1e-6) << "block " << block;
        ASSERT_NEAR(linear, std::pow(10.0, kernel.gainDB() / 20), 1e-6);
        if (block < 5) {
            ASSERT_EQ(linear, 1.0f);
        }
    }
    ASSERT_TRUE(kernel.loudness());
    EXPECT_NEAR(*kernel.loudness(), -20, 0.02);
}

TEST_F(Levelling, ALoudSineIsPulledDownADecibelPerBlock) {
    cell.setTarget(-30);
    const double amplitude = amplitudeFor(-20);
    for (int block = 1; block <= 20; ++block) {
        feedBlock(amplitude);
        // The same wait, then 1 dB per block down to -30 - -20 = -10 dB, reached at block 14.
        const double want = block < 5 ? 0.0 : std::max(-1.0 * (block - 4), -10.0);
        ASSERT_NEAR(kernel.gainDB(), want, block >= 14 ? 0.02 : 1e-6) << "block " << block;
    }
    // Silence holds the reached gain and the last measurement.
    const float held = kernel.gainDB();
    const float measured = *kernel.loudness();
    for (int block = 0; block < 10; ++block) feedBlock(0);
    EXPECT_EQ(kernel.gainDB(), held);
    EXPECT_EQ(*kernel.loudness(), measured);
}

TEST_F(Levelling, SwitchedOffItReturnsExactlyOneAndStartsAfreshWhenBackOn) {
    const double amplitude = amplitudeFor(-30);
    // Eight blocks leave the gain part of the way up, so the reset to 0 below has something to
    // undo.
    for (int block = 0; block < 8; ++block) feedBlock(amplitude);
    EXPECT_GT(kernel.gainDB(), 0);
    cell.setEnabled(false);
    EXPECT_EQ(feedBlock(amplitude), 1.0f);
    EXPECT_EQ(kernel.gainDB(), 0);
    cell.setEnabled(true);
    // The wait of four blocks starts again, which shows that the blocks heard before the switch no
    // longer count.
    for (int block = 0; block < 4; ++block) EXPECT_EQ(feedBlock(amplitude), 1.0f);
    EXPECT_FALSE(kernel.loudness());
}

TEST(Loudness, PicksTheTapsChannels) {
    const double a = amplitudeFor(-20);
    struct Case { std::vector<std::pair<uint32_t, int>> shape; int firstInput; double want; };
    // Mono measures one channel (3 dB less than the same sine in two); a tap split over two one-channel
    // buffers measures both over the shorter; a first input past the end picks the last buffer; buffers
    // before the first input (the device's own inputs, here loud junk) are not measured.
    const Case cases[] = {
        {{{1, 4800}}, 0, -23.01},
        {{{1, 4800}, {1, 9600}}, 0, -20},
        {{{2, 4800}}, 5, -20},
        {{{4, 4800}, {2, 4800}}, 1, -20},
    };
    for (const Case& c : cases) {
        LoudnessCell cell(true, -14);
        LoudnessKernel k(48000);
        // Six blocks are enough, as the first measurement comes with the fifth.
        for (int block = 0; block < 6; ++block) {
            Buffers tap(c.shape);
            for (size_t b = 0; b < tap.buffers.size(); ++b) {
                // Junk goes only into buffers ahead of a first input that exists. With a first
                // input of 5 and a single buffer, that buffer is the one measured, so it has to
                // carry the sine.
                const bool junk = int(b) < c.firstInput && c.firstInput < int(tap.buffers.size());
                for (uint32_t ch = 0; ch < tap.buffers[b].numberChannels; ++ch)
                    tap.fill(b, ch, [&](uint32_t f) {
                        return junk ? 5.0f : float(a * std::sin(2 * std::numbers::pi * 1000 * (block * 4800.0 + f) / 48000));
                    });
            }
            Loudness::process(k, cell.pointer(), tap.list, c.firstInput);
        }
        ASSERT_TRUE(k.loudness());
        EXPECT_NEAR(*k.loudness(), c.want, 0.03) << c.shape.size() << " buffers, first " << c.firstInput;
        k.deallocate();
    }
    // An empty list or a tap without data measures nothing and keeps the gain.
    LoudnessCell cell(true, -14);
    LoudnessKernel k(48000);
    Buffers none;
    EXPECT_EQ(Loudness::process(k, cell.pointer(), none.list, 0), 1.0f);
    Buffers hollow({{2, -1}});
    EXPECT_EQ(Loudness::process(k, cell.pointer(), hollow.list, 0), 1.0f);
    k.deallocate();
}

TEST(Loudness, ASteadySignalMeasuresAsLibebur128Does) {
    for (double rate : {48000.0, 44100.0}) {
        // A steady mix of tones and noise, different in the two channels.
        const int frames = int(rate * 5);
        std::vector<float> interleaved(size_t(frames) * 2);
        uint32_t seed = 12345;
        for (int f = 0; f < frames; ++f) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.1;
            const double t = f / rate;
            interleaved[size_t(f) * 2] = float(0.2 * std::sin(2 * std::numbers::pi * 440 * t) + noise +
                                               0.05 * std::sin(2 * std::numbers::pi * 6000 * t));
            interleaved[size_t(f) * 2 + 1] = float(0.1 * std::sin(2 * std::numbers::pi * 90 * t) + noise);
        }
        ebur128_state* meter = ebur128_init(2, (unsigned long)rate, EBUR128_MODE_I);
        ASSERT_NE(meter, nullptr);
        ebur128_add_frames_float(meter, interleaved.data(), size_t(frames));
        double reference = 0;
        ASSERT_EQ(ebur128_loudness_global(meter, &reference), EBUR128_SUCCESS);
        ebur128_destroy(&meter);

        LoudnessCell cell(true, -14);
        LoudnessKernel k(rate);
        for (int start = 0; start < frames; start += 512) {
            const int n = std::min(512, frames - start);
            // A view straight into the interleaved samples: a frame is two floats, so 8 bytes.
            hal::AudioBuffer buffer{2, uint32_t(n * 8), interleaved.data() + size_t(start) * 2};
            hal::AudioBufferList list{1, &buffer};
            Loudness::process(k, cell.pointer(), list, 0);
        }
        ASSERT_TRUE(k.loudness());
        EXPECT_NEAR(*k.loudness(), reference, 0.1) << rate;
        k.deallocate();
    }
}

// A tap of one interleaved pair and the same two channels in buffers of their own measure the same bits,
// samples that are not finite and cycles of odd lengths included.
TEST(Loudness, AnInterleavedTapMeasuresAsTwoSeparateChannels) {
    LoudnessCell cell(true, -14);
    LoudnessKernel together(48000), apart(48000);
    uint32_t seed = 11;
    for (int cycle = 0; cycle < 80; ++cycle) {
        // The lengths 511, 7 and 480 move the block boundaries to changing places within a cycle.
        // Over 80 cycles they add up to 26466 frames, five full blocks, which is enough for the
        // measurement expected at the end.
        const int frames = cycle % 3 == 0 ? 511 : cycle % 3 == 1 ? 7 : 480;
        Buffers pair({{2, frames}}), split({{1, frames}, {1, frames}});
        for (uint32_t ch = 0; ch < 2; ++ch)
            pair.fill(0, ch, [&](uint32_t f) {
                seed = seed * 1664525u + 1013904223u;
                // Cycle 5 has 480 frames, so frames 100 and 101 exist. The bad samples sit one
                // frame apart in the two channels.
                if (cycle == 5 && f == 100 + ch) return ch == 0 ? std::numeric_limits<float>::quiet_NaN() : INFINITY;
                return float(double(seed >> 8) / double(1 << 24) - 0.5) * 0.3f;
            });
        for (uint32_t ch = 0; ch < 2; ++ch) split.fill(ch, 0, [&](uint32_t f) { return pair.at(0, ch, f); });
        const float a = Loudness::process(together, cell.pointer(), pair.list, 0);
        const float b = Loudness::process(apart, cell.pointer(), split.list, 0);
        ASSERT_TRUE(quill::testing::sameBits(a, b)) << cycle;
        // The whole state is compared, as a difference inside a block would not reach the gain
        // until later.
        for (int i = 0; i < LoudnessKernel::stateSize; ++i)
            ASSERT_TRUE(quill::testing::sameBits(together.state[i], apart.state[i])) << cycle << " word " << i;
    }
    EXPECT_TRUE(together.loudness());
    together.deallocate();
    apart.deallocate();
}
