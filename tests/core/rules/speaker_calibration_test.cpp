/*
 * Checks how a speaker's lag is measured from a train of clicks and turned into delays that line
 * several speakers up. The measuring tests build a recording with a known latency out of noise and
 * clicks, pass it through detectArrivals, and give the arrival times to measure along with the
 * times the clicks were emitted. Other tests call the steps directly with hand-made arrivals, lags
 * or devices, so a failure can be placed in detection, matching, statistics or wording. The random
 * generators have fixed seeds, which makes a run repeatable with the same standard library.
 */
#include "core/rules/speaker_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace quill;
namespace SC = quill::SpeakerCalibration;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The gaps grow from 0.4 to 0.64 s in steps of 0.06, so no two pairs of clicks are equally far
// apart. A train shifted by one or more clicks can thus line up with the original at a single
// click at most, which keeps a wrong lag from winning. The train ends 1.302 s after its last click
// starts.
TEST(SpeakerCalibrationTest, ClickTimesAndTrainLength) {
    const std::vector<double> times(SC::clickTimes.begin(), SC::clickTimes.end());
    const std::vector<double> expected{0.8, 1.2, 1.66, 2.18, 2.76, 3.4};
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-12);
    EXPECT_NEAR(SC::trainSeconds, 4.702, 1e-12);
}

TEST(SpeakerCalibrationTest, TrainAtCommonRates) {
    struct Case {
        double rate;
        std::size_t length, templateLength, fadeFrames;
        std::vector<int> frames;
    };
    // Frame positions are click time times rate, such as 1.66 * 44100 = 73206. A click lasts 2 ms,
    // which is 96 samples at 48 kHz and 88.2, cut to 88, at 44.1 kHz.
    const std::vector<Case> cases{
        {48000, 225696, 96, 960, {38400, 57600, 79680, 104640, 132480, 163200}},
        {44100, 207358, 88, 882, {35280, 52920, 73206, 96138, 121716, 149940}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SC::clickFrames(c.rate), c.frames);
        const auto shape = SC::clickTemplate(c.rate);
        ASSERT_EQ(shape.size(), c.templateLength);
        float shapePeak = 0;
        for (float x : shape) shapePeak = std::max(shapePeak, std::fabs(x));
        // The bare windowed sine that addClick draws reaches only about 0.987 at 48 kHz, on a
        // negative crest at sample 44. An exact 1 therefore needs the template scaled by its
        // largest magnitude.
        EXPECT_EQ(shapePeak, 1.0f);
        EXPECT_EQ(shape.front(), 0.0f);  // Hann window ends

        const auto train = SC::clickTrain(c.rate);
        ASSERT_EQ(train.size(), c.length);
        float peak = 0;
        for (float x : train) peak = std::max(peak, std::fabs(x));
        EXPECT_EQ(peak, 0.25f);
        for (int frame : c.frames) {
            // Exact float equality is fair here, because multiplying by 0.25 changes only the
            // exponent of values this size.
            for (std::size_t k = 0; k < shape.size(); ++k) ASSERT_EQ(train[frame + k], shape[k] * 0.25f) << frame << "+" << k;
            EXPECT_EQ(train[frame - 1], 0.0f);
        }
        // Silence between the clicks.
        EXPECT_EQ(train[c.frames[0] + c.templateLength + 10], 0.0f);
    }
}

TEST(SpeakerCalibrationTest, BadRatesGiveNothing) {
    // A rate that is zero, negative or not finite can't give a sample count, so both functions
    // return an empty vector instead of trying to size one.
    for (double rate : {0.0, -48000.0, inf, std::nan("")}) {
        EXPECT_TRUE(SC::clickTemplate(rate).empty()) << rate;
        EXPECT_TRUE(SC::clickTrain(rate).empty()) << rate;
    }
    // 2 ms at 4000 Hz is 8 samples. A low rate is still accepted, even though it can't carry a 3
    // kHz tone.
    EXPECT_EQ(SC::clickTemplate(4000).size(), 8u);
}

// One click of the template's continuous shape starting `start` samples (fractional) into the
// recording: the 3 kHz carrier under a Hann window of the template's length.
void addClick(std::vector<float>& recording, double start, double rate, double level) {
    const int length = static_cast<int>(SC::clickTemplate(rate).size());
    // The loop reaches slightly past both ends of the click, and the tau test below trims it. With
    // start 100.25 and length 96, sample 100 has tau -0.25 and is skipped, 101 is the first drawn,
    // and 195 is the last.
    for (int n = static_cast<int>(std::floor(start)); n <= static_cast<int>(std::ceil(start)) + length; ++n) {
        const double tau = n - start;
        // The bounds test on n cuts a click that overlaps the edge of the recording instead of
        // writing outside it.
        if (tau < 0 || tau > length - 1 || n < 0 || n >= static_cast<int>(recording.size())) continue;
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * tau / (length - 1));
        // Added, not assigned, so the click lies on top of noise already in the recording.
        recording[n] += static_cast<float>(level * hann * std::sin(2 * std::numbers::pi * 3000 * tau / rate));
    }
}

// The known truth behind a synthetic recording. The jitter list may be shorter than the train:
// record takes the missing entries as 0.
struct Room {
    double rate;
    double latency;    // seconds, the truth
    double offset;     // start of playback on the microphone's timeline
    double level;      // click level as heard
    double noise;      // standard deviation of the room's noise
    std::vector<double> jitter;  // per-click extra lag, seconds
};

// Lays down noise for the whole recording, then adds each click at its delayed time. The 0.8 s on
// top of the train and offset leaves room for the late arrivals. The noise level must be above
// zero, since normal_distribution requires a positive deviation.
std::vector<float> record(const Room& room, unsigned seed) {
    const auto length = static_cast<std::size_t>(std::round(room.rate * (SC::trainSeconds + room.offset + 0.8)));
    std::vector<float> recording(length);
    std::mt19937 generator(seed);
    std::normal_distribution<double> hiss(0.0, room.noise);
    // This assigns every sample, so it has to run before addClick or it would wipe out the clicks.
    for (float& x : recording) x = static_cast<float>(hiss(generator));
    for (std::size_t i = 0; i < SC::clickTimes.size(); ++i) {
        const double extra = i < room.jitter.size() ? room.jitter[i] : 0.0;
        // The position stays fractional on purpose: the first room below puts its first click at
        // (0.25 + 0.8 + 0.0123456) * 48000 = 50992.5888. Rounding it here would move the truth
        // that the result is compared with.
        addClick(recording, (room.offset + SC::clickTimes[i] + room.latency + extra) * room.rate, room.rate, room.level);
    }
    return recording;
}

TEST(SpeakerCalibrationTest, MeasuresKnownLatencyInNoiseWithinATenthOfAMillisecond) {
    const std::vector<Room> rooms{
        {48000, 0.0123456, 0.25, 0.05, 0.002, {}},
        {48000, 0.2500133, 0.0, 0.04, 0.003, {}},
        {44100, 0.0871234, 0.1, 0.08, 0.004, {}},
        {44100, 0.0004321, 0.5, 0.03, 0.001, {}},
        {96000, 0.6010101, 0.05, 0.1, 0.01, {}},
    };
    unsigned seed = 7;
    for (const auto& room : rooms) {
        SCOPED_TRACE(std::to_string(room.rate) + " Hz, " + std::to_string(room.latency) + " s");
        // The seed moves on with each room so that no two share the same noise sequence.
        const auto arrivals = SC::detectArrivals(record(room, seed++), SC::clickTemplate(room.rate), room.rate, SC::clickCount);
        ASSERT_EQ(arrivals.size(), 6u);
        // emitted puts the click times on the microphone's timeline, so the playback offset
        // cancels out. An arrival at 1.0623456 minus an emission at 1.05 leaves the latency,
        // 0.0123456.
        const auto result = SC::measure(arrivals, SC::emitted(room.offset));
        // Asserted first because std::get throws when the variant holds the failure instead.
        ASSERT_TRUE(std::holds_alternative<SpeakerLatency>(result));
        const auto& measured = std::get<SpeakerLatency>(result);
        EXPECT_NEAR(measured.median, room.latency, 0.0001);
        EXPECT_EQ(measured.clicks, 6);
        EXPECT_LT(measured.spread, 0.0002);
    }
}

TEST(SpeakerCalibrationTest, ClicksLostInTheNoiseOrSmearedAreReported) {
    // Two clicks drowned out: at most four heard, then still measured.
    Room quiet{48000, 0.03, 0.2, 0.05, 0.002, {}};
    auto recording = record(quiet, 3);
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> thump(-0.4f, 0.4f);
    for (double t : {SC::clickTimes[1], SC::clickTimes[4]}) {
        // The 0.2 and 0.03 repeat the offset and latency of the room above and must change with
        // them, or the thump would miss the click.
        const auto start = static_cast<std::size_t>((0.2 + t + 0.03) * 48000);
        // Overwrites 500 samples from 200 before the click, so nothing of its 96 samples remains.
        for (std::size_t n = start - 200; n < start + 300; ++n) recording[n] = thump(generator);
    }
    const auto arrivals = SC::detectArrivals(recording, SC::clickTemplate(48000), 48000, SC::clickCount);
    const auto result = SC::measure(arrivals, SC::emitted(0.2));
    ASSERT_TRUE(std::holds_alternative<SpeakerLatency>(result));
    // Four matched clicks are enough for a result, while three give a failure in
    // LatencyAndMeasurement.
    EXPECT_EQ(std::get<SpeakerLatency>(result).clicks, 4);
    EXPECT_NEAR(std::get<SpeakerLatency>(result).median, 0.03, 0.0001);

    // Clicks that wander by up to 2.5 ms each: matched, but too unsteady to trust.
    Room wobbly{48000, 0.04, 0.0, 0.05, 0.001, {0, 0.0025, -0.0025, 0.002, -0.002, 0.001}};
    // The extreme jitters, 2.5 and -2.5 ms, lie 5 ms apart, which measure still accepts when it is
    // exact. The small error of detection tips the spread over the limit, so the seed and the
    // jitter belong together.
    const auto wobble = SC::measure(
        SC::detectArrivals(record(wobbly, 5), SC::clickTemplate(48000), 48000, SC::clickCount), SC::emitted(0));
    ASSERT_TRUE(std::holds_alternative<SpeakerCalibrationFailure>(wobble));
    EXPECT_EQ(std::get<SpeakerCalibrationFailure>(wobble).kind(), SpeakerCalibrationFailure::Kind::unsteady);
    EXPECT_EQ(std::get<SpeakerCalibrationFailure>(wobble).description(),
              "the clicks disagreed by 5 ms: try again in a quieter room");
}

TEST(SpeakerCalibrationTest, DetectionEdgeCases) {
    const auto shape = SC::clickTemplate(48000);
    EXPECT_TRUE(SC::detectArrivals(std::vector<float>(48000, 0.0f), shape, 48000, 6).empty());
    EXPECT_TRUE(SC::detectArrivals(std::vector<float>(1000, 0.1f), {1.0f, -1.0f}, 48000, 6).empty());
    // 98 samples against a 96-sample template leave just three positions to compare.
    EXPECT_TRUE(SC::detectArrivals(std::vector<float>(shape.size() + 2, 0.1f), shape, 48000, 6).empty());
    EXPECT_TRUE(SC::detectArrivals(std::vector<float>(48000, 0.1f), shape, 0, 6).empty());
    EXPECT_TRUE(SC::detectArrivals(std::vector<float>(48000, 0.1f), shape, 48000, 0).empty());
    // A template of zeros correlates to 0 with any recording, so there is no peak to report.
    EXPECT_TRUE(SC::detectArrivals(std::vector<float>(48000, 0.1f), std::vector<float>(96, 0.0f), 48000, 6).empty());
}

TEST(SpeakerCalibrationTest, PeaksTooCloseKeepTheHigherAndOnlyTheExpectedHighest) {
    const double rate = 48000;
    std::vector<float> recording(static_cast<std::size_t>(rate * 4), 0.0f);
    // 0.1 s apart: the one that correlates better wins, whatever its order.
    addClick(recording, 0.5 * rate, rate, 0.3);
    addClick(recording, 0.6 * rate, rate, 0.3);
    // Bumps on 14 samples distort the first click, so it matches the template less well even
    // though it has gained energy.
    for (std::size_t n = 0; n < 96; n += 7) recording[static_cast<std::size_t>(0.5 * rate) + n] += 0.05f;
    auto close = SC::detectArrivals(recording, SC::clickTemplate(rate), rate, 6);
    // One click survives at 0.1 s apart, while the 0.3 s spacing further down keeps neighbours.
    // The minimum separation has to stay below the train's own smallest gap of 0.4 s.
    ASSERT_EQ(close.size(), 1u);
    EXPECT_NEAR(close[0], 0.6, 1e-5);

    // Eight clean clicks 0.3 s apart with rising noise on the first two: six kept, sorted by time.
    std::vector<float> eight(static_cast<std::size_t>(rate * 3.5), 0.0f);
    for (int i = 0; i < 8; ++i) addClick(eight, (0.3 + 0.3 * i) * rate, rate, 0.2);
    std::mt19937 generator(1);
    std::normal_distribution<float> hiss(0.0f, 0.05f);
    for (int i = 0; i < 2; ++i) {
        const auto start = static_cast<std::size_t>((0.3 + 0.3 * i) * rate);
        // Noise with a deviation of 0.05 on clicks of level 0.2 makes the first two the poorest
        // matches, so they are the ones dropped when eight peaks compete for six places.
        for (std::size_t n = start; n < start + 96; ++n) eight[n] += hiss(generator);
    }
    const auto kept = SC::detectArrivals(eight, SC::clickTemplate(rate), rate, 6);
    ASSERT_EQ(kept.size(), 6u);
    // The result is in time order, not in order of strength: the first kept click is the third
    // played, at 0.9 s, and the last is at 2.4 s.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(kept[i], 0.3 + 0.3 * (i + 2), 1e-5) << i;
}

TEST(SpeakerCalibrationTest, MatchingPicksTheLagThatPairsMostClicks) {
    const auto played = SC::emitted(1.0);
    EXPECT_TRUE(SC::match({}, played).empty());
    EXPECT_TRUE(SC::match({0.1, 0.5, 0.9}, played).empty());         // all before the clicks
    std::vector<double> late;
    // Even the closest pair is too far apart: the first arrival at 1.8 + 3.7 = 5.5 s follows the
    // last click, at 4.4 s, by 1.1 s.
    for (double e : played) late.push_back(e + 3.7);
    EXPECT_TRUE(SC::match(late, played).empty());                    // every pairing more than 1 s late

    // Arrivals fitting lag 0.1 for three clicks and lag 0.05 for three others: the smaller lag wins.
    std::vector<double> split{played[0] + 0.05, played[1] + 0.1, played[2] + 0.05, played[3] + 0.1,
                              played[4] + 0.05, played[5] + 0.1};
    // The two groups are 50 ms apart, far outside the tolerance, so they can't merge and the
    // result is a tie of three against three.
    const auto lags = SC::match(split, played);
    ASSERT_EQ(lags.size(), 3u);
    for (double lag : lags) EXPECT_NEAR(lag, 0.05, 1e-12);

    // An arrival 2 ms off the common lag still pairs; one 4 ms off does not.
    EXPECT_EQ(SC::match({played[0] + 0.2, played[1] + 0.202}, played).size(), 2u);
    // Lags 0.2 and 0.204 each pair one click, so this is a tie again and the smaller one wins.
    const auto apart = SC::match({played[0] + 0.2, played[1] + 0.204}, played);
    ASSERT_EQ(apart.size(), 1u);
    EXPECT_NEAR(apart[0], 0.2, 1e-12);
}

TEST(SpeakerCalibrationTest, LatencyAndMeasurement) {
    // The input is deliberately unsorted. Sorted it is 10, 11, 12, 13 ms, so the median is the
    // mean of the middle two, 11.5, and the spread is 13 - 10 = 3.
    const auto l = SC::latency({0.010, 0.012, 0.011, 0.013});
    ASSERT_TRUE(l);
    EXPECT_NEAR(l->median, 0.0115, 1e-12);
    EXPECT_NEAR(l->spread, 0.003, 1e-12);
    EXPECT_EQ(l->clicks, 4);
    // Values that aren't finite are dropped before the median is taken, leaving 0.01 and 0.02.
    // With no finite value left, the result is an empty optional.
    EXPECT_DOUBLE_EQ(SC::latency({0.02, inf, 0.01, std::nan("")})->median, 0.015);
    EXPECT_FALSE(SC::latency({inf, std::nan("")}));
    EXPECT_FALSE(SC::latency({}));

    const auto played = SC::emitted(0.0);
    // Turns a list of lags into arrivals for the first clicks of the train and leaves the later
    // clicks unheard. It must not be given more lags than there are clicks, because it indexes
    // played without a check.
    auto heard = [&](std::vector<double> lags) {
        std::vector<double> arrivals;
        for (std::size_t i = 0; i < lags.size(); ++i) arrivals.push_back(played[i] + lags[i]);
        return SC::measure(arrivals, played);
    };
    const auto three = heard({0.02, 0.02, 0.02});
    ASSERT_TRUE(std::holds_alternative<SpeakerCalibrationFailure>(three));
    EXPECT_EQ(std::get<SpeakerCalibrationFailure>(three), SpeakerCalibrationFailure::tooFewClicks(3));
    EXPECT_EQ(std::get<SpeakerCalibrationFailure>(three).description(),
              "heard 3 of 6 clicks: move the computer closer, turn the speaker up, or quiet the room");
    // STREQ compares the characters; a plain EQ on a C string would compare pointers.
    EXPECT_STREQ(std::get<SpeakerCalibrationFailure>(three).what(),
                 "heard 3 of 6 clicks: move the computer closer, turn the speaker up, or quiet the room");

    // A spread just over 5 ms is unsteady (the lag tolerance of 3 ms either side of the common lag
    // allows it); exactly 5 ms is accepted.
    const auto spread = heard({0.0200, 0.0225, 0.0174, 0.0200});
    ASSERT_TRUE(std::holds_alternative<SpeakerCalibrationFailure>(spread));
    EXPECT_EQ(std::get<SpeakerCalibrationFailure>(spread).kind(), SpeakerCalibrationFailure::Kind::unsteady);
    // 22.5 - 17.4 = 5.1 ms, while each lag stays within 3 ms of the common 20, so all four clicks
    // pair before the spread is judged.
    EXPECT_NEAR(std::get<SpeakerCalibrationFailure>(spread).spread(), 0.0051, 1e-9);
    EXPECT_EQ(SpeakerCalibrationFailure::unsteady(0.0051).description(),
              "the clicks disagreed by 5 ms: try again in a quieter room");
    EXPECT_EQ(SpeakerCalibrationFailure::unsteady(0.0025).description(),
              "the clicks disagreed by 3 ms: try again in a quieter room");  // halves away from zero
    // The lags are added to the click times and subtracted again, so the 5 ms can come back with a
    // rounding error and must still pass.
    EXPECT_TRUE(std::holds_alternative<SpeakerLatency>(heard({0.020, 0.0225, 0.0175, 0.020})));
    EXPECT_NE(SpeakerCalibrationFailure::unsteady(0.004), SpeakerCalibrationFailure::unsteady(0.005));
}

TEST(SpeakerCalibrationTest, DelaysMakeEveryFasterSpeakerWaitForTheSlowest) {
    using Latencies = std::map<std::string, double>;
    using Delays = std::map<std::string, int>;
    // Each delay is the slowest latency minus the speaker's own, in whole milliseconds: 50 - 20 =
    // 30 for A, and 0 for the slowest.
    EXPECT_EQ(SC::delays({{"A", 0.020}, {"B", 0.050}}), (Delays{{"A", 30}, {"B", 0}}));
    // Speakers without a finite latency are left out of the result and don't count as the slowest
    // either, so A has nobody to wait for.
    EXPECT_EQ(SC::delays({{"A", 0.020}, {"B", inf}, {"C", std::nan("")}}), (Delays{{"A", 0}}));
    EXPECT_EQ(SC::delays({{"A", 0.0}, {"B", 1.5}}), (Delays{{"A", 1000}, {"B", 0}}));
    // The difference is about 2e303 ms. It has to be limited to 1000 before it becomes an int,
    // since converting a value that large is undefined.
    EXPECT_EQ(SC::delays({{"A", -1e300}, {"B", 1e300}}), (Delays{{"A", 1000}, {"B", 0}}));
    EXPECT_EQ(SC::delays({{"A", 0.0100}, {"B", 0.0105}}), (Delays{{"A", 1}, {"B", 0}}));  // 0.5 ms rounds up
    EXPECT_TRUE(SC::delays(Latencies{{"A", inf}}).empty());
    EXPECT_TRUE(SC::delays({}).empty());
}

TEST(SpeakerCalibrationTest, SummaryOrdersByDelayThenName) {
    // Shorter delays come first, so Den leads although its key sorts second.
    EXPECT_EQ(SC::summary({{"a", 30}, {"b", 0}}, {{"a", "Desk"}, {"b", "Den"}}), "Calibrated: Den 0 ms, Desk 30 ms");
    EXPECT_EQ(SC::summary({{"uid-2", 5}, {"uid-1", 5}, {"uid-3", 5}}, {{"uid-2", "Alpha"}, {"uid-1", "beta"}}),
              "Calibrated: Alpha 5 ms, beta 5 ms, uid-3 5 ms");  // code-point order, missing name shows the UID
    // A name whose speaker has no delay is ignored.
    EXPECT_EQ(SC::summary({{"x", 1}}, {{"x", "Zed"}, {"y", "Why"}}), "Calibrated: Zed 1 ms");
    EXPECT_EQ(SC::summary({}, {}), "Calibrated: ");
}

TEST(SpeakerCalibrationTest, MicrophoneChoice) {
    const AudioDevice builtIn{10, "BuiltInMic", "MacBook Microphone", 0, "built-in", false, 1};
    const AudioDevice usb{11, "USBMic", "USB Mic", 0, "usb", false, 2};
    const AudioDevice usb2{12, "USBMic2", "USB Mic 2", 2, "usb", false, 2};
    // From here on, each device has one trait that should rule it out: a Bluetooth, virtual or
    // aggregate transport, the flag set to true, the app's own UID prefix, or a last number of 0.
    // Several otherwise look like good choices, such as a built-in or USB transport.
    const AudioDevice headset{13, "BT", "Headset", 2, "bluetooth", false, 1};
    const AudioDevice headsetLE{14, "BTLE", "Buds", 2, "bluetooth-le", false, 1};
    const AudioDevice loopback{15, "Loop", "Loopback", 2, "virtual", false, 2};
    const AudioDevice aggregate{16, "Agg", "Aggregate", 2, "usb", true, 2};
    const AudioDevice ours{17, "com.quillotone.app.agg.1234", "Ours", 2, "built-in", false, 2};
    const AudioDevice group{18, "Group", "Group", 2, "aggregate", false, 2};
    const AudioDevice speakers{19, "Speakers", "Speakers", 2, "built-in", false, 0};

    auto chosen = [](const std::vector<AudioDevice>& devices, std::uint32_t defaultInput) {
        const auto mic = SC::chooseMicrophone(devices, defaultInput);
        return mic ? mic->uid : std::string("none");
    };
    // Built-in wins over the default input, 12, and over list order.
    EXPECT_EQ(chosen({usb, builtIn, usb2}, 12), "BuiltInMic");
    EXPECT_EQ(chosen({usb, usb2}, 12), "USBMic2");
    // With no usable default, whether 0 or an id that isn't listed, the first acceptable device in
    // the list is taken.
    EXPECT_EQ(chosen({usb, usb2}, 0), "USBMic");
    EXPECT_EQ(chosen({usb, usb2}, 99), "USBMic");
    // Being the default input (13) doesn't rescue a device that is ruled out.
    EXPECT_EQ(chosen({headset, headsetLE, loopback, aggregate, ours, group, speakers}, 13), "none");
    EXPECT_EQ(chosen({speakers, headset, usb}, 13), "USBMic");
    EXPECT_EQ(chosen({}, 0), "none");
}

}  // namespace
