/*
 * Checks the equaliser kernels mainly against the same arithmetic written out in plain form.
 * Reference filters a copy of the input section by section, and the kernel's output must then
 * equal it exactly, with delay words carried from cycle to cycle on both sides. Settings reach a
 * kernel through a cell, so a test changes the cell and processes another cycle to see the effect.
 * The Compare tests instead feed a constant and work back from the output level to the mix
 * position between two slots.
 */
#include "core/route/dsp/equalizer_kernel.h"

#include "core/equalizer/equalizer.h"
#include "tests/core/route/dsp/test_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quill;
using quill::testing::Buffers;
using quill::testing::sameBits;

namespace {

// As 7 and 25 share no factor, (i * 7) % 25 takes each value from 0 to 24 once, giving the whole
// decibels from -12 to 12 in shuffled order. Band 16 lands on 0 (112 % 25 = 12) and band 3 is set
// to 0, so two sections are skipped.
EqualizerSetting shaped() {
    EqualizerSetting s;
    for (int i = 0; i < 25; ++i) s.gainsDB[size_t(i)] = float((i * 7) % 25) - 12.0f;  // every band, both signs
    s.gainsDB[3] = 0;                                                                   // one band bypassed
    s.bassDB = 4.5f;
    s.preampDB = -3.5f;
    return s;
}

// The section-by-section rule, written plainly: each section over the whole channel before the next.
struct Reference {
    // Two delay words per section, the 25 bands first and the shelf at index 25. They carry over
    // between calls of run(), so a channel needs a Reference of its own and its cycles in order.
    std::vector<std::array<double, 2>> z;
    explicit Reference() : z(26, {0, 0}) {}
    void run(const EqualizerSetting& setting, std::vector<float>& channel, double rate) {
        const EqualizerSetting s = setting.normalized();
        for (int k = 0; k < 26; ++k) {
            const float gain = k < 25 ? s.gainsDB[size_t(k)] : s.bassDB;
            // A section this close to 0 dB is left out altogether: the samples pass without
            // rounding and its delay words keep their old values.
            if (std::fabs(gain) < 0.01f) continue;
            const Biquad b = k < 25 ? Equalizer::coefficients(Equalizer::centres()[size_t(k)], gain, Equalizer::q, rate)
                                    : Equalizer::lowShelf(100, gain, rate);
            double& z1 = z[size_t(k)][0];
            double& z2 = z[size_t(k)][1];
            for (float& x : channel) {
                // Kept as a double because x is overwritten below. Rounding y to float between
                // sections is part of the rule; passing doubles on would give other low bits.
                const double in = x;
                const double y = b.b0 * in + z1;
                // z1 takes the old z2, so it has to be updated before z2 is.
                z1 = b.b1 * in - b.a1 * y + z2;
                z2 = b.b2 * in - b.a2 * y;
                x = float(y);
            }
            // Checked once per cycle, after the last sample. One bad word clears both, so the next
            // cycle starts this section from silence.
            if (!std::isfinite(z1) || !std::isfinite(z2)) z1 = z2 = 0;
            if (std::fabs(z1) < 1e-18) z1 = 0;
            if (std::fabs(z2) < 1e-18) z2 = 0;
        }
        const double preamp = std::pow(10.0, double(s.preampDB) / 20.0);
        if (preamp != 1.0)
            for (float& x : channel) x = float(double(x) * preamp);
    }
};

// Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence everywhere. The top 24
// bits, scaled and moved down by a half, lie in [-0.5, 0.5), which a float holds exactly.
float noise(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return float(double(seed >> 8) / double(1 << 24) - 0.5);
}

// pair comes first because members are built in declaration order and both kernels are constructed
// from it.
struct Slots {
    EqualizerPair pair;
    EqualizerKernel a;
    EqualizerCompareKernel compare;
    Slots(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& c, int channels = 2)
        : pair(heard, c), a(pair.a(), channels, 48000), compare(pair, channels, 48000) {}
    ~Slots() {
        a.deallocate();
        compare.deallocate();
    }
};

}  // namespace

TEST(EqualizerKernel, PlaysTheStoredValuesFromTheFirstCycleExactlyAsSectionBySection) {
    // Cycles of odd lengths too, so that the pipelined sections meet every edge case.
    const std::vector<int> cycles = {512, 1, 2, 3, 5, 480, 4, 7};
    for (const char* layout : {"stereo", "mono", "split"}) {
        // One kernel and one Reference per channel live through all the cycle lengths of a layout,
        // so a delay word handed over wrongly shows in the following cycle.
        EqualizerCell cell(shaped());
        EqualizerKernel k(cell, 2, 48000);
        Reference left, right;
        uint32_t seed = 7;
        for (int n : cycles) {
            Buffers io = std::string(layout) == "stereo" ? Buffers({{2, n}})
                         : std::string(layout) == "mono" ? Buffers({{1, n}})
                                                         : Buffers({{1, n}, {1, n}});
            for (size_t b = 0; b < io.buffers.size(); ++b)
                for (uint32_t c = 0; c < io.buffers[b].numberChannels; ++c) io.fill(b, c, [&](uint32_t) { return noise(seed); });
            std::vector<float> l = io.channel(0, 0);
            std::vector<float> r = io.buffers.size() == 2 ? io.channel(1, 0) : io.buffers[0].numberChannels == 2 ? io.channel(0, 1) : std::vector<float>{};
            Equalizer::process(k, io.list);
            left.run(shaped(), l, 48000);
            ASSERT_EQ(io.channel(0, 0), l) << layout << " cycle of " << n;
            if (!r.empty()) {
                right.run(shaped(), r, 48000);
                ASSERT_EQ(io.buffers.size() == 2 ? io.channel(1, 0) : io.channel(0, 1), r) << layout << " cycle of " << n;
            }
        }
        k.deallocate();
    }
}

TEST(EqualizerKernel, GainsSlewAtFortyEightDecibelsPerSecond) {
    for (auto [frames, cycles] : std::vector<std::pair<int, int>>{{512, 24}, {64, 48}}) {
        EqualizerCell cell(EqualizerSetting{});
        EqualizerKernel k(cell, 2, 48000);
        Buffers io({{2, frames}});
        // A first cycle takes the stored gains without a ramp, so the flat setting is played once
        // before the change. Otherwise band 13 would start at 12 dB with no slew to see.
        Equalizer::process(k, io.list);
        EqualizerSetting loud;
        loud.gainsDB[13] = 12;
        cell.apply(loud);
        // 48 dB/s over 512 frames is 48 * 512 / 48000 = 0.512 dB per cycle. For 64 frames that
        // would be 0.064 dB, but the expected step is 0.25 dB, so short cycles move faster than
        // the named rate. Both cycle counts suffice: 24 * 0.512 = 12.288 and 48 * 0.25 = 12.
        const float step = frames == 512 ? 0.512f : 0.25f;
        for (int c = 1; c <= cycles; ++c) {
            Equalizer::process(k, io.list);
            // Band n is read at seen[n + 2], so band 13 is at 15.
            ASSERT_NEAR(k.seen[15], std::min(step * float(c), 12.0f), 1e-4) << c;
        }
        EXPECT_EQ(k.seen[15], 12.0f);
        k.deallocate();
    }
}

TEST(EqualizerKernel, FollowsTheDesignedResponse) {
    EqualizerSetting s = EqualizerSetting{}.applying(Equalizer::presets()[6]);  // Rock with its headroom
    s.bassDB = 3;
    s.preampDB = -2;
    EqualizerCell cell(s);
    const double rate = 48000;
    // Whole periods in the last 0.25 s, measured by correlation with the sine.
    for (double hz : {40.0, 100.0, 252.0, 1000.0, 3152.0, 9000.0, 16000.0}) {
        EqualizerKernel k(cell, 2, rate);
        Buffers io({{2, 24000}});
        io.fill(0, 0, quill::testing::sine(hz, 0.25, rate));
        io.fill(0, 1, quill::testing::sine(hz, 0.25, rate, 1.0));
        Equalizer::process(k, io.list);
        // Using both sine and cosine makes the result independent of the filters' phase shift. The
        // sums need whole periods: the last 12000 frames hold 10 periods at 40 Hz and 63 at 252
        // Hz. The first 12000 let the filters settle.
        double s1 = 0, c1 = 0;
        for (uint32_t f = 12000; f < 24000; ++f) {
            s1 += io.at(0, 0, f) * std::sin(2 * std::numbers::pi * hz * f / rate);
            c1 += io.at(0, 0, f) * std::cos(2 * std::numbers::pi * hz * f / rate);
        }
        // A sine of amplitude A sums to A * 12000 / 2, hence 2 / 12000; dividing by the input's
        // 0.25 leaves the gain. An unchanged sine sums to 1500, a ratio of 1 or 0 dB.
        const double measured = 20 * std::log10(2 * std::hypot(s1, c1) / 12000 / 0.25);
        EXPECT_NEAR(measured, Equalizer::responseDB(s, {hz}, rate)[0], 0.01) << hz;
        k.deallocate();
    }
}

TEST(EqualizerKernel, SwitchedOffItIsBitExactAndSwitchedOnItStartsClean) {
    EqualizerSetting s = shaped();
    EqualizerCell cell(s);
    EqualizerKernel k(cell, 2, 48000);
    uint32_t seed = 3;
    Buffers io({{2, 256}});
    for (uint32_t c = 0; c < 2; ++c) io.fill(0, c, [&](uint32_t) { return noise(seed); });
    Equalizer::process(k, io.list);
    s.enabled = false;
    cell.apply(s);
    Buffers off = io;
    Equalizer::process(k, off.list);
    EXPECT_EQ(std::memcmp(off.samples[0].data(), io.samples[0].data(), 256 * 2 * 4), 0);
    // Back on: every delay word is cleared, so it plays as a fresh kernel does.
    s.enabled = true;
    cell.apply(s);
    Buffers on = io, fresh = io;
    Equalizer::process(k, on.list);
    EqualizerKernel k2(cell, 2, 48000);
    Equalizer::process(k2, fresh.list);
    EXPECT_EQ(on.samples, fresh.samples);
    k.deallocate();
    k2.deallocate();
}

TEST(EqualizerKernel, ABandComingAliveStartsFromSilence) {
    EqualizerSetting s;
    s.gainsDB[10] = 6;
    EqualizerCell cell(s);
    EqualizerKernel k(cell, 2, 48000);
    Buffers io({{2, 128}});
    io.fill(0, 0, [](uint32_t) { return 0.5f; });
    Equalizer::process(k, io.list);
    // State holds two words per section, so this is the first word of section 20 in the first
    // channel. Added to the output it would give a sample near 123, far over the bound of 1 below.
    k.state[2 * 20] = 123;  // stale words of a bypassed band
    s.gainsDB[20] = 0.25f;
    cell.apply(s);
    Equalizer::process(k, io.list);
    for (uint32_t f = 0; f < 128; ++f) ASSERT_LT(std::fabs(io.at(0, 0, f)), 1.0f);
    k.deallocate();
}

TEST(EqualizerKernel, OnlyTheFirstTwoChannelsAreEqualised) {
    EqualizerSetting s;
    s.preampDB = -6;
    EqualizerCell cell(s);
    EqualizerKernel k(cell, 2, 48000);
    Buffers six({{6, 32}});
    for (uint32_t c = 0; c < 6; ++c) six.fill(0, c, [](uint32_t) { return 1.0f; });
    Equalizer::process(k, six.list);
    const float g = float(std::pow(10.0, -6.0 / 20));
    for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(six.at(0, c, 31), c < 2 ? g : 1.0f) << c;
    // The two channels are counted across buffers: the mono buffers use them up, and the stereo
    // buffer behind them keeps its ones.
    Buffers monoThenMore({{1, 32}, {1, 32}, {2, 32}});
    for (size_t b = 0; b < 3; ++b)
        for (uint32_t c = 0; c < monoThenMore.buffers[b].numberChannels; ++c) monoThenMore.fill(b, c, [](uint32_t) { return 1.0f; });
    Equalizer::process(k, monoThenMore.list);
    EXPECT_EQ(monoThenMore.at(0, 0, 5), g);
    EXPECT_EQ(monoThenMore.at(1, 0, 5), g);
    EXPECT_EQ(monoThenMore.at(2, 0, 5), 1.0f);
    k.deallocate();

    EqualizerKernel single(cell, 1, 48000);
    Buffers stereo({{2, 8}});
    for (uint32_t c = 0; c < 2; ++c) stereo.fill(0, c, [](uint32_t) { return 1.0f; });
    Equalizer::process(single, stereo.list);
    EXPECT_EQ(stereo.at(0, 0, 7), g);
    EXPECT_EQ(stereo.at(0, 1, 7), 1.0f);
    single.deallocate();
}

namespace {

// Slot A passes unchanged, slot B is 6 dB down: the output over a steady input shows the mix position.
struct Compare : ::testing::Test {
    EqualizerSetting a = EqualizerSetting::flat();
    EqualizerSetting b = [] { EqualizerSetting s; s.preampDB = -6; return s; }();
    const double gainB = std::pow(10.0, -6.0 / 20);
    Slots slots{a, EqualizerCompare(b, false)};

    // One cycle; returns the position seen at each frame of the first channel.
    std::vector<double> cycle(int frames, bool keepBothWarm, uint32_t channels = 2) {
        Buffers io({{channels, frames}});
        for (uint32_t c = 0; c < channels; ++c) io.fill(0, c, [](uint32_t) { return 0.5f; });
        // keepBothWarm keeps the unheard slot running. Without it that slot goes cold, and a later
        // switch has to warm it up first.
        Equalizer::processCompare(slots.a, slots.compare, keepBothWarm, io.list);
        std::vector<double> p;
        // Turns the output level back into a position: full level gives 0, slot B's level gives 1,
        // and an even mix, a factor of about 0.7506, gives 0.5. This works because the fade is
        // linear in amplitude.
        for (uint32_t f = 0; f < uint32_t(frames); ++f) p.push_back((1 - io.at(0, 0, f) / 0.5) / (1 - gainB));
        return p;
    }
    void select(bool showingB) {
        auto [heard, compare] = EqualizerCompare::selecting(showingB, showingB ? a : a, EqualizerCompare(b, false));
        slots.pair.apply(heard, compare);
    }
};

}  // namespace

TEST_F(Compare, ASwitchFromASettledSlotWarmsUpThenFades) {
    for (int c = 0; c < 4; ++c) cycle(512, false);
    select(true);
    int frame = 0;
    int firstMoved = -1, reached = -1;
    for (int c = 0; c < 20; ++c) {
        for (double p : cycle(512, false)) {
            if (firstMoved < 0 && p > 1e-6) firstMoved = frame;
            if (reached < 0 && p > 1 - 1e-6) reached = frame;
            ++frame;
        }
    }
    // After 14 cycles B has run for 7168 frames, 32 short of 7200, so the fade waits for the next
    // cycle boundary at 7680.
    EXPECT_EQ(firstMoved, 15 * 512);  // the first cycle that starts with 7,200 frames of B behind it
    EXPECT_GE(firstMoved, 7200);
    // The first frame of the fade is already at 1/960 and the 960th is at 1, so they lie 959
    // frames apart.
    EXPECT_EQ(reached - firstMoved, 959);  // 960 frames of fade
    EXPECT_EQ(slots.compare.state[0], 1.0);
    EXPECT_EQ(slots.compare.state[1], 0.0);  // slot A went cold
}

TEST_F(Compare, WithBothSlotsWarmASwitchFadesAtOnce) {
    for (int c = 0; c < 20; ++c) cycle(512, true);
    select(true);
    const auto p = cycle(512, true);
    EXPECT_NEAR(p[0], 1.0 / 960, 1e-6);
    EXPECT_NEAR(p[479], 0.5, 1e-6);
    // Switching back during the fade reverses it from where it is.
    select(false);
    const auto back = cycle(512, true);
    EXPECT_NEAR(back[0], 511.0 / 960, 1e-6);
}

TEST_F(Compare, LongCyclesAndBadPositionsGoStraightToTheTarget) {
    select(true);
    const auto p = cycle(9000, false);
    EXPECT_NEAR(p.front(), 1.0, 1e-6);
    EXPECT_EQ(slots.compare.state[0], 1.0);
    select(false);
    // A position that is not a number, or lies outside 0 to 1 like the 7 below, is replaced by the
    // target, here 0 for slot A, with no fade.
    slots.compare.state[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NEAR(cycle(512, false).front(), 0.0, 1e-6);
    slots.compare.state[0] = 7;
    EXPECT_NEAR(cycle(512, false).front(), 0.0, 1e-6);
}

TEST_F(Compare, AMonoOutputMixesOneChannel) {
    for (int c = 0; c < 20; ++c) cycle(512, true, 1);
    select(true);
    const auto p = cycle(512, true, 1);
    EXPECT_NEAR(p[479], 0.5, 1e-6);
}

TEST(EqualizerPair, SlotsAndSelectorFollowTheCompareRecord) {
    EqualizerSetting heard;
    heard.gainsDB[0] = 3;
    EqualizerSetting other;
    other.gainsDB[0] = -3;
    // The record holds the setting that is not heard, and true says that B is showing, so heard
    // goes to slot B and other to slot A.
    EqualizerPair pair(heard, EqualizerCompare(other, true));
    EXPECT_TRUE(pair.selectsB());
    EXPECT_EQ(pair.a().slot(2), -3);
    EXPECT_EQ(pair.b().slot(2), 3);
    pair.apply(heard, std::nullopt);
    EXPECT_FALSE(pair.selectsB());
    EXPECT_EQ(pair.a().slot(2), 3);
    EXPECT_EQ(pair.b().slot(2), 3);
    EqualizerSetting off = EqualizerSetting::flat();
    off.enabled = false;
    off.bassDB = 20;
    pair.a().apply(off);
    EXPECT_EQ(pair.a().slot(0), 0);
    EXPECT_EQ(pair.a().slot(27), 12);
}

namespace {

class EqualizerPaths : public ::testing::TestWithParam<dsp::WidePath> {};

// Every band and the shelf, gains of both signs anywhere in the range.
EqualizerSetting randomSetting(uint32_t& seed) {
    EqualizerSetting s;
    for (float& g : s.gainsDB) g = noise(seed) * 24;
    s.bassDB = noise(seed) * 24;
    s.preampDB = noise(seed) * 12;
    // A gain that snaps to 0 would drop its section and shorten the pipeline, so it is moved to
    // 0.5 dB.
    for (float& g : s.gainsDB)
        if (std::fabs(Equalizer::snap(g)) < 0.01f) g = 0.5f;
    if (std::fabs(Equalizer::snap(s.bassDB)) < 0.01f) s.bassDB = -0.5f;
    return s;
}

}  // namespace

TEST_P(EqualizerPaths, EveryRegisterPathGivesTheSectionBySectionBits) {
    const dsp::WidePath path = GetParam();
    SKIP_UNLESS_OFFERED(path);
    struct Case {
        const char* name;
        double rate;
        float scale;  // of the input noise
        bool poison;  // a non-finite delay word before the fourth cycle
        int every;    // only every n-th band plays (the shelf too when n is 1), so pipelines of every length run
    };
    const Case cases[] = {
        {"random settings at 48 kHz", 48000, 1.0f, false, 1},
        {"random settings at 44.1 kHz", 44100, 1.0f, false, 1},
        {"denormal-range input", 48000, 2e-38f, false, 1},
        {"a non-finite delay word", 44100, 1.0f, true, 1},
        {"every second band", 48000, 1.0f, false, 2},
        {"every third band", 44100, 1.0f, false, 3},
        {"every seventh band", 48000, 1.0f, false, 7},
        {"one band", 48000, 1.0f, false, 25},
    };
    const std::vector<int> cycles = {1, 3, 5, 7, 31, 257, 511, 1023, 2, 64};
    for (const Case& c : cases) {
        uint32_t seed = 11;
        EqualizerSetting s = randomSetting(seed);
        // This keeps 13 bands for 2, 9 for 3, 4 for 7, and band 0 alone for 25.
        for (int band = 0; band < 25; ++band)
            if (band % c.every != 0) s.gainsDB[size_t(band)] = 0;
        if (c.every > 1) s.bassDB = 0;
        EqualizerCell cell(s);
        EqualizerKernel k(cell, 2, c.rate);
        k.path = path;
        Reference left, right;
        for (size_t i = 0; i < cycles.size(); ++i) {
            if (c.poison && i == 3) {
                // State is ordered by channel, section and word, (channel * 26 + section) * 2 +
                // word, so these are words 14 and 93. The references get the same values so that
                // both sides must recover alike.
                k.state[(0 * 26 + 7) * 2] = left.z[7][0] = std::numeric_limits<double>::quiet_NaN();
                k.state[(1 * 26 + 20) * 2 + 1] = right.z[20][1] = std::numeric_limits<double>::infinity();
            }
            const int n = cycles[i];
            Buffers io({{2, n}});
            // At a scale of 2e-38 the samples stay within 1e-38, under the smallest normal float
            // of about 1.18e-38, so a path that flushed them to zero would differ.
            for (uint32_t ch = 0; ch < 2; ++ch) io.fill(0, ch, [&](uint32_t) { return noise(seed) * c.scale; });
            std::vector<float> l = io.channel(0, 0), r = io.channel(0, 1);
            Equalizer::process(k, io.list);
            left.run(s, l, c.rate);
            right.run(s, r, c.rate);
            for (int f = 0; f < n; ++f) {
                ASSERT_TRUE(sameBits(io.at(0, 0, uint32_t(f)), l[size_t(f)])) << c.name << ", cycle " << i << ", frame " << f;
                ASSERT_TRUE(sameBits(io.at(0, 1, uint32_t(f)), r[size_t(f)])) << c.name << ", cycle " << i << ", frame " << f;
            }
        }
        // Equal output is not enough: a differing delay word may be too small to show in this
        // cycle's floats and come out later.
        for (int section = 0; section < 26; ++section)
            for (int word = 0; word < 2; ++word) {
                EXPECT_TRUE(sameBits(k.state[size_t(section * 2 + word)], left.z[size_t(section)][size_t(word)])) << c.name;
                EXPECT_TRUE(sameBits(k.state[size_t((26 + section) * 2 + word)], right.z[size_t(section)][size_t(word)]))
                    << c.name;
            }
        k.deallocate();
    }
}

INSTANTIATE_TEST_SUITE_P(Registers, EqualizerPaths, quill::testing::allPaths, quill::testing::pathName);
