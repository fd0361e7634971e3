// One speaker's latency measured on the simulated server: the microphone hears the speakers after a
// scripted acoustic delay. Manual clock, virtual time.
#include "app/setup/calibration_runner.h"

#include "core/hardware/ca_property.h"
#include "tests/app/setup/checks/checks_fixture.h"
#include "tests/support/io_allocations.h"

#include <cmath>
#include <variant>

namespace quill::test {
namespace {

// Measures one speaker's latency through the runner and checks the single result that its callback
// delivers. A test starts a run, the base fixture moves audio and loop together until a result is
// stored, and then the result, the running flag and the number of IO callbacks are checked. A test
// that needs another world replaces the server first and makes a new runner after it. However a
// run ends, no IO callback may remain on any device.
class RunnerTest : public ChecksFixture {
protected:
    void SetUp() override {
        ChecksFixture::SetUp();
        runner = CalibrationRunner::make();
    }
    // The runner is released while the server and the loop are still installed, because releasing
    // it during a run has to remove its callbacks from the devices.
    void TearDown() override {
        runner.reset();
        ChecksFixture::TearDown();
    }

    // The callback can come before this returns, as it does when a device can't be opened, so
    // results may already hold an entry afterwards.
    void measure(const std::string& speakerUID) {
        runner->measure(audioDevice(speakerUID), audioDevice(kMicUID),
                        [this](const CalibrationResult& r) { results.push_back(r); });
    }
    // Waits for the first result, up to the given simulated seconds. Results must be empty
    // beforehand, or the wait ends at once without moving time.
    void measureAndWait(const std::string& speakerUID, double seconds = 6.0) {
        measure(speakerUID);
        runUntil(seconds, [this] { return !results.empty(); });
    }
    // Gives a placeholder for a missing entry or a successful measurement instead of throwing, so
    // it can be streamed into an assertion whatever the result was.
    std::string problem(size_t i = 0) const {
        if (i >= results.size() || !std::holds_alternative<CalibrationProblem>(results[i])) return "(no problem)";
        return std::get<CalibrationProblem>(results[i]).message;
    }

    std::shared_ptr<CalibrationRunner> runner;
    std::vector<CalibrationResult> results;
};

TEST_F(RunnerTest, MedianMatchesTheAcousticDelayAtBothRates) {
    struct Case { double rate; double delay; };
    // The cases cover no delay at all and one that isn't a whole number of frames: 0.0137 s at
    // 44100 Hz is about 604.2 frames.
    for (const Case c : {Case{48000, 0.020}, Case{44100, 0.050}, Case{48000, 0.0}, Case{44100, 0.0137}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.delay << " s");
        makeServer(checksWorld(c.rate));
        runner = CalibrationRunner::make();
        results.clear();
        server->setHearing(device(kDacUID), c.delay, 0.5f);
        // Reset after the set-up, so the zero expected below counts only what the measurement
        // allocates on the IO path.
        resetIOAllocations();
        measureAndWait(kDacUID);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<SpeakerLatency>(results[0])) << problem();
        const auto& latency = std::get<SpeakerLatency>(results[0]);
        // The tolerance of 0.1 ms is 4.8 frames at 48000 Hz and about 4.4 at 44100 Hz.
        EXPECT_NEAR(latency.median, c.delay, 0.0001);
        EXPECT_EQ(latency.clicks, SpeakerCalibration::clickCount);
        EXPECT_LE(latency.spread, SpeakerCalibration::maximumSpread);
        EXPECT_EQ(ioAllocations(), 0u);
        EXPECT_FALSE(runner->isRunning());
        EXPECT_EQ(ioProcs(), 0u);
        EXPECT_TRUE(logged("calibration: USB DAC at"));
    }
}

// Every failure stops the run and names its cause; audio-server statuses as four characters when
// printable, else as a number.
TEST_F(RunnerTest, FailuresNameTheirCause) {
    const hal::Status nope = hal::status("nope");
    struct Case {
        const char* name;
        std::function<void(hal::SimulatedAudioServer&, hal::ObjectID mic, hal::ObjectID dac)> script;
        std::string expected;
        // True when the failure is reported inside measure itself, false when it needs the loop to
        // move.
        bool beforeReturn;
    };
    // Both devices are opened and the microphone is started within measure, so those failures come
    // at once; the speaker starts later. The stalls of 20 s outlast the wait, so the runner has to
    // give up by itself. A hearing level of 0 lets the whole train play with nothing to detect,
    // hence the failure with 0 clicks.
    const Case cases[] = {
        {"microphone not opened",
         [&](auto& s, auto mic, auto) { s.failCall(hal::ServerCall::createIOProc, mic, nope); },
         "could not open Microphone ('nope')", true},
        {"speaker not opened",
         [&](auto& s, auto, auto dac) { s.failCall(hal::ServerCall::createIOProc, dac, hal::kParamError); },
         "could not open USB DAC (-50)", true},
        {"microphone not started",
         [&](auto& s, auto mic, auto) { s.failCall(hal::ServerCall::deviceStart, mic, nope); },
         "could not start Microphone ('nope')", true},
        {"speaker not started",
         [&](auto& s, auto, auto dac) { s.failCall(hal::ServerCall::deviceStart, dac, nope); },
         "could not play on USB DAC ('nope')", false},
        {"microphone never delivers", [](auto& s, auto mic, auto) { s.stallIO(mic, 20); },
         "the speaker or the microphone did not start", false},
        {"speaker never asks", [](auto& s, auto, auto dac) { s.stallIO(dac, 20); },
         "the speaker or the microphone did not start", false},
        {"nothing heard", [](auto& s, auto, auto dac) { s.setHearing(dac, 0.01, 0.0f); },
         SpeakerCalibrationFailure::tooFewClicks(0).description(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeServer(checksWorld());
        runner = CalibrationRunner::make();
        results.clear();
        c.script(*server, device(kMicUID), device(kDacUID));
        measure(kDacUID);
        // Checked before time moves, to tell immediate failures from later ones.
        EXPECT_EQ(results.size(), c.beforeReturn ? 1u : 0u);
        runUntil(6.0, [this] { return !results.empty(); });
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(problem(), c.expected);
        EXPECT_FALSE(runner->isRunning());
        EXPECT_EQ(ioProcs(), 0u);
        // Time goes on after the report, to show that no leftover step reports a second time.
        run(6.0);
        EXPECT_EQ(results.size(), 1u);
    }
}

// A new measure or stop() supersedes the run under way: it never reports and leaves no IO callback.
TEST_F(RunnerTest, SupersededOrStoppedRunsNeverReport) {
    measure(kDacUID);
    run(1.0);
    int first = 0;
    // Reports of the replacing run are counted in first, while those of the replaced run would
    // land in results. Two callbacks, one on the new speaker and one on the microphone, mean that
    // the earlier pair is gone.
    runner->measure(audioDevice(kSpeakersUID), audioDevice(kMicUID), [&](const CalibrationResult&) { ++first; });
    EXPECT_EQ(ioProcs(), 2u);
    run(1.0);
    runner->stop();
    EXPECT_FALSE(runner->isRunning());
    EXPECT_EQ(ioProcs(), 0u);
    // Longer than a whole run, so either run would have reported by now had it still been alive.
    run(8.0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(first, 0);

    // Stopped during the pre-roll: the speaker never plays.
    const uint64_t from = server->currentHostTime();
    // The host time is taken just before this run, so the peak below leaves out what the earlier
    // runs played.
    measure(kDacUID);
    run(0.1);
    runner->stop();
    run(6.0);
    EXPECT_TRUE(results.empty());
    EXPECT_LT(server->recordingSince(device(kDacUID), from).peak(0), 1e-6f);

    // Released mid-run: the callbacks go with it, and the pending steps find nobody.
    measure(kDacUID);
    run(4.0);
    runner.reset();
    EXPECT_EQ(ioProcs(), 0u);
    run(4.0);
    EXPECT_TRUE(results.empty());
}

// The speaker plays the train on every channel; silence after it. The microphone is read from its
// first channel only.
TEST_F(RunnerTest, TrainOnEveryChannelAndFirstMicrophoneChannel) {
    hal::WorldSpec world = checksWorld();
    // The indices follow the device order of checksWorld: 1 is the DAC, given four channels here,
    // and 2 is the microphone, given two.
    world.devices[1].outputStreams = {hal::StreamSpec{4, 0}};
    world.devices[2] = microphoneSpec(48000, 2);
    makeServer(world);
    runner = CalibrationRunner::make();
    const uint64_t from = server->currentHostTime();
    measure(kDacUID);
    run(2.0);  // the recorder keeps the last few seconds
    const hal::Recording played = server->recordingSince(device(kDacUID), from);
    ASSERT_EQ(played.channels, 4u);
    // Finds the first loud frame on channel 0. The assertion after it guards the sample reads
    // below, since the index lies past the end when nothing was played.
    const size_t click = played.firstFrameAbove(0, 0.1f);
    ASSERT_LT(click, played.frames());
    for (uint32_t ch = 1; ch < 4; ++ch) EXPECT_FLOAT_EQ(played.sample(click, ch), played.sample(click, 0));
    // The train begins after the pre-roll and its own lead-in. The 30 ms of slack is several
    // buffers of 512 frames, each about 10.7 ms at 48000 Hz.
    EXPECT_NEAR(double(click) / 48000, CalibrationRunner::preRoll + SpeakerCalibration::leadIn, 0.03);
    runUntil(6.0, [this] { return !results.empty(); });
    ASSERT_TRUE(std::holds_alternative<SpeakerLatency>(results.at(0))) << problem();
    // After the train (which ended with the run) the speaker plays silence.
    EXPECT_LT(server->recording(device(kDacUID), 0.5).peak(0), 1e-6f);
}

TEST_F(RunnerTest, UnreadableOrAbsurdRatesCountAs48k) {
    // The true rate is 48000 as well, so the fallback agrees with the device and the measurement
    // at the end can still succeed. The object ID 0 covers a rate asked of no device.
    EXPECT_EQ(CalibrationRunner::usableRate(device(kDacUID)), 48000);
    server->failProperty(device(kDacUID), CAProperty::address(hal::kNominalSampleRate), hal::PropertyCall::get,
                         hal::kUnspecifiedError);
    EXPECT_EQ(CalibrationRunner::usableRate(device(kDacUID)), 48000);
    EXPECT_EQ(CalibrationRunner::usableRate(0), 48000);
    // A microphone at an unreadable rate is still recorded, as 48 kHz.
    server->failProperty(device(kMicUID), CAProperty::address(hal::kNominalSampleRate), hal::PropertyCall::get,
                         hal::kUnspecifiedError);
    measureAndWait(kDacUID);
    ASSERT_TRUE(std::holds_alternative<SpeakerLatency>(results.at(0))) << problem();
}

}  // namespace
}  // namespace quill::test
