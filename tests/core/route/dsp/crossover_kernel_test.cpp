/*
 * Runs the low and high crossover filters on made signals and checks gains, the sum of both sides,
 * channel handling and bad input. Each kernel is built from a crossover and a sample rate, filters
 * a buffer list in place through the static process call, and is released with deallocate once its
 * results have been read. Filter state lives in the kernel and carries over from one process call
 * to the next, so the tests use fresh kernels for independent measurements.
 */
#include "core/route/dsp/crossover_kernel.h"

#include "tests/core/route/dsp/test_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

using namespace quill;
using quill::testing::Buffers;

namespace {

// Steady-state gain in dB of a kernel for a sine, measured on channel 1 over the last half second.
double gainDB(const Crossover& crossover, double hz, double rate = 48000) {
    CrossoverKernel k(crossover, rate);
    Buffers io({{2, int(rate)}});
    // Both channels get a sine with a peak of 0.5, so dividing the output peak by 0.5 below makes
    // 0 dB mean unchanged.
    io.fill(0, 0, quill::testing::sine(hz, 0.5, rate));
    io.fill(0, 1, quill::testing::sine(hz, 0.5, rate));
    CrossoverKernel::process(k, io.list);
    k.deallocate();
    const auto out = io.channel(0, 0);
    // The peak search starts halfway through the one-second buffer, which keeps the filter's
    // start-up transient out of the result.
    return 20 * std::log10(quill::testing::peakOf(out, out.size() / 2) / 0.5);
}

}  // namespace

TEST(CrossoverKernel, EachSideIsSixDecibelsDownAtTheCorner) {
    for (float hz : {60.f, 80.f, 200.f}) {
        // A gain of one half is 20 * log10(0.5) = -6.02 dB, so the two sides can add up to 1 at
        // the corner.
        EXPECT_NEAR(gainDB(Crossover(Crossover::Role::low, hz), hz), -6.02, 0.05) << hz;
        EXPECT_NEAR(gainDB(Crossover(Crossover::Role::high, hz), hz), -6.02, 0.05) << hz;
    }
    // 24 dB per octave away from the corner.
    EXPECT_NEAR(gainDB(Crossover(Crossover::Role::low, 80), 640), -72, 1.5);
    // From 80 down to 10 Hz is three octaves, and 3 * 24 = 72 dB.
    EXPECT_NEAR(gainDB(Crossover(Crossover::Role::high, 80), 10), -72, 1.5);
    EXPECT_NEAR(gainDB(Crossover(Crossover::Role::low, 80), 20), 0, 0.05);
}

TEST(CrossoverKernel, LowAndHighSumToAFlatAllPass) {
    // The sum's impulse response has a flat magnitude spectrum.
    const int n = 1 << 15;
    CrossoverKernel low(Crossover(Crossover::Role::low, 80), 48000), high(Crossover(Crossover::Role::high, 80), 48000);
    Buffers a({{1, n}}), b({{1, n}});
    // A single 1 followed by zeros makes each output the filter's impulse response; 32768 frames
    // leave it 0.68 s to die out.
    a.at(0, 0, 0) = b.at(0, 0, 0) = 1;
    CrossoverKernel::process(low, a.list);
    CrossoverKernel::process(high, b.list);
    std::vector<double> sum(n);
    for (int i = 0; i < n; ++i) sum[size_t(i)] = double(a.at(0, 0, uint32_t(i))) + b.at(0, 0, uint32_t(i));
    for (double hz : {10.0, 40.0, 80.0, 160.0, 1000.0, 15000.0}) {
        std::complex<double> h = 0;
        // The Fourier sum is taken at exactly hz, so the test frequencies need not be multiples of
        // 48000 / 32768.
        for (int i = 0; i < n; ++i) h += sum[size_t(i)] * std::polar(1.0, -2 * std::numbers::pi * hz * i / 48000);
        // Only the magnitude is compared, because an all-pass still shifts the phase and the sum
        // does not equal the input.
        EXPECT_NEAR(std::abs(h), 1.0, 1e-3) << hz;
    }
    low.deallocate();
    high.deallocate();
}

TEST(CrossoverKernel, OnlyTheFirstTwoChannelsAreFiltered) {
    CrossoverKernel k(Crossover(Crossover::Role::high, 100), 48000);
    Buffers six({{6, 256}});
    for (uint32_t c = 0; c < 6; ++c) six.fill(0, c, [](uint32_t) { return 0.5f; });
    CrossoverKernel::process(k, six.list);
    // A high-pass drains a constant level towards zero and may swing below it on the way, hence
    // the absolute value.
    EXPECT_LT(std::fabs(six.at(0, 0, 255)), 0.49f);
    EXPECT_LT(std::fabs(six.at(0, 1, 255)), 0.49f);
    for (uint32_t c = 2; c < 6; ++c) EXPECT_EQ(six.at(0, c, 255), 0.5f);
    k.deallocate();

    CrossoverKernel m(Crossover(Crossover::Role::high, 100), 48000);
    // The second buffer has no data, so the kernel has to filter the one channel it finds and pass
    // over the other.
    Buffers mono({{1, 256}, {1, -1}});
    mono.fill(0, 0, [](uint32_t) { return 0.5f; });
    CrossoverKernel::process(m, mono.list);
    EXPECT_LT(std::fabs(mono.at(0, 0, 255)), 0.49f);
    m.deallocate();
}

TEST(CrossoverKernel, BadSamplesAndLowRates) {
    CrossoverKernel k(Crossover(Crossover::Role::low, 80), 48000);
    Buffers io({{2, 64}});
    io.fill(0, 0, [](uint32_t f) { return f == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.25f; });
    io.fill(0, 1, [](uint32_t f) { return f == 9 ? INFINITY : 0.25f; });
    CrossoverKernel::process(k, io.list);
    for (uint32_t f = 0; f < 64; ++f) {
        ASSERT_TRUE(std::isfinite(io.at(0, 0, f)));
        ASSERT_TRUE(std::isfinite(io.at(0, 1, f)));
    }
    // The filter is recursive: one NaN or infinity kept in its state would spoil all later output,
    // so the state is checked as well as the samples.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isfinite(k.state[i]));
    k.deallocate();

    CrossoverKernel slow(Crossover(Crossover::Role::low, 200), 400);
    // At a rate of 400 a 200 Hz corner would sit right at half the rate; the coefficients must be
    // those of 100 Hz, a quarter of the rate.
    const auto want = CrossoverKernel::sectionCoefficients(Crossover::Role::low, 100, 400);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(slow.coefficients[i], want[size_t(i)]);
    slow.deallocate();
    CrossoverKernel fallback(Crossover(Crossover::Role::high, 80), 0);
    // A rate of 0 is replaced by 48000.
    const auto at48 = CrossoverKernel::sectionCoefficients(Crossover::Role::high, 80, 48000);
    EXPECT_DOUBLE_EQ(fallback.coefficients[3], at48[3]);
    fallback.deallocate();
}

// An interleaved pair and the same two channels in buffers of their own give the same bits, samples that
// are not finite and cycles of odd lengths included.
TEST(CrossoverKernel, AnInterleavedPairFiltersAsTwoSeparateChannels) {
    for (Crossover::Role role : {Crossover::Role::low, Crossover::Role::high}) {
        // Both kernels live through all four cycle lengths, so state left by one cycle feeds the
        // next.
        CrossoverKernel together(Crossover(role, 90), 48000), apart(Crossover(role, 90), 48000);
        uint32_t seed = 3;
        for (int frames : {1, 7, 512, 255}) {
            Buffers pair({{2, frames}}), split({{1, frames}, {1, frames}});
            for (uint32_t ch = 0; ch < 2; ++ch)
                pair.fill(0, ch, [&](uint32_t f) {
                    seed = seed * 1664525u + 1013904223u;
                    if (frames == 512 && f == 40 + ch) return ch == 0 ? std::numeric_limits<float>::quiet_NaN() : -INFINITY;
                    return float(double(seed >> 8) / double(1 << 24) - 0.5);
                });
            // The copy has to be taken before processing, which overwrites the pair in place.
            for (uint32_t ch = 0; ch < 2; ++ch) split.fill(ch, 0, [&](uint32_t f) { return pair.at(0, ch, f); });
            CrossoverKernel::process(together, pair.list);
            CrossoverKernel::process(apart, split.list);
            for (uint32_t ch = 0; ch < 2; ++ch)
                for (uint32_t f = 0; f < uint32_t(frames); ++f)
                    ASSERT_TRUE(quill::testing::sameBits(pair.at(0, ch, f), split.at(ch, 0, f))) << frames << " " << ch << " " << f;
            // A mismatch in state might not be audible until a later cycle, so it is compared
            // after each one.
            for (int i = 0; i < 8; ++i) ASSERT_TRUE(quill::testing::sameBits(together.state[i], apart.state[i])) << i;
        }
        together.deallocate();
        apart.deallocate();
    }
}
