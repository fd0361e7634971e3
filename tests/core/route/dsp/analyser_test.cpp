/*
 * Checks the spectrum analyser against its rule, from filter design to display values.
 * Analyser::process takes output buffers, mixes left and right to mono, runs it through one
 * band-pass per active band and follows each result with a fast-rising, slowly falling level; it
 * also keeps thinned-out waveforms and side levels. The read methods return these from the kernel,
 * VisualsSnapshot::mix joins several outputs, and BandMeterBallistics turns levels into falling
 * bars and held peaks. Filter state, levels and ring positions persist between calls, so the order
 * in which buffers are fed matters, and a kernel is released with deallocate.
 */
#include "core/route/dsp/analyser.h"

#include "core/equalizer/equalizer.h"
#include "core/route/dsp/band_meter_ballistics.h"
#include "tests/core/route/dsp/test_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quill;
using quill::testing::Buffers;

namespace {

// These are 25 centres instead of the analyser's own 33, so an index in the Spectrum tests means
// another frequency than in the tests that build a kernel from the rate alone.
std::vector<double> equalizerCentres() { return {Equalizer::centres().begin(), Equalizer::centres().end()}; }

// Each test gets a fresh kernel, while several feeds within one test continue from the same filter
// state.
struct Spectrum : ::testing::Test {
    AnalyserKernel k{48000, equalizerCentres()};
    ~Spectrum() override { k.deallocate(); }
    void feed(Buffers& io) { Analyser::process(k, io.list); }
};

}  // namespace

TEST(Analyser, BandsAndTheirDesign) {
    ASSERT_EQ(Analyser::centres().size(), 33u);
    EXPECT_NEAR(Analyser::centres()[0], 19.95, 0.005);
    // The centres lie ten to a decade: thirty steps up from 19.95 is a thousandfold.
    EXPECT_NEAR(Analyser::centres()[30], 19952.62, 0.005);
    EXPECT_EQ(Analyser::labels()[2], "31.5");
    EXPECT_EQ(Analyser::labels()[32], "24k");

    struct Case { double rate; int active; int decimation; };
    // A lower rate leaves fewer bands active: at 44100 the one at 19952 Hz drops out as well. A
    // rate of 0 gives the same result as 48000.
    for (Case c : {Case{48000, 31, 8}, Case{44100, 30, 7}, Case{96000, 33, 16}, Case{0, 31, 8}}) {
        AnalyserKernel k(c.rate);
        EXPECT_EQ(k.bands, 33);
        EXPECT_EQ(k.active, c.active) << c.rate;
        EXPECT_EQ(k.decimation, c.decimation) << c.rate;
        k.deallocate();
    }
    AnalyserKernel k(48000);
    // The attack is the share of the gap closed per frame, with a time constant of 4 ms; the
    // release is the factor kept per frame, with 150 ms.
    EXPECT_FLOAT_EQ(k.attack, float(1 - std::exp(-1 / (0.004 * 48000))));
    EXPECT_FLOAT_EQ(k.release, float(std::exp(-1 / (0.15 * 48000))));
    k.deallocate();

    // The band-pass has 0 dB at its centre; out-of-range designs are all zeros.
    const Biquad b = Analyser::bandPass(1000, Analyser::q, 48000);
    EXPECT_NEAR(Equalizer::magnitudeDB(b, 1000, 48000), 0, 1e-9);
    EXPECT_LT(Equalizer::magnitudeDB(b, 2000, 48000), -15);
    // A centre too near half the rate, a zero centre, a zero q and a zero rate each give a filter
    // whose output is silence.
    for (Biquad zero : {Analyser::bandPass(22000, 4, 48000), Analyser::bandPass(0, 4, 48000), Analyser::bandPass(100, 0, 48000),
                        Analyser::bandPass(100, 4, 0)})
        EXPECT_EQ(zero, (Biquad{0, 0, 0, 0, 0}));
}

TEST_F(Spectrum, ASineDrivesItsBandAndDecaysWhenItStops) {
    Buffers tone({{2, 48000}});
    tone.fill(0, 0, quill::testing::sine(1000, 1.0, 48000));
    tone.fill(0, 1, quill::testing::sine(1000, 1.0, 48000));
    feed(tone);
    auto levels = k.readLevels();
    ASSERT_EQ(levels.size(), 25u);
    EXPECT_GT(levels[13], 0.85f);  // the envelope rides just under the sine's peak
    EXPECT_LE(levels[13], 1.0f);
    EXPECT_LT(levels[0], 0.02);
    EXPECT_LT(levels[24], 0.02);
    EXPECT_LT(levels[10], levels[12]);

    // After 150 ms of silence the level is down by a factor e.
    Buffers silence({{2, 7200}});
    const float before = levels[13];
    feed(silence);
    EXPECT_NEAR(k.readLevels()[13] / before, std::exp(-1.0), 0.02);
    // Three more seconds are twenty release times, a factor of about 2e-9, which is under the 1e-7
    // floor and therefore reads as exactly 0.
    Buffers longer({{2, 48000 * 3}});
    feed(longer);
    EXPECT_EQ(k.readLevels()[13], 0.0f);
}

TEST_F(Spectrum, FourBandsAtATimeEqualTheBandByBandRule) {
    Buffers noise({{2, 1000}});
    uint32_t seed = 1;
    // A fixed seed makes the noise the same on each run. Only the left channel is filled.
    noise.fill(0, 0, [&](uint32_t) { seed = seed * 1664525u + 1013904223u; return float(int32_t(seed)) / 4e9f; });
    feed(noise);
    const auto levels = k.readLevels();
    const auto wave = noise.channel(0, 0);
    for (int band : {0, 5, 13, 24}) {
        const Biquad b = Analyser::bandPass(Equalizer::centres()[size_t(band)], Analyser::q, 48000);
        double z1 = 0, z2 = 0;
        float level = 0;
        for (float l : wave) {
            // The right channel is silent, so the mono sample is half the left one. The sum is
            // done in float and widened afterwards, as the results must match exactly.
            const double m = double((l + 0.0f) * 0.5f);
            const double y = b.b0 * m + z1;
            // The order counts: z1 needs the old z2, so z2 is updated last.
            z1 = b.b1 * m - b.a1 * y + z2;
            z2 = b.b2 * m - b.a2 * y;
            const float e = float(std::fabs(y));
            level = level < e ? level + k.attack * (e - level) : level * k.release;
        }
        // Levels under 1e-7 become 0 at the end of a cycle, so the reference applies the same
        // floor once, after its loop.
        EXPECT_EQ(levels[size_t(band)], level < 1e-7f ? 0.0f : level) << band;
    }
}

TEST(Analyser, VisualsBandsAboveTheLimitStaySilent) {
    for (auto [rate, silent] : std::vector<std::pair<double, int>>{{48000, 2}, {96000, 0}}) {
        AnalyserKernel k(rate);
        Buffers noise({{2, 4800}});
        uint32_t seed = 9;
        for (uint32_t c = 0; c < 2; ++c)
            noise.fill(0, c, [&](uint32_t) { seed = seed * 1664525u + 1013904223u; return float(int32_t(seed)) / 3e9f; });
        Analyser::process(k, noise.list);
        const auto levels = k.readLevels();
        ASSERT_EQ(levels.size(), 33u);
        // The comparison works both ways: bands 31 and 32 must be zero at 48000, and each band
        // below them must not be.
        for (int i = 0; i < 33; ++i) EXPECT_EQ(levels[size_t(i)] == 0, i >= 33 - silent) << rate << " band " << i;
        k.deallocate();
    }
}

TEST(Analyser, WaveformsAndSides) {
    AnalyserKernel k(48000);
    EXPECT_EQ(k.readWave(), std::vector<float>(128, 0.f));
    // A mono output feeds the same sample as left and right.
    Buffers mono({{1, 128 * 8}});
    mono.fill(0, 0, [](uint32_t f) { return float(f % 64) / 64; });
    Analyser::process(k, mono.list);
    // One frame in eight is stored, so 128 * 8 frames write each of the 128 slots once.
    EXPECT_EQ(k.cursor[0], 0);  // the ring is full and back at its start
    const auto wave = k.readWave();
    EXPECT_EQ(wave, k.readSideWave(false));
    EXPECT_EQ(wave, k.readSideWave(true));
    EXPECT_EQ(wave[0], float(7) / 64);  // every eighth frame, oldest first
    EXPECT_EQ(wave[1], float(15) / 64);
    const auto sides = k.readSides();
    EXPECT_GT(sides[0], 0);
    EXPECT_EQ(sides[0], sides[1]);

    Buffers stereo({{2, 16}});
    stereo.fill(0, 0, [](uint32_t) { return 0.5f; });
    // Frame 3 is not among the stored ones (7 and 15), so it never shows in the waveform, but the
    // filters still meet it.
    stereo.fill(0, 1, [](uint32_t f) { return f == 3 ? std::numeric_limits<float>::quiet_NaN() : -0.25f; });
    Analyser::process(k, stereo.list);
    const auto left = k.readSideWave(false), right = k.readSideWave(true), mid = k.readWave();
    EXPECT_EQ(left.back(), 0.5f);
    EXPECT_EQ(right.back(), -0.25f);
    // Half the sum of 0.5 and -0.25.
    EXPECT_EQ(mid.back(), 0.125f);
    const auto snapshot = k.readSnapshot();
    // This would also fail if the bad sample had reached a level, since not-a-number is unequal to
    // itself.
    EXPECT_EQ(snapshot.levels, k.readLevels());
    EXPECT_EQ(snapshot.waveRight, right);
    k.deallocate();
}

TEST(Analyser, ResetIsCarriedOutByTheProcessingThread) {
    AnalyserKernel k(48000);
    Buffers tone({{2, 4800}});
    tone.fill(0, 0, quill::testing::sine(1000, 1.0, 48000));
    Analyser::process(k, tone.list);
    // 4800 frames store 600 samples, four full rounds of 128 and 88 more, so the cursor stands at
    // 88 and a reset to 0 would be noticed.
    const int64_t cursor = k.cursor[0];
    ASSERT_GT(k.readLevels()[17], 0.1f);
    // This only leaves a request; the next process call does the clearing, so the caller never
    // writes to blocks the IO side is using.
    k.reset();
    // Until the IO side has carried it out, the reads give the reset values; the blocks are untouched.
    EXPECT_EQ(k.readLevels(), std::vector<float>(33, 0.f));
    EXPECT_EQ(k.readWave(), std::vector<float>(128, 0.f));
    EXPECT_EQ(k.readSides(), (std::vector<float>{0, 0}));
    // Read straight from the block, past the read methods, to show that the old level is still
    // there.
    EXPECT_GT(k.levels[17], 0.1f);
    Buffers silence({{2, 1}});
    Analyser::process(k, silence.list);
    EXPECT_EQ(k.levels[17], 0.0f);
    // Each band has two state values side by side, so band 17 starts at 34.
    EXPECT_EQ(k.state[2 * 17], 0.0);
    EXPECT_EQ(k.cursor[0], cursor);  // the cursor stays
    EXPECT_EQ(k.wave[5], 0.0f);
    k.deallocate();
}

TEST(VisualsSnapshot, MixingTakesLargestLevelsAndSummedLimitedWaves) {
    EXPECT_EQ(VisualsSnapshot::mix({}), VisualsSnapshot::empty());
    VisualsSnapshot a = VisualsSnapshot::empty(), b = VisualsSnapshot::empty();
    // 0.7 + 0.7 is limited to 1, and -0.9 - 0.3 below to -1. Levels take the larger value instead
    // of the sum.
    a.wave[3] = b.wave[3] = 0.7f;
    a.waveLeft[0] = -0.9f;
    b.waveLeft[0] = -0.3f;
    a.levels[2] = 0.2f;
    b.levels[2] = 0.5f;
    a.sides = {0.1f, 0.8f};
    b.sides = {0.4f};  // shorter lists mix over their length
    b.waveRight = {0.25f};
    const VisualsSnapshot m = VisualsSnapshot::mix({a, b});
    EXPECT_EQ(m.wave[3], 1.0f);
    EXPECT_EQ(m.waveLeft[0], -1.0f);
    EXPECT_EQ(m.levels[2], 0.5f);
    EXPECT_EQ(m.sides, (std::vector<float>{0.4f, 0.8f}));
    EXPECT_EQ(m.waveRight[0], 0.25f);
    // The one-sample list of b does not shorten the result.
    EXPECT_EQ(m.waveRight.size(), 128u);
}

TEST(BandMeterBallistics, BarsFallPeaksHoldThenFall) {
    BandMeterBallistics meter;
    ASSERT_EQ(meter.bars.size(), 25u);
    EXPECT_TRUE(meter.isIdle());
    std::vector<float> loud(25, 0.f);
    loud[4] = 1;
    meter.update(loud, 0.04);
    EXPECT_EQ(meter.bars[4], 1);
    EXPECT_EQ(meter.peaks[4], 1);
    meter.update({}, 1.0);  // a shorter list is silence
    // Bars keep 0.02 of their height per second by default.
    EXPECT_NEAR(meter.bars[4], 0.02f, 1e-6);
    EXPECT_EQ(meter.peaks[4], 1);  // held for 1 s
    // The hold was used up by the second before, so this whole half second counts as fall: 0.1 to
    // the power 0.5 is about 0.32.
    meter.update({}, 0.5);
    EXPECT_NEAR(meter.peaks[4], std::pow(0.1f, 0.5f), 1e-6);
    EXPECT_GE(meter.peaks[4], meter.bars[4]);
    meter.update({}, -3);  // a negative step counts as none
    EXPECT_NEAR(meter.peaks[4], std::pow(0.1f, 0.5f), 1e-6);
    // Not-a-number counts as silence, and 7 is limited to full height.
    meter.update({std::numeric_limits<float>::quiet_NaN(), 7}, 0.01);
    EXPECT_EQ(meter.bars[0], 0);
    EXPECT_EQ(meter.bars[1], 1);
    for (int i = 0; i < 20; ++i) meter.update({}, 1.0);
    EXPECT_TRUE(meter.isIdle());
    meter.update(loud, 0.1);
    meter.reset();
    EXPECT_TRUE(meter.isIdle());

    // Unusable settings are brought into range: at least one band, no negative hold, retention
    // between 0 and 1, and 0 for not-a-number.
    BandMeterBallistics odd(0, -1, 7, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(odd.bars.size(), 1u);
    EXPECT_EQ(odd.holdSeconds, 0);
    EXPECT_EQ(odd.barRetentionPerSecond, 1);
    EXPECT_EQ(odd.peakRetentionPerSecond, 0);
}

namespace {

class AnalyserPaths : public ::testing::TestWithParam<dsp::WidePath> {};

// The rings, their cursor and the side levels, kept by the rule as written.
struct Rings {
    // The side ring holds left and right in turn, hence twice the length.
    std::vector<float> wave = std::vector<float>(128, 0.f), sideWave = std::vector<float>(256, 0.f);
    float sides[2] = {0, 0};
    int64_t p = 0, c = 0;

    void frame(const AnalyserKernel& k, float l, float r, float m) {
        // The count runs on across cycles, so a buffer shorter than the decimation still moves the
        // ring forward. The frame that completes the count is the one stored, not an average.
        if (++c >= k.decimation) {
            wave[size_t(p)] = m;
            sideWave[size_t(2 * p)] = l;
            sideWave[size_t(2 * p + 1)] = r;
            p = p + 1 == 128 ? 0 : p + 1;
            c = 0;
        }
        for (int side = 0; side < 2; ++side) {
            const float e = std::fabs(side == 0 ? l : r);
            float& v = sides[side];
            v = v < e ? v + k.attack * (e - v) : v * k.release;
        }
    }
    // The kernel holds the same bits.
    void expectIn(const AnalyserKernel& k) const {
        for (int side = 0; side < 2; ++side) {
            const float v = sides[side];
            // The running value here is kept raw; the floor that the kernel applies to its side
            // levels is applied only for the comparison.
            EXPECT_TRUE(quill::testing::sameBits(k.sides[side], std::isfinite(v) && v >= 1e-7f ? v : 0.0f)) << side;
        }
        EXPECT_EQ(k.cursor[0], p);
        EXPECT_EQ(k.cursor[1], c);
        EXPECT_EQ(std::vector<float>(k.wave, k.wave + 128), wave);
        EXPECT_EQ(std::vector<float>(k.sideWave, k.sideWave + 256), sideWave);
    }
};

// The band-by-band rule over one cycle as written (no shortcut), then the end-of-cycle settling.
void referenceCycle(const AnalyserKernel& k, Buffers& io, int n, std::vector<double>& z, std::vector<float>& level,
                    Rings* rings = nullptr) {
    // Coefficients, attack and release come from the kernel, so this checks the processing and not
    // the design. State and levels belong to the caller and carry over to the next cycle.
    for (int f = 0; f < n; ++f) {
        float l = io.at(0, 0, uint32_t(f)), r = io.at(0, 1, uint32_t(f));
        if (!std::isfinite(l)) l = 0;
        if (!std::isfinite(r)) r = 0;
        if (rings != nullptr) rings->frame(k, l, r, (l + r) * 0.5f);
        // The sum is taken in float, so two large finite samples can reach infinity before the
        // value is widened to double.
        const double m = (l + r) * 0.5f;
        for (int b = 0; b < k.active; ++b) {
            // Five numbers per band, in the order b0, b1, b2, a1, a2.
            const double* c = k.coefficients + 5 * b;
            double& z1 = z[size_t(2 * b)];
            double& z2 = z[size_t(2 * b + 1)];
            const double y = c[0] * m + z1;
            z1 = c[1] * m - c[3] * y + z2;
            z2 = c[2] * m - c[4] * y;
            const float e = float(std::fabs(y));
            float& v = level[size_t(b)];
            v = v < e ? v + k.attack * (e - v) : v * k.release;
        }
    }
    for (int b = 0; b < k.active; ++b) {
        double& z1 = z[size_t(2 * b)];
        double& z2 = z[size_t(2 * b + 1)];
        // One bad value clears both, because each feeds the other on the next frame and the band
        // would never recover.
        if (!std::isfinite(z1) || !std::isfinite(z2)) z1 = z2 = 0;
        if (std::fabs(z1) < 1e-18) z1 = 0;
        if (std::fabs(z2) < 1e-18) z2 = 0;
        float& v = level[size_t(b)];
        if (!std::isfinite(v) || v < 1e-7f) v = 0;
    }
}

}  // namespace

// Every lane of a wide path follows the band-by-band rule: compared with it, written plainly, at both rates.
TEST_P(AnalyserPaths, EveryRegisterPathGivesTheBandByBandBits) {
    const dsp::WidePath path = GetParam();
    SKIP_UNLESS_OFFERED(path);
    // The two rates give 31 and 30 active bands, neither a multiple of four, so an incomplete last
    // group is covered as well.
    for (double rate : {48000.0, 44100.0}) {
        AnalyserKernel k(rate);
        k.path = path;
        const int active = k.active;
        std::vector<double> z(size_t(2 * active), 0.0);
        std::vector<float> level(size_t(active), 0.0f);
        Rings rings;
        uint32_t seed = 9;
        int cycle = 0;
        // 1 and 7 frames together make the first stored sample at 48000, which only works if the
        // count survives the end of a cycle.
        for (int n : {1, 7, 300, 513, 64}) {
            const float scale = cycle++ == 2 ? 2e-38f : 0.8f;  // one cycle of denormal-range samples
            Buffers io({{2, n}});
            for (uint32_t ch = 0; ch < 2; ++ch)
                io.fill(0, ch, [&](uint32_t f) {
                    seed = seed * 1664525u + 1013904223u;
                    // Not-a-number on the left at frame 200, minus infinity on the right at frame
                    // 201: each counts as 0 while the other channel still contributes.
                    if (n == 513 && f == 200 + ch) return ch == 0 ? std::numeric_limits<float>::quiet_NaN() : -INFINITY;
                    return float(double(seed >> 8) / double(1 << 24) - 0.5) * scale;
                });
            referenceCycle(k, io, n, z, level, &rings);
            Analyser::process(k, io.list);
            rings.expectIn(k);
            for (int b = 0; b < active; ++b) {
                // Bits are compared instead of values with a tolerance, so a changed order of
                // operations or a fused multiply-add that rounds differently would show.
                ASSERT_TRUE(quill::testing::sameBits(k.state[2 * b], z[size_t(2 * b)])) << rate << " band " << b;
                ASSERT_TRUE(quill::testing::sameBits(k.state[2 * b + 1], z[size_t(2 * b + 1)])) << rate << " band " << b;
                ASSERT_TRUE(quill::testing::sameBits(k.levels[b], level[size_t(b)])) << rate << " band " << b;
            }
        }
        k.deallocate();
    }
}

INSTANTIATE_TEST_SUITE_P(Registers, AnalyserPaths, quill::testing::allPaths, quill::testing::pathName);

// Two channels near the float limit add up to an infinite mono sample: the bands still follow the rule
// as written, in the chunk that holds it and in the cycles after, on every path.
TEST_P(AnalyserPaths, AnInfiniteMonoSampleFollowsTheRuleAsWritten) {
    const dsp::WidePath path = GetParam();
    SKIP_UNLESS_OFFERED(path);
    AnalyserKernel k(48000);
    k.path = path;
    std::vector<double> z(size_t(2 * k.active), 0.0);
    std::vector<float> level(size_t(k.active), 0.0f);
    uint32_t seed = 5;
    struct Cycle {
        int frames;
        int loudFrame;  // -1: none
    };
    // An infinite sample late in a long cycle, then one near the start of another, each followed
    // by an ordinary cycle that must begin with cleared state and levels.
    for (const Cycle& c : {Cycle{300, -1}, Cycle{600, 400}, Cycle{64, -1}, Cycle{300, 3}, Cycle{513, -1}}) {
        Buffers io({{2, c.frames}});
        for (uint32_t ch = 0; ch < 2; ++ch)
            io.fill(0, ch, [&](uint32_t f) {
                seed = seed * 1664525u + 1013904223u;
                // Both channels return this at the same frame: the sum of 6.0e38 exceeds the float
                // maximum of about 3.4e38, though each sample is finite and passes the check on
                // its own.
                if (int(f) == c.loudFrame) return 3.0e38f;
                return float(double(seed >> 8) / double(1 << 24) - 0.5) * 0.8f;
            });
        // No rings are passed, so only the bands are compared here.
        referenceCycle(k, io, c.frames, z, level);
        Analyser::process(k, io.list);
        for (int b = 0; b < k.active; ++b) {
            ASSERT_TRUE(quill::testing::sameBits(k.state[2 * b], z[size_t(2 * b)])) << c.frames << " band " << b;
            ASSERT_TRUE(quill::testing::sameBits(k.state[2 * b + 1], z[size_t(2 * b + 1)])) << c.frames << " band " << b;
            ASSERT_TRUE(quill::testing::sameBits(k.levels[b], level[size_t(b)])) << c.frames << " band " << b;
        }
    }
    k.deallocate();
}
