/*
 * Checks the cycle that carries a tap to the output buffers: which channels go where, how gain and
 * balance apply, and what the meter records. Constant inputs make each output sample a product
 * that can be worked out by hand, and outputs start as junk so that clearing is visible. Without a
 * MixKernel the gain applies at once; with one, ramps and flags carry from cycle to cycle, so the
 * order of cycles matters. The last tests run a whole RouteChain and compare the plain stereo path
 * with the general one.
 */
#include "core/route/io_cycle.h"

#include "core/route/route_chain.h"
#include "tests/core/route/dsp/test_buffers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quill;
using quill::testing::Buffers;

namespace {

// A tap of `shape` buffers whose channel c of buffer b carries the constant (b + 1) * 0.1 + c * 0.01.
Buffers tapOf(const std::vector<std::pair<uint32_t, int>>& shape) {
    // So 0.11 is the second channel of the first buffer, and 0.2 the first channel of the second.
    Buffers tap(shape);
    for (size_t b = 0; b < shape.size(); ++b)
        for (uint32_t c = 0; c < shape[b].first; ++c)
            if (shape[b].second >= 0) tap.fill(b, c, [=](uint32_t) { return float(b + 1) * 0.1f + float(c) * 0.01f; });
    return tap;
}

// Every output buffer starts with junk, so that clearing shows.
Buffers outputOf(const std::vector<std::pair<uint32_t, int>>& shape) {
    Buffers out(shape);
    for (auto& s : out.samples) std::fill(s.begin(), s.end(), 9.0f);
    return out;
}

// The null arguments leave out the meter and the MixKernel, so the gain holds from the first
// frame.
void mixPlain(Buffers& tap, Buffers& out, float g, float balance, int firstInput = 0) {
    IOCycle::mix(tap.list, out.list, g, balance, firstInput, nullptr, nullptr, nullptr, nullptr);
}

struct Meter {
    std::atomic<uint64_t> frames{0};
    std::atomic<float> peak{0};
    std::atomic<uint32_t> shape[12] = {};
};

}  // namespace

TEST(IOCycle, BalanceOnlyEverAttenuatesTheFarSide) {
    struct Case { float balance, left, right; };
    // At 0.5 the left side is scaled by 1 - 0.5 and the right stays at 1. A balance of 3 counts as
    // 1, and one that is not a number as centred.
    for (Case c : {Case{0.5f, 0.5f, 1}, Case{-1, 1, 0}, Case{0, 1, 1}, Case{NAN, 1, 1}, Case{3, 0, 1}}) {
        Buffers tap = tapOf({{2, 8}}), out = outputOf({{2, 8}});
        mixPlain(tap, out, 1, c.balance);
        EXPECT_FLOAT_EQ(out.at(0, 0, 7), 0.1f * c.left) << c.balance;
        EXPECT_FLOAT_EQ(out.at(0, 1, 7), 0.11f * c.right) << c.balance;
    }
    // A gain that is negative or not finite silences the output.
    for (float bad : {-1.0f, NAN, INFINITY}) {
        Buffers tap = tapOf({{2, 8}}), out = outputOf({{2, 8}});
        mixPlain(tap, out, bad, 0);
        EXPECT_EQ(out.at(0, 0, 3), 0) << bad;
    }
}

TEST(IOCycle, TheChannelWalk) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> tap, out;
        int firstInput;
        // Expected (buffer, channel, value) of the output after the mix.
        std::vector<std::tuple<size_t, uint32_t, float>> want;
    };
    // The values name their source by tapOf. A first input of 3 with two buffers falls back to the
    // last one, hence 0.2 and 0.21. When the buffer at the first input has no data, the next with
    // data supplies 0.3. Output channels without a source are cleared, so the junk value 9 must
    // not survive.
    const Case cases[] = {
        {"stereo tap into six channels", {{2, 8}}, {{6, 8}}, 0,
         {{0, 0, 0.1f}, {0, 1, 0.11f}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}}},
        {"six-channel tap into stereo", {{6, 8}}, {{2, 8}}, 0, {{0, 0, 0.1f}, {0, 1, 0.11f}}},
        {"two one-channel tap buffers", {{1, 8}, {1, 8}}, {{2, 8}}, 0, {{0, 0, 0.1f}, {0, 1, 0.2f}}},
        {"first input past the end", {{2, 8}, {2, 8}}, {{2, 8}}, 3, {{0, 0, 0.2f}, {0, 1, 0.21f}}},
        {"device inputs ahead of the tap", {{4, 8}, {2, 8}}, {{2, 8}}, 1, {{0, 0, 0.2f}, {0, 1, 0.21f}}},
        {"tap buffers without data are passed over", {{2, 8}, {2, -1}, {1, 8}}, {{4, 8}}, 1,
         {{0, 0, 0.3f}, {0, 1, 0}, {0, 2, 0}}},
        {"outputs without data are skipped", {{2, 8}}, {{2, -1}, {1, 8}, {1, 8}}, 0, {{1, 0, 0.1f}, {2, 0, 0.11f}}},
        {"further channels take the plain gain", {{4, 8}}, {{4, 8}}, 0,
         {{0, 0, 0.1f}, {0, 1, 0.11f}, {0, 2, 0.12f}, {0, 3, 0.13f}}},
    };
    for (const Case& c : cases) {
        Buffers tap = tapOf(c.tap), out = outputOf(c.out);
        mixPlain(tap, out, 1, 0, c.firstInput);
        for (auto [b, ch, value] : c.want) EXPECT_FLOAT_EQ(out.at(b, ch, 7), value) << c.name << " " << b << "/" << ch;
    }
    // Balance reaches only the first two output channels.
    Buffers tap = tapOf({{4, 8}}), out = outputOf({{4, 8}});
    // Channel 1 is silenced by the balance, while channel 3 gets the plain gain, 0.13 * 2 = 0.26.
    mixPlain(tap, out, 2, -1);
    EXPECT_FLOAT_EQ(out.at(0, 1, 0), 0);
    EXPECT_FLOAT_EQ(out.at(0, 3, 0), 0.26f);
}

TEST(IOCycle, AOneChannelDeviceHearsTheMeanOfTheTap) {
    Buffers tap = tapOf({{2, 8}}), out = outputOf({{1, 8}});
    mixPlain(tap, out, 2, 0);
    EXPECT_FLOAT_EQ(out.at(0, 0, 7), 0.5f * (0.1f + 0.11f) * 2);
    Buffers balanced = outputOf({{1, 8}});
    mixPlain(tap, balanced, 1, 0.5f);
    // Balance 0.5 gives side gains of 0.5 and 1, and their mean of 0.75 scales the mean of the
    // channels. Scaling each channel first would give 0.08 instead of 0.07875.
    EXPECT_FLOAT_EQ(balanced.at(0, 0, 7), 0.5f * (0.1f + 0.11f) * 0.75f);
    // A tap in two one-channel buffers, and a mono tap.
    Buffers split = tapOf({{1, 8}, {1, 6}}), out2 = outputOf({{1, 8}});
    mixPlain(split, out2, 1, 0);
    EXPECT_FLOAT_EQ(out2.at(0, 0, 5), 0.5f * (0.1f + 0.2f));
    EXPECT_EQ(out2.at(0, 0, 6), 0);
    Buffers mono = tapOf({{1, 8}}), out3 = outputOf({{1, 8}});
    mixPlain(mono, out3, 1, 0);
    EXPECT_FLOAT_EQ(out3.at(0, 0, 7), 0.1f);
}

TEST(IOCycle, ShapeFramesAndPeaksAreRecorded) {
    Meter m;
    Buffers tap = tapOf({{3, 4}, {2, 400}}), out = outputOf({{6, 512}, {2, 512}});
    tap.at(1, 1, 9) = -0.8f;
    tap.at(1, 0, 10) = std::numeric_limits<float>::quiet_NaN();
    IOCycle::mix(tap.list, out.list, 1, 0, 1, &m.frames, &m.peak, m.shape, nullptr);
    // Slots 0 to 2 describe the tap: 2 buffers, then 2 channels and 400 frames of the buffer at
    // the first input, not of the device input ahead of it. Slots 3 to 5 do the same for the
    // output. The peak below is a magnitude, so -0.8 counts as 0.8 and the sample that is not a
    // number is passed over.
    const uint32_t want[12] = {2, 2, 400, 2, 6, 512, 1, 1, 1, 1, 0, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m.shape[i].load(), want[i]) << "slot " << i;
    EXPECT_EQ(m.frames.load(), 400u);
    EXPECT_EQ(m.peak.load(), 0.8f);

    // An empty input list: outputs cleared, nothing counted.
    Buffers none, cleared = outputOf({{2, 16}});
    IOCycle::mix(none.list, cleared.list, 1, 0, 0, &m.frames, &m.peak, m.shape, nullptr);
    EXPECT_EQ(cleared.at(0, 1, 15), 0);
    EXPECT_EQ(m.frames.load(), 400u);
    EXPECT_EQ(m.shape[0].load(), 0u);
    EXPECT_EQ(m.shape[1].load(), 0u);
    // Slot 11 counts this cycle too, although it had no input.
    EXPECT_EQ(m.shape[11].load(), 2u);
    EXPECT_EQ(m.shape[9].load(), 1u);  // the counts are only compared when both lists have buffers

    // A silent tap is counted but not heard.
    Meter quiet;
    Buffers silent({{2, 64}}), out2 = outputOf({{2, 64}});
    IOCycle::mix(silent.list, out2.list, 1, 0, 0, &quiet.frames, &quiet.peak, quiet.shape, nullptr);
    EXPECT_EQ(quiet.shape[6].load(), 0u);
    EXPECT_EQ(quiet.frames.load(), 64u);
}

namespace {

struct Ramped : ::testing::Test {
    MixKernel kernel{48000};
    Meter m;
    ~Ramped() override { kernel.deallocate(); }
    Buffers cycle(int tapFrames, int outFrames, float g, float value = 0.5f) {
        Buffers tap({{2, tapFrames}}), out = outputOf({{2, outFrames}});
        for (uint32_t c = 0; c < 2; ++c) tap.fill(0, c, [=](uint32_t) { return value; });
        IOCycle::mix(tap.list, out.list, g, 0, 0, &m.frames, &m.peak, m.shape, &kernel);
        return out;
    }
};

}  // namespace

TEST_F(Ramped, ANewRouteRisesOverTwentyMilliseconds) {
    Buffers first = cycle(480, 480, 1);
    // The ramp rises from 0 by 1/960 per frame, and frame 0 already has the first step. The first
    // cycle ends at 480/960, the second at exactly 1.
    EXPECT_FLOAT_EQ(first.at(0, 0, 0), 0.5f / 960);
    EXPECT_FLOAT_EQ(first.at(0, 1, 479), 0.5f * 480 / 960);
    Buffers second = cycle(480, 480, 1);
    EXPECT_FLOAT_EQ(second.at(0, 0, 479), 0.5f);
    EXPECT_EQ(kernel.gains[0], 1.0);
}

TEST_F(Ramped, AShortCycleFadesOutItsEndAndTheNextFadesIn) {
    cycle(512, 512, 1);
    cycle(512, 512, 1);  // settled at gain 1
    Buffers shortOne = cycle(400, 512, 1);
    // The last 32 frames with data fade out: frame 367 is still at 32/32, frame 368 at 31/32, and
    // frame 399 at 0. The step to the cleared frames behind them is then silent.
    for (uint32_t f : {367u, 368u, 380u, 399u})
        EXPECT_FLOAT_EQ(shortOne.at(0, 0, f), 0.5f * std::min(1.0f, float(400 - f - 1) / 32)) << f;
    for (uint32_t f = 400; f < 512; ++f) ASSERT_EQ(shortOne.at(0, 1, f), 0) << f;
    EXPECT_EQ(m.shape[7].load(), 1u);
    EXPECT_EQ(m.shape[8].load(), 1u);
    EXPECT_EQ(m.shape[9].load(), 1u);
    Buffers next = cycle(512, 512, 1);
    // The return mirrors this, from 1/32 at frame 0 to full level at frame 31.
    for (uint32_t f : {0u, 15u, 31u, 32u}) EXPECT_FLOAT_EQ(next.at(0, 0, f), 0.5f * std::min(1.0f, float(f + 1) / 32)) << f;
    EXPECT_EQ(kernel.flags[1], 0u);
}

TEST_F(Ramped, AFadeToZeroLeavesTheOutputsSilentButKeepsCounting) {
    cycle(480, 480, 1);
    cycle(480, 480, 1);
    EXPECT_FALSE(kernel.isFadedOut());
    Buffers fading = cycle(480, 480, 0);
    EXPECT_GT(fading.at(0, 0, 0), 0);
    EXPECT_FALSE(kernel.isFadedOut());
    cycle(480, 480, 0);  // the ramp reaches 0 at the end of this cycle
    // The route counts as faded out in the first cycle that starts at gain 0, not in the one whose
    // ramp ends there. The louder input shows that the tap is still metered.
    Buffers silent = cycle(480, 480, 0, 0.75f);
    EXPECT_TRUE(kernel.isFadedOut());
    for (uint32_t f = 0; f < 480; ++f) ASSERT_EQ(silent.at(0, 0, f), 0);
    EXPECT_EQ(m.frames.load(), 5u * 480);
    EXPECT_EQ(m.peak.load(), 0.75f);
    // Rising again clears the flag.
    cycle(480, 480, 1);
    EXPECT_FALSE(kernel.isFadedOut());
}

TEST(IOCycle, TheWholeChainRunsInOrder) {
    auto pair = std::make_shared<EqualizerPair>(
        [] { EqualizerSetting s; s.preampDB = 12; return s; }(), std::nullopt);
    RouteChainSettings settings;
    settings.equalizer = pair;
    settings.delaySeconds = 0.01;  // 480 frames
    settings.channelMode = ChannelMode::left;
    settings.volume = 2.0f;
    RouteChain chain(settings);
    chain.duck.setValue(0.5f);
    chain.setBandMeter(true);

    Buffers tap({{2, 480}});
    tap.fill(0, 0, quill::testing::sine(1000, 0.5, 48000));
    for (int c = 0; c < 4; ++c) {
        Buffers out({{2, 480}});
        chain.process(tap.list, out.list);
        if (c == 0) {
            // The delay line holds the first 480 frames back, so the output peaks see only silence.
            EXPECT_EQ(quill::testing::peakOf(out.channel(0, 0)), 0);
            EXPECT_EQ(chain.meter.takeStereoPeak(), std::make_pair(0.0f, 0.0f));
        }
        if (c == 3) {
            // Left copied to right, raised 12 dB by the equaliser and held under the ceiling by the limiter.
            EXPECT_EQ(out.channel(0, 0), out.channel(0, 1));
            EXPECT_LE(quill::testing::peakOf(out.channel(0, 0)), 0.96f);
            EXPECT_GT(quill::testing::peakOf(out.channel(0, 0)), 0.9f);
        }
    }
    EXPECT_GT(chain.meter.shape(MeterCell::limited), 0u);
    EXPECT_EQ(chain.meter.shape(MeterCell::cycles), 4u);
    EXPECT_EQ(chain.meter.frames(), 4u * 480);
    // The peak is that of the tap, before the chain changes the level: a 1 kHz sine touches 0.5
    // exactly at frame 12.
    EXPECT_EQ(chain.meter.takePeak(), 0.5f);
    EXPECT_GT(chain.state().bandMeter.readLevels()[13], 0.5f);  // measured after the chain
    EXPECT_GT(chain.state().spectrum.readLevels()[13], 0.2f);   // measured before the equaliser
    EXPECT_LT(chain.state().spectrum.readLevels()[13], 0.5f);
}

TEST(IOCycle, AFadedRouteCountsAsFadedOnlyOnceItsDelayHasDrained) {
    RouteChainSettings settings;
    settings.delaySeconds = 0.02;  // 960 frames
    RouteChain chain(settings);
    Buffers tap({{2, 480}});
    tap.fill(0, 0, [](uint32_t) { return 0.5f; });
    // Four cycles are 1920 frames, enough to finish the 960 of the opening ramp and fill the 960
    // of the delay.
    for (int c = 0; c < 4; ++c) {
        Buffers out({{2, 480}});
        chain.process(tap.list, out.list);
    }
    chain.fade.setValue(0);
    int cycles = 0;
    while (!chain.isFadedOut() && cycles < 20) {
        Buffers out({{2, 480}});
        chain.process(tap.list, out.list);
        ++cycles;
    }
    // 960 frames of ramp, then the line plays out what it holds.
    EXPECT_EQ(cycles, 2 + 1 + 2);
}

// The plain stereo cycle (one buffer in, one out) and the same cycle walked channel by channel (an output
// list with a second buffer that has no data) give the same bits and leave the same ramps, through gain
// and balance changes, ramps in progress and settled, short cycles and the cycles after them.
TEST(IOCycle, APlainStereoCycleMixesAsTheChannelWalk) {
    MixKernel plain(48000), walked(48000);
    struct Cycle { int tapFrames, outFrames; float g, balance; };
    // A ramp lasts 960 frames, so two cycles of 512 settle it and the third runs steady. The
    // change to 0.5 and 0.3 is then caught in mid-ramp, and the 400-frame tap forces a fade out
    // and a fade in. After the fade to 0, gain 2 with balance -1 starts the ramps from silence.
    const Cycle cycles[] = {{512, 512, 1, 0},    {512, 512, 1, 0},  {512, 512, 1, 0},   {512, 512, 0.5f, 0.3f},
                            {480, 480, 0.5f, 0.3f}, {512, 512, 0.5f, 0.3f}, {512, 512, 0.5f, 0.3f}, {400, 512, 0.5f, 0.3f},
                            {512, 512, 0.5f, 0.3f}, {512, 512, 0.5f, 0.3f}, {512, 512, 0, 0}, {512, 512, 0, 0},
                            {512, 512, 0, 0},   {512, 512, 2, -1},  {512, 512, 2, -1},  {512, 512, 2, -1}};
    uint32_t seed = 7;
    for (const Cycle& c : cycles) {
        // The second buffer without data keeps the other list off the plain path and adds nothing
        // to hear.
        Buffers tap({{2, c.tapFrames}}), one = outputOf({{2, c.outFrames}}), two = outputOf({{2, c.outFrames}, {2, -1}});
        for (uint32_t ch = 0; ch < 2; ++ch)
            tap.fill(0, ch, [&](uint32_t) {
                seed = seed * 1664525u + 1013904223u;
                return float(double(seed >> 8) / double(1 << 24) - 0.5);
            });
        IOCycle::mix(tap.list, one.list, c.g, c.balance, 0, nullptr, nullptr, nullptr, &plain);
        IOCycle::mix(tap.list, two.list, c.g, c.balance, 0, nullptr, nullptr, nullptr, &walked);
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t f = 0; f < uint32_t(c.outFrames); ++f)
                ASSERT_TRUE(quill::testing::sameBits(one.at(0, ch, f), two.at(0, ch, f))) << c.g << " " << ch << " " << f;
        // A difference in the ramps or flags might not be heard until a later cycle, so they are
        // compared after each one.
        for (int i = 0; i < MixKernel::gainSlots; ++i) ASSERT_TRUE(quill::testing::sameBits(plain.gains[i], walked.gains[i])) << i;
        for (int i = 0; i < MixKernel::flagSlots; ++i) ASSERT_EQ(plain.flags[i], walked.flags[i]) << i;
    }
    plain.deallocate();
    walked.deallocate();
}
