#include "core/route/dsp/dynamics.h"

#include "core/route/dsp/true_peak.h"
#include "tests/core/route/dsp/test_buffers.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numbers>

#include <cmath>
#include <limits>

using namespace quill;
using quill::testing::Buffers;

namespace {

struct Kernel {
    MixKernel k;
    explicit Kernel(double rate = 48000) : k(rate) {}
    ~Kernel() { k.deallocate(); }
};

// Runs the limiter over a stereo signal in cycles of `cycle` frames; returns the output channels.
std::pair<std::vector<float>, std::vector<float>> limitSignal(const MixKernel& k, const std::vector<float>& left,
                                                             const std::vector<float>& right, uint32_t cycle,
                                                             std::atomic<uint32_t>* heavy = nullptr) {
    std::vector<float> outL, outR;
    for (size_t start = 0; start < left.size(); start += cycle) {
        const uint32_t n = uint32_t(std::min<size_t>(cycle, left.size() - start));
        Buffers io({{2, int(n)}});
        for (uint32_t f = 0; f < n; ++f) {
            io.at(0, 0, f) = left[start + f];
            io.at(0, 1, f) = right[start + f];
        }
        Dynamics::limit(k, io.list, heavy);
        for (uint32_t f = 0; f < n; ++f) {
            outL.push_back(io.at(0, 0, f));
            outR.push_back(io.at(0, 1, f));
        }
    }
    return {outL, outR};
}

}  // namespace

TEST(MixKernel, SizesFollowTheSampleRate) {
    Kernel k48(48000), k441(44100), fallback(0);
    EXPECT_EQ(k48.k.rampFrames, 960);
    EXPECT_EQ(k48.k.holdFrames, 240);
    EXPECT_FLOAT_EQ(k48.k.release, float(std::exp(-1.0 / 4800)));
    EXPECT_EQ(k441.k.rampFrames, 882);
    EXPECT_EQ(k441.k.holdFrames, 220);
    EXPECT_EQ(fallback.k.sampleRate, 48000);
    EXPECT_EQ(k48.k.envelopeSize(), 129);
    EXPECT_FALSE(k48.k.isFadedOut());
    // Each interpolation table sums to 1.
    for (int p = 0; p < 3; ++p) {
        double sum = 0;
        for (int i = 0; i < 24; ++i) sum += k48.k.envelope[9 + 48 + p * 24 + i];
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
}

TEST(Dynamics, RampsTakeTwentyMillisecondsFromWhereverTheGainIs) {
    Kernel k;
    double current = 0;
    double step = Dynamics::plan(k.k, 0, current, 1.0);
    EXPECT_DOUBLE_EQ(step, 1.0 / 960);
    for (int f = 0; f < 959; ++f) Dynamics::advance(current, step, 1.0);
    EXPECT_LT(current, 1.0);
    Dynamics::advance(current, step, 1.0);
    EXPECT_EQ(float(Dynamics::settled(current, 1.0)), 1.0f);

    // A new target after 480 frames restarts a full ramp from 0.5.
    Kernel r;
    current = 0;
    step = Dynamics::plan(r.k, 1, current, 1.0);
    for (int f = 0; f < 480; ++f) Dynamics::advance(current, step, 1.0);
    EXPECT_NEAR(current, 0.5, 1e-12);
    step = Dynamics::plan(r.k, 1, current, 0.0);
    EXPECT_NEAR(step, -0.5 / 960, 1e-15);

    // The same target keeps the first step, also once the ramp has ended.
    EXPECT_EQ(Dynamics::plan(r.k, 1, 0.25, 0.0), step);
    double done = 0.0;
    EXPECT_EQ(Dynamics::plan(r.k, 1, done, 0.0), step);
    Dynamics::advance(done, step, 0.0);
    EXPECT_EQ(done, 0.0);

    EXPECT_EQ(Dynamics::rampStep(0.2, 1.0, 0), 0.8);
    double jump = 0.3;
    Dynamics::advance(jump, 0.0, 0.9);
    EXPECT_EQ(jump, 0.9);
    EXPECT_EQ(Dynamics::settled(0.9999995, 1.0), 1.0);
    EXPECT_EQ(Dynamics::settled(0.99999, 1.0), 0.99999);
}

TEST(Dynamics, ShortCycleShaping) {
    struct Case { uint32_t frame, got, wanted; bool afterShort; float u; };
    const Case table[] = {
        {399, 400, 512, false, 0}, {368, 400, 512, false, 31.f / 32}, {367, 400, 512, false, 1},
        {0, 10, 512, false, 9.f / 10}, {0, 512, 512, true, 1.f / 32}, {31, 512, 512, true, 1},
        {32, 512, 512, true, 1}, {5, 512, 512, false, 1}, {0, 400, 512, true, 1.f / 32},
    };
    for (const Case& c : table)
        EXPECT_FLOAT_EQ(Dynamics::underrunGain(c.frame, c.got, c.wanted, c.afterShort), c.u)
            << c.frame << " " << c.got << " " << c.wanted << " " << c.afterShort;
}

TEST(Dynamics, LimiterDelaysByTwelveFramesAndLeavesQuietSoundAlone) {
    Kernel k;
    std::vector<float> left(2000), right(2000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.5f * std::sin(0.05f * float(i));
        right[i] = -0.25f * std::cos(0.03f * float(i));
    }
    auto [outL, outR] = limitSignal(k.k, left, right, 512);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(outL[i], 0) << i;
    for (size_t i = 12; i < left.size(); ++i) {
        ASSERT_EQ(outL[i], left[i - 12]) << i;
        ASSERT_EQ(outR[i], right[i - 12]) << i;
    }
}

TEST(Dynamics, ATruePeakOfOneStaysUnderTheCeilingWithoutCountingAsHeavy) {
    Kernel k;
    // A sine at a quarter of the rate, phased so that its peaks of 1.0 fall between samples.
    std::vector<float> left(9600), right(9600);
    for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = float(std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4));
    std::atomic<uint32_t> heavy{0};
    auto [outL, outR] = limitSignal(k.k, left, right, 480, &heavy);
    EXPECT_LE(quill::testing::peakOf(outL), 0.96f);
    EXPECT_LE(quill::testing::peakOf(outR), 0.96f);
    EXPECT_GT(quill::testing::peakOf(outL, 4800), 0.6f);
    EXPECT_EQ(heavy.load(), 0u);
}

TEST(Dynamics, ASingleLoudSampleHoldsTheGainDownThenRecovers) {
    Kernel k;
    const size_t at = 1000;
    std::vector<float> left(48000, 0.1f), right(48000, 0.1f);
    left[at] = 2.0f;
    std::atomic<uint32_t> heavy{0};
    auto [outL, outR] = limitSignal(k.k, left, right, 48000, &heavy);
    const size_t out = at + 12;  // the frame the sample leaves the ring
    EXPECT_LE(std::fabs(outL[out]), 0.96f);
    EXPECT_NEAR(outL[out], 2.0f * 0.96f / 2.0f, 1e-3);
    // The gain stays at 0.96 / 2 while the peak is held: the rest of its block and four more blocks.
    EXPECT_NEAR(outR[out + 20 * 48 - 1], 0.1f * 0.48f, 1e-4);
    EXPECT_GT(outR[out + 26 * 48], 0.1f * 0.48f);
    // The peak's hold block ends at frame 1199; four more blocks complete by frame 2159, when the hold
    // lets go (24 ms after the peak) and the envelope decays with a 0.1 s time constant.
    EXPECT_NEAR(outR[2158] / 0.1f, 0.48f, 1e-3);
    for (int after : {1000, 2000, 3000}) {
        const double envelope = 2.0 * std::exp(-double(after) / 4800);
        EXPECT_NEAR(outR[size_t(2158 + after)] / 0.1f, 0.96 / envelope, 2e-3) << after;
    }
    EXPECT_NEAR(outR[47999], 0.1f, 1e-6);
    EXPECT_EQ(heavy.load(), 1u);
}

TEST(Dynamics, LimiterHandlesOneChannelAndBadSamples) {
    Kernel k;
    Buffers mono({{1, 64}});
    mono.fill(0, 0, [](uint32_t f) { return f == 3 ? std::numeric_limits<float>::quiet_NaN() : f == 5 ? INFINITY : 3.0f; });
    Dynamics::limit(k.k, mono.list, nullptr);
    for (uint32_t f = 0; f < 64; ++f) {
        ASSERT_TRUE(std::isfinite(mono.at(0, 0, f)));
        ASSERT_LE(std::fabs(mono.at(0, 0, f)), 0.96f);
    }
    EXPECT_EQ(mono.at(0, 0, 12 + 3), 0.0f);
    EXPECT_TRUE(std::isfinite(k.k.envelope[0]));
    EXPECT_GT(k.k.envelope[0], 0.96f);
    // A fresh kernel meets garbage in its stored state as the empty state.
    Kernel damaged;
    damaged.k.envelope[0] = std::numeric_limits<float>::quiet_NaN();
    damaged.k.envelope[6] = -4;
    damaged.k.envelope[8] = 1e9f;
    Buffers quiet({{2, 32}});
    quiet.fill(0, 0, [](uint32_t) { return 0.5f; });
    Dynamics::limit(damaged.k, quiet.list, nullptr);
    EXPECT_EQ(quiet.at(0, 0, 12), 0.5f);
}

TEST(Dynamics, PeakScanRaisesAndNeverLowers) {
    std::atomic<float> left{0.9f}, right{0};
    Buffers io({{2, 16}});
    io.fill(0, 0, [](uint32_t f) { return f == 2 ? -0.5f : f == 3 ? INFINITY : 0.1f; });
    io.fill(0, 1, [](uint32_t f) { return f == 7 ? -0.75f : std::numeric_limits<float>::quiet_NaN(); });
    Dynamics::scanPeaks(io.list, &left, &right);
    EXPECT_EQ(left.load(), 0.9f);
    EXPECT_EQ(right.load(), 0.75f);

    std::atomic<float> l1{0}, r1{0};
    Buffers mono({{1, 8}});
    mono.at(0, 0, 4) = -0.3f;
    Dynamics::scanPeaks(mono.list, &l1, &r1);
    EXPECT_EQ(l1.load(), 0.3f);
    EXPECT_EQ(r1.load(), 0.3f);

    // The two channels of separate buffers, the first buffer without data taking the first place.
    std::atomic<float> l2{0}, r2{0};
    Buffers split({{1, -1}, {1, 8}});
    split.at(1, 0, 0) = 0.4f;
    Dynamics::scanPeaks(split.list, &l2, &r2);
    EXPECT_EQ(l2.load(), 0);
    EXPECT_EQ(r2.load(), 0);
}

TEST(Dynamics, OutputTruePeakStaysAtTheCeilingOnHardSignals) {
    // Measured by an independent true-peak meter (4x oversampling at 48 kHz).
    // Onsets count too, except for the aliased square near 5 kHz: the gain does not anticipate a peak, so
    // its first edges can overshoot by a few tenths of a decibel; it is held to the ceiling once settled.
    struct Signal { const char* name; std::function<float(size_t, int)> sample; size_t from = 0; };
    auto square = [](double hz, double amplitude) {
        return [=](size_t i, int) { return float(std::fmod(double(i) * hz / 48000, 1.0) < 0.5 ? amplitude : -amplitude); };
    };
    const Signal signals[] = {
        {"square 1 kHz", square(1000, 1.0)},
        {"square 997 Hz", square(997, 1.0)},
        {"square 2.5 kHz", square(2501, 1.0)},
        {"square 3.3 kHz", square(3301, 1.0)},
        {"square 7 kHz", square(7001, 1.0)},
        {"square 5.1 kHz, settled", square(5100, 1.0), 4800},
        {"square 60 Hz at +6 dB", square(60, 2.0)},
        {"quarter-rate sine, peaks between samples", [](size_t i, int) {
             return float(1.4 * std::sin(std::numbers::pi / 2 * double(i) + std::numbers::pi / 4));
         }},
        {"sines near Nyquist", [](size_t i, int c) {
             return float(0.9 * std::sin(2 * std::numbers::pi * 11025.5 * double(i) / 48000 + c) +
                          0.9 * std::sin(2 * std::numbers::pi * 17000 * double(i) / 48000));
         }},
        {"bursts", [](size_t i, int c) {
             const double env = (i / 2400) % 2 == 0 ? 3.0 : 0.05;
             return float(env * std::sin(2 * std::numbers::pi * (3000 + 500 * c) * double(i) / 48000));
         }},
    };
    const double ceilingDB = 20 * std::log10(0.96);
    for (const Signal& s : signals) {
        Kernel k;
        std::vector<float> left(24000), right(24000);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = s.sample(i, 0);
            right[i] = s.sample(i, 1);
        }
        auto [outL, outR] = limitSignal(k.k, left, right, 512);
        std::vector<float> interleaved;
        for (size_t i = 0; i < outL.size(); ++i) {
            interleaved.push_back(outL[i]);
            interleaved.push_back(outR[i]);
        }
        ebur128_state* meter = ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(meter, nullptr);
        ebur128_add_frames_float(meter, interleaved.data() + 2 * s.from, outL.size() - s.from);
        for (unsigned c = 0; c < 2; ++c) {
            double peak = 0;
            ASSERT_EQ(ebur128_true_peak(meter, c, &peak), EBUR128_SUCCESS);
            EXPECT_LE(20 * std::log10(peak), ceilingDB + 0.1) << s.name << " channel " << c;
        }
        ebur128_destroy(&meter);
    }
}

namespace {

// The limiter frame by frame as its rule reads: every frame's six interpolated values, the hold blocks and
// the envelope, with nothing skipped.
struct PlainLimiter {
    const MixKernel& k;
    int L, R;
    std::vector<float> ring;  // (left, right) pairs
    const float* tables;
    float E = 0, running = 0, blocks[4] = {};
    int count = 0, slot = 0, pos = 0;

    explicit PlainLimiter(const MixKernel& kernel)
        : k(kernel), L(kernel.lookAhead), R(2 * kernel.lookAhead), ring(size_t(4 * kernel.lookAhead), 0.0f),
          tables(kernel.envelope + MixKernel::envelopeHeader + 4 * kernel.lookAhead) {}

    // One cycle in place; true when it counts as heavy.
    bool cycle(std::vector<float>& left, std::vector<float>& right) {
        bool heavy = false;
        for (size_t f = 0; f < left.size(); ++f) {
            ring[size_t(2 * pos)] = left[f];
            ring[size_t(2 * pos + 1)] = right[f];
            pos = (pos + 1) % R;
            auto at = [&](int j, int ch) { return ring[size_t(2 * ((pos + j) % R) + ch)]; };
            const float dl = at(L - 1, 0), dr = at(L - 1, 1);
            float peak = std::max(std::fabs(dl), std::fabs(dr));
            for (int p = 0; p < 3; ++p)
                for (int ch = 0; ch < 2; ++ch) {
                    float sum = 0;
                    for (int j = 0; j < R; ++j) sum += at(j, ch) * tables[p * R + j];
                    peak = std::max(peak, std::fabs(sum));
                }
            running = std::max(running, peak);
            if (++count >= k.holdFrames) {
                blocks[slot] = running;
                slot = (slot + 1) % 4;
                count = 0;
                running = 0;
            }
            const float hold = std::max({running, blocks[0], blocks[1], blocks[2], blocks[3]});
            E = std::max(k.release * E, hold);
            left[f] = dl;
            right[f] = dr;
            if (E > k.ceiling) {
                const float g = k.ceiling / E;
                left[f] = std::clamp(dl * g, -k.ceiling, k.ceiling);
                right[f] = std::clamp(dr * g, -k.ceiling, k.ceiling);
                heavy = heavy || E > k.ceiling * Dynamics::heavyLimitRatio;
            }
        }
        return heavy;
    }
};

}  // namespace

// Every output bit and every heavy count as the rule frame by frame gives them, on sound that stays well
// under the ceiling, that hovers about it (peaks between samples included), that swings between loud and
// quiet, and in cycles of uneven lengths.
TEST(Dynamics, LimiterOutputIsTheRuleFrameByFrame) {
    struct Signal { const char* name; std::function<float(size_t, int)> sample; };
    // The half-sample table's signs over and over: once a window lines up with them, its interpolated value
    // is the sum of the tap magnitudes (about 2.2) times the amplitude.
    std::vector<float> signs;
    {
        Kernel k;
        const int taps = 2 * k.k.lookAhead;
        for (int j = 0; j < taps; ++j)
            signs.push_back(k.k.envelope[MixKernel::envelopeHeader + 2 * taps + taps + j] < 0 ? -1.0f : 1.0f);
    }
    const Signal signals[] = {
        {"the worst case for the interpolation", [&](size_t i, int c) {
             return (0.4f + 0.1f * float(i % 7000) / 7000) * signs[i % signs.size()] * (c == 0 ? 1.0f : -0.5f);
         }},
        {"quiet tones", [](size_t i, int c) { return float(0.3 * std::sin(0.031 * double(i) + c)); }},
        {"rising to the ceiling and past it", [](size_t i, int c) {
             return float((0.5 + double(i) / 20000) * std::sin(0.07 * double(i) * (1 + 0.3 * c)));
         }},
        {"quarter-rate sines peaking between samples", [](size_t i, int c) {
             const double a = 0.9 + 0.1 * std::sin(double(i) / 900);
             return float(a * std::sin(std::numbers::pi / 2 * double(i) + std::numbers::pi / 4 + 0.01 * c));
         }},
        {"lone peaks in quiet sound", [](size_t i, int c) {
             const bool spike = i % 3001 == 1500 || i % 4999 == 77;
             return spike ? (c == 0 ? 1.5f : -1.1f) : float(0.2 * std::sin(0.013 * double(i)));
         }},
        {"loud and quiet", [](size_t i, int c) {
             uint32_t seed = uint32_t(i * 2 + size_t(c)) * 2654435761u;
             seed ^= seed >> 13;
             const double noise = double(seed % 20000) / 10000 - 1;
             return float(((i / 1700) % 3 == 0 ? 1.6 : 0.35) * noise);
         }},
    };
    for (const Signal& s : signals)
        for (uint32_t cycle : {512u, 77u, 1000u}) {
            Kernel k;
            PlainLimiter plain(k.k);
            std::atomic<uint32_t> heavy{0};
            uint32_t plainHeavy = 0;
            for (size_t start = 0; start < 20000; start += cycle) {
                std::vector<float> left(cycle), right(cycle);
                Buffers io({{2, int(cycle)}});
                for (uint32_t f = 0; f < cycle; ++f) {
                    left[f] = io.at(0, 0, f) = s.sample(start + f, 0);
                    right[f] = io.at(0, 1, f) = s.sample(start + f, 1);
                }
                Dynamics::limit(k.k, io.list, &heavy);
                plainHeavy += plain.cycle(left, right) ? 1 : 0;
                for (uint32_t f = 0; f < cycle; ++f) {
                    ASSERT_TRUE(quill::testing::sameBits(io.at(0, 0, f), left[f])) << s.name << ", frame " << start + f;
                    ASSERT_TRUE(quill::testing::sameBits(io.at(0, 1, f), right[f])) << s.name << ", frame " << start + f;
                }
            }
            EXPECT_EQ(heavy.load(), plainHeavy) << s.name << ", cycles of " << cycle;
        }
}

namespace {

class LimiterPaths : public ::testing::TestWithParam<dsp::WidePath> {};

float randomSample(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return float(double(seed >> 8) / double(1 << 24) - 0.5);
}

}  // namespace

// Each interpolated value is the sum of the window's samples times the table's taps, added first tap
// first, on every path; the wide ones only put several frames side by side.
TEST_P(LimiterPaths, EveryRegisterPathInterpolatesTapByTap) {
    const dsp::WidePath path = GetParam();
    SKIP_UNLESS_OFFERED(path);
    uint32_t seed = 5;
    for (int taps : {24, 10, 2, 2 * dsp::kMaxLookAhead})
        for (int frames : {1, 7, 16, 17, 255, 256})
            for (float scale : {2.0f, 3e-38f}) {  // loud, and denormal-range samples
                std::vector<float> line(size_t(2 * (taps + frames))), tables(size_t(3 * taps)), peaks(size_t(frames), 0.0f);
                for (float& v : line) v = randomSample(seed) * scale;
                for (float& v : tables) v = randomSample(seed);
                dsp::interpolatedPeaks(path, line.data(), frames, taps, tables.data(), peaks.data());
                for (int i = 0; i < frames; ++i) {
                    float expected = 0;
                    for (int p = 0; p < 3; ++p)
                        for (int ch = 0; ch < 2; ++ch) {
                            float sum = 0;
                            for (int k = 0; k < taps; ++k)
                                sum += line[size_t(2 * (i + 1 + k) + ch)] * tables[size_t(p * taps + k)];
                            expected = std::max(expected, std::fabs(sum));
                        }
                    ASSERT_TRUE(quill::testing::sameBits(peaks[size_t(i)], expected))
                        << taps << " taps, " << frames << " frames, frame " << i;
                }
            }
    // The whole limiter then gives the same bits as on the baseline path, cycles of odd lengths included.
    std::vector<float> left(5000), right(5000);
    for (size_t f = 0; f < left.size(); ++f) {
        left[f] = randomSample(seed) * 5;
        right[f] = randomSample(seed) * 3;
    }
    Kernel wide, baseline;
    wide.k.path = path;
    baseline.k.path = dsp::WidePath::baseline;
    for (uint32_t cycle : {511u, 3u, 1024u}) {
        const auto a = limitSignal(wide.k, left, right, cycle), b = limitSignal(baseline.k, left, right, cycle);
        ASSERT_EQ(a.first, b.first) << cycle;
        ASSERT_EQ(a.second, b.second) << cycle;
    }
}

INSTANTIATE_TEST_SUITE_P(Registers, LimiterPaths, quill::testing::allPaths, quill::testing::pathName);
