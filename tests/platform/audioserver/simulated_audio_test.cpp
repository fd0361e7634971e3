/*
 * Drives a simulated audio server through its device, tap and property calls, then checks what was
 * heard. In the fixture's tests a process's tone passes through a tap into an aggregate's last
 * input buffer, an IO block copies it to the output, and the device's recording or the block's
 * atomics show the result. Time there moves with renderSeconds and renderCycles, and queued
 * listener calls run at loop.runPending, so a check has to follow the right one of these. The
 * real-time tests let the server's own IO threads run the callbacks and wait with sleeps instead.
 * The last tests check sound sources and the output ring directly, without a server.
 */
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/audioserver/signal_source.h"
#include "platform/audioserver/simulated_world.h"
#include "platform/dispatch/virtual_loop.h"
#include "tests/support/io_allocations.h"
#include "tests/support/tone_wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>
#include <unistd.h>

using namespace quill;
using namespace quill::hal;

namespace {

// The default rate of 44100 differs from the speakers' 48000, so a sound played on them also has
// to be converted: 440 Hz must still be found at 440 Hz.
std::vector<uint8_t> wav16(double seconds, double hz, float amplitude, uint32_t rate = 44100) {
    return test::toneWAV(seconds, hz, amplitude, rate);
}

// Builds the world that nearly all the tests share, and their expected numbers come from here. Two
// processes play from the start, at different frequencies on different devices, so that toneLevel
// can tell them apart even when both end up on one device.
WorldSpec smallWorld() {
    WorldSpec w;
    DeviceSpec spk;
    spk.uid = "spk";
    spk.name = "Speakers";
    spk.outputStreams = {{2, 0}};
    spk.acousticDelay = 0.0125;
    spk.acousticGain = 0.5f;
    // Copied after the speakers' delay and gain are set, so the DAC, headphones and buds inherit
    // both. Each then sets its gain to 0, which leaves the speakers as the one device with an
    // acoustic path to the microphone. A new copy that keeps the 0.5 would add its sound to the
    // delay measurement.
    DeviceSpec dac = spk;
    dac.uid = "dac";
    dac.name = "DAC";
    dac.transport = kTransportUSB;
    dac.inputStreams = {{2, 0}};
    dac.bufferFrames = 256;
    dac.acousticGain = 0;
    DeviceSpec hp = spk;
    hp.uid = "hp";
    hp.name = "Headphones";
    // The one device whose rate is set apart from the speakers' 48000. A tap of the process
    // playing here is therefore at 44100 and has to be converted when it is routed to another
    // device.
    hp.sampleRate = 44100;
    hp.acousticGain = 0;
    DeviceSpec mic;
    mic.uid = "mic";
    mic.name = "Microphone";
    mic.inputStreams = {{1, 0}};
    mic.hearsOutputs = true;
    mic.inputNoise = 0.0005f;
    DeviceSpec buds = spk;
    buds.uid = "buds";
    buds.name = "Buds";
    buds.transport = kTransportBluetooth;
    buds.inputStreams = {{1, 0}};
    // Two rates, because a call on the buds' microphone drops them from 48000 to 16000; the call
    // mode test relies on both being offered.
    buds.sampleRates = {{16000, 16000}, {48000, 48000}};
    buds.acousticGain = 0;
    w.devices = {spk, dac, hp, mic, buds};
    ProcessSpec player;
    player.pid = 100;
    player.bundleID = "com.example.player";
    player.appName = "Player";
    player.runningOutput = true;
    player.outputDevices = {"spk"};
    player.source.kind = SourceSpec::Kind::tone;
    player.source.frequency = 1000;
    player.source.amplitude = 0.5f;
    ProcessSpec other = player;
    other.pid = 101;
    other.bundleID = "com.example.other";
    other.outputDevices = {"hp"};
    other.source.frequency = 300;
    w.processes = {player, other};
    w.defaultOutput = "spk";
    w.defaultInput = "mic";
    return w;
}

// What a route-like IO block saw, written on the IO thread and read afterwards.
struct Seen {
    // Calls add up over the whole test, while the other fields hold the value last stored. A cycle
    // that returns early leaves the later fields as an earlier cycle set them, so a peak is worth
    // reading only after a cycle that had data.
    std::atomic<int> calls{0};
    std::atomic<uint32_t> inputBuffers{0}, outputBuffers{0};
    std::atomic<uint32_t> tapFrames{0}, outputFrames{0}, outputChannels{0};
    std::atomic<bool> firstInputNull{false};
    std::atomic<float> tapPeak{0}, deviceInputPeak{0};
};

// Copies the last input buffer (the tap) into the first output buffer, as a route's mix stage does.
IOBlock copyTap(Seen& seen) {
    // The block keeps a reference to seen, so the Seen must still exist whenever a cycle runs. The
    // tests declare it before they create the route and render nothing after it has gone.
    return [&seen](const AudioTimeStamp&, const AudioBufferList& in, const AudioTimeStamp&, AudioBufferList& out,
                   const AudioTimeStamp&) {
        seen.calls.fetch_add(1);
        seen.inputBuffers = in.numberBuffers;
        seen.outputBuffers = out.numberBuffers;
        // Counted before this return, so that a cycle with no buffers still shows as a call.
        if (in.numberBuffers == 0 || out.numberBuffers == 0) return;
        const AudioBuffer& tap = in.buffers[in.numberBuffers - 1];
        AudioBuffer& o = out.buffers[0];
        seen.firstInputNull = in.buffers[0].data == nullptr;
        // With a single input buffer, buffer 0 is the tap itself, so the device's own input is
        // measured only where there are at least two. The data is null when that stream is
        // switched off for this callback, and the peak then stays at its previous value.
        if (in.numberBuffers > 1 && in.buffers[0].data != nullptr) {
            auto* d = static_cast<const float*>(in.buffers[0].data);
            float p = 0;
            for (uint32_t i = 0; i < in.buffers[0].dataByteSize / 4; ++i) p = std::max(p, std::fabs(d[i]));
            seen.deviceInputPeak = p;
        }
        // Samples are 4-byte floats, interleaved: 4096 bytes over 2 channels are 4096 / 4 / 2 =
        // 512 frames. The max with 1 keeps a buffer with no channels from dividing by zero.
        uint32_t tapFrames = tap.dataByteSize / 4 / std::max(1u, tap.numberChannels);
        uint32_t outFrames = o.dataByteSize / 4 / std::max(1u, o.numberChannels);
        seen.tapFrames = tapFrames;
        seen.outputFrames = outFrames;
        seen.outputChannels = o.numberChannels;
        // The frame counts are already stored here, so a test can read them even when one side has
        // no data to copy.
        if (tap.data == nullptr || o.data == nullptr) return;
        auto* src = static_cast<const float*>(tap.data);
        auto* dst = static_cast<float*>(o.data);
        float peak = 0;
        // The shorter side sets the length. With 400 tap frames for 512 output frames, the last
        // 112 output frames are left as the server handed them over.
        for (uint32_t f = 0; f < std::min(tapFrames, outFrames); ++f) {
            for (uint32_t c = 0; c < o.numberChannels; ++c) {
                // An output channel beyond the tap's last one repeats that last one: a mono tap
                // fills both sides of a stereo output. The other way round, a mono output gets the
                // tap's first channel alone, not a mix of the two.
                float v = src[f * tap.numberChannels + std::min(c, tap.numberChannels - 1)];
                dst[f * o.numberChannels + c] = v;
                peak = std::max(peak, std::fabs(v));
            }
        }
        // The peak of this cycle's copied samples, not a running maximum, so it falls back to 0
        // once the tap delivers silence.
        seen.tapPeak = peak;
    };
}

// The loop is declared before the server and so is destroyed after it. The server is made before
// SetUp installs the loop, and it is still there when TearDown takes the loop away, so anything
// that needs a queue belongs between those two calls.
struct AudioWorld : ::testing::Test {
    dispatch::VirtualLoop loop;
    std::shared_ptr<SimulatedAudioServer> server = std::make_shared<SimulatedAudioServer>(smallWorld());
    ObjectID spk = 0, dac = 0, hp = 0, mic = 0, buds = 0, player = 0, other = 0;
    int uuids = 0;

    void SetUp() override {
        dispatch::install(&loop);
        spk = server->deviceID("spk");
        dac = server->deviceID("dac");
        hp = server->deviceID("hp");
        mic = server->deviceID("mic");
        buds = server->deviceID("buds");
        player = server->processID(100);
        other = server->processID(101);
    }
    // The installed pointer refers to a member of this fixture. Left in place it would dangle once
    // the fixture is destroyed, and the next test would start with it.
    void TearDown() override { dispatch::install(nullptr); }

    // Adding the counter to a 12-digit number keeps the last group at the 12 digits a UUID has:
    // the first call ends in 100000000001, the second in 100000000002.
    std::string newUUID() { return "00000000-0000-0000-0000-" + std::to_string(100000000000 + ++uuids); }

    // Returns the tap's object ID and, through uuid, the string an aggregate names it by. EXPECT
    // is used because GoogleTest's ASSERT macros cannot appear in a function that returns a value,
    // so after a failure the caller goes on with whatever ID was stored, 0 by default.
    ObjectID tap(std::vector<ObjectID> processes, int32_t mute, std::string* uuid = nullptr) {
        TapDescription d;
        d.processes = std::move(processes);
        d.name = "Quillotone Tap - Player";
        d.uuid = newUUID();
        d.muteBehavior = mute;
        ObjectID id = 0;
        EXPECT_EQ(server->createProcessTap(d, &id), kNoError);
        if (uuid) *uuid = d.uuid;
        return id;
    }
    // Describes one destination that is both the master and the sole subdevice, plus one tap.
    // Devices and taps are named by UID here, not by object ID, so the tap has to exist first. Its
    // UUID is part of the aggregate's own UID, which keeps the UIDs of several routes in one test
    // apart.
    ObjectID aggregate(const std::string& destinationUID, const std::string& tapUUID) {
        nlohmann::json description = {
            {"name", "Quillotone: Player"},
            {"uid", "com.quillotone.app.agg." + tapUUID},
            {"private", 1},
            {"stacked", 0},
            {"master", destinationUID},
            {"subdevices", nlohmann::json::array({{{"uid", destinationUID}}})},
            {"taps", nlohmann::json::array({{{"uid", tapUUID}, {"drift", 1}, {"drift quality", 127}}})},
        };
        ObjectID id = 0;
        EXPECT_EQ(server->createAggregateDevice(description, &id), kNoError);
        return id;
    }
    // A whole route: tap, aggregate on the destination, a started copying IO block.
    struct Route { ObjectID tap = 0, device = 0; IOProcID proc = 0; };
    // The order matters: the aggregate refers to the tap's UUID, the callback is created on the
    // aggregate, and starting needs the callback's ID. With the default mute behaviour the process
    // falls silent on its own device while the route runs. Nothing here is undone; a test that
    // needs it gone must stop and destroy the parts itself.
    Route route(ObjectID process, const std::string& destinationUID, Seen& seen, int32_t mute = kTapMutedWhenTapped) {
        Route r;
        std::string uuid;
        r.tap = tap({process}, mute, &uuid);
        r.device = aggregate(destinationUID, uuid);
        EXPECT_EQ(server->createIOProcIDWithBlock(&r.proc, r.device, nullptr, copyTap(seen)), kNoError);
        EXPECT_EQ(server->deviceStart(r.device, r.proc), kNoError);
        return r;
    }
    // Reads the first channel of the latest recorded stretch. The default 0.1 s holds whole
    // periods of the tones used (100 at 1000 Hz, 30 at 300 Hz, 44 at 440 Hz), so one tone hardly
    // disturbs the level measured for another. A full tone of amplitude 0.5 measures about 0.5.
    float toneOn(ObjectID device, double hz, double seconds = 0.1) {
        return server->recording(device, seconds).toneLevel(0, hz);
    }
    template <typename T>
    T value(ObjectID o, PropertyAddress a) {
        // Zeroed first, so a failed read gives a zero value beside the reported failure. T must
        // have exactly the property's layout, since the server writes raw bytes into it; a size
        // that comes back different is not noticed here.
        T out{};
        uint32_t size = sizeof out;
        EXPECT_EQ(server->getPropertyData(o, a, 0, nullptr, &size, &out), kNoError);
        return out;
    }
    // Asks for the size first because the property's length depends on the number of streams. The
    // result has one channel count per stream, in buffer order, so {2, 2} means two stereo buffers
    // and not one of four channels.
    std::vector<uint32_t> channels(ObjectID o, FourCharCode scope) {
        uint32_t size = 0;
        server->getPropertyDataSize(o, {kStreamConfiguration, scope, 0}, 0, nullptr, &size);
        std::vector<uint8_t> bytes(size);
        server->getPropertyData(o, {kStreamConfiguration, scope, 0}, 0, nullptr, &size, bytes.data());
        return decodeStreamConfiguration(bytes.data(), bytes.size());
    }
};

// Each device must carry its own process's tone and nothing of the other's. The second channel is
// measured by RMS as well: a sine of amplitude 0.5 has 0.5 / 1.414 = 0.354.
TEST_F(AudioWorld, ProcessesSoundOnTheirDeviceAndRecordersHearIt) {
    server->renderSeconds(0.3);
    EXPECT_NEAR(toneOn(spk, 1000), 0.5f, 0.02f);
    EXPECT_NEAR(toneOn(hp, 300), 0.5f, 0.02f);
    EXPECT_LT(toneOn(dac, 1000), 0.001f);
    EXPECT_NEAR(server->recording(spk, 0.1).rms(1), 0.5f / std::sqrt(2.0f), 0.01f);
    server->setProcessOutput(player, false);
    // Twice the 0.1 s that toneOn reads, so the recording examined lies wholly after the change.
    // Rendering less would leave some of the old tone in the window.
    server->renderSeconds(0.2);
    EXPECT_LT(toneOn(spk, 1000), 0.001f);
}

// Follows the process on its own device through three stages: tap created, route running, route
// stopped. An unmuted tap never silences it, a muted one does so from its creation on, and the
// third behaviour does so just while a callback is reading the tap.
TEST_F(AudioWorld, EachTapMuteBehaviourOnTheProcessesOwnDevice) {
    struct Case { int32_t mute; bool heardWithTapOnly; bool heardWhileRouted; bool heardAfterStop; };
    const Case cases[] = {
        {kTapUnmuted, true, true, true},
        {kTapMuted, false, false, false},
        {kTapMutedWhenTapped, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mute);
        std::string uuid;
        ObjectID t = tap({player}, c.mute, &uuid);
        server->renderSeconds(0.2);
        EXPECT_EQ(toneOn(spk, 1000) > 0.4f, c.heardWithTapOnly);
        ObjectID agg = aggregate("dac", uuid);
        Seen seen;
        IOProcID proc = 0;
        ASSERT_EQ(server->createIOProcIDWithBlock(&proc, agg, nullptr, copyTap(seen)), kNoError);
        ASSERT_EQ(server->deviceStart(agg, proc), kNoError);
        server->renderSeconds(0.2);
        EXPECT_EQ(toneOn(spk, 1000) > 0.4f, c.heardWhileRouted);
        EXPECT_NEAR(toneOn(dac, 1000), 0.5f, 0.02f) << "the route plays the tapped sound on its destination";
        EXPECT_EQ(server->deviceStop(agg, proc), kNoError);
        server->renderSeconds(0.2);
        EXPECT_EQ(toneOn(spk, 1000) > 0.4f, c.heardAfterStop);
        EXPECT_LT(toneOn(dac, 1000), 0.001f);
        // Taken down in the reverse of the order it was built. The closing check that the speakers
        // sound again also makes sure that the next case starts from an unmuted process.
        EXPECT_EQ(server->destroyIOProcID(agg, proc), kNoError);
        EXPECT_EQ(server->destroyAggregateDevice(agg), kNoError);
        EXPECT_EQ(server->destroyProcessTap(t), kNoError);
        server->renderSeconds(0.2);
        EXPECT_GT(toneOn(spk, 1000), 0.4f) << "destroying the tap gives the sound back";
    }
}

// The DAC has a stereo input of its own, so the aggregate shows two input buffers. Code that took
// the first one for the tap would read the DAC's silent input; the two peaks below tell the
// buffers apart.
TEST_F(AudioWorld, AggregateInputIsTheDevicesOwnStreamsThenTheTap) {
    Seen seen;
    auto r = route(player, "dac", seen);
    EXPECT_EQ(value<uint32_t>(r.device, {kObjectClass}), kClassAggregateDevice);
    EXPECT_EQ(value<uint32_t>(r.device, {kTransportType}), kTransportAggregate);
    EXPECT_EQ(channels(r.device, kScopeInput), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(channels(r.device, kScopeOutput), std::vector<uint32_t>{2});
    server->renderCycles(4);
    EXPECT_EQ(seen.inputBuffers.load(), 2u);
    EXPECT_EQ(seen.outputBuffers.load(), 1u);
    EXPECT_NEAR(seen.tapPeak.load(), 0.5f, 0.01f) << "the tap is the last input buffer";
    EXPECT_EQ(seen.deviceInputPeak.load(), 0.0f) << "the DAC's own inputs hear nothing";
    EXPECT_FALSE(seen.firstInputNull.load());

    // Switching the device's own input stream off for this callback ('suse').
    uint32_t size = 0;
    ASSERT_EQ(server->getPropertyDataSize(r.device, {kIOStreamUsage, kScopeInput, 0}, 0, nullptr, &size), kNoError);
    // The header is followed by one 4-byte flag for each stream, hence 8 bytes for the two
    // streams.
    ASSERT_EQ(size, kStreamUsageHeaderBytes + 8);
    std::vector<uint8_t> usage(size, 0);
    // The callback's ID goes in before the read, because usage is kept for each callback and this
    // tells the server whose to return. After these 8 bytes come the stream count at offset 8 and
    // the flags from offset 12.
    std::memcpy(usage.data(), &r.proc, 8);
    ASSERT_EQ(server->getPropertyData(r.device, {kIOStreamUsage, kScopeInput, 0}, 0, nullptr, &size, usage.data()), kNoError);
    uint32_t count = 0, off = 0, on = 0;
    std::memcpy(&count, usage.data() + 8, 4);
    std::memcpy(&on, usage.data() + 12, 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(on, 1u);
    // Overwrites the first stream's flag alone. The tap's flag at offset 16 goes back as it was
    // read, so the tap must keep its level while the first buffer's data turns null.
    std::memcpy(usage.data() + 12, &off, 4);
    ASSERT_EQ(server->setPropertyData(r.device, {kIOStreamUsage, kScopeInput, 0}, 0, nullptr, size, usage.data()), kNoError);
    server->renderCycles(2);
    EXPECT_TRUE(seen.firstInputNull.load());
    EXPECT_NEAR(seen.tapPeak.load(), 0.5f, 0.01f);
}

// The tapped process plays at 44100 and the aggregate runs at its master's 48000. Samples passed
// on without conversion would play too fast, putting the 300 Hz tone at 300 * 48000 / 44100 =
// 326.5 Hz, so a level of 0.5 found at 300 Hz shows that the conversion took place.
TEST_F(AudioWorld, TapAtAnotherRateIsConvertedToTheDevicesRate) {
    Seen seen;
    std::string uuid;
    ObjectID t = tap({other}, kTapMutedWhenTapped, &uuid);
    EXPECT_EQ(value<StreamBasicDescription>(t, {kTapFormat}).sampleRate, 44100.0);
    EXPECT_EQ(value<StreamBasicDescription>(t, {kTapFormat}).channelsPerFrame, 2u);
    ObjectID agg = aggregate("spk", uuid);
    EXPECT_EQ(value<double>(agg, {kNominalSampleRate}), 48000.0);
    IOProcID proc = 0;
    server->createIOProcIDWithBlock(&proc, agg, nullptr, copyTap(seen));
    server->deviceStart(agg, proc);
    server->renderSeconds(0.3);
    Recording rec = server->recording(spk, 0.1);
    EXPECT_EQ(rec.sampleRate, 48000.0);
    EXPECT_NEAR(rec.toneLevel(0, 300), 0.5f, 0.02f);
    EXPECT_LT(toneOn(hp, 300), 0.001f) << "muted at its source while routed";
}

// Setting the size on the aggregate changes the callback's cycle but not the device below it,
// which stays at 512. A size outside the range, here 9000 against a maximum of 4096, must come
// back as an error.
TEST_F(AudioWorld, AggregateBufferSizeAndRange) {
    Seen seen;
    auto r = route(player, "spk", seen);
    auto range = value<ValueRange>(r.device, {kBufferFrameSizeRange});
    EXPECT_EQ(range.minimum, 14.0);
    EXPECT_EQ(range.maximum, 4096.0);
    uint32_t frames = 1024;
    EXPECT_EQ(server->setPropertyData(r.device, {kBufferFrameSize}, 0, nullptr, 4, &frames), kNoError);
    EXPECT_EQ(value<uint32_t>(r.device, {kBufferFrameSize}), 1024u);
    EXPECT_EQ(value<uint32_t>(spk, {kBufferFrameSize}), 512u) << "the speaker keeps its own";
    server->renderCycles(2);
    EXPECT_EQ(seen.outputFrames.load(), 1024u);
    frames = 9000;
    EXPECT_NE(server->setPropertyData(r.device, {kBufferFrameSize}, 0, nullptr, 4, &frames), kNoError);
}

TEST_F(AudioWorld, OverloadNotificationsReachListenersOnTheirQueue) {
    Seen seen;
    auto r = route(player, "spk", seen);
    int overloads = 0;
    auto block = makeListener([&](uint32_t, const PropertyAddress*) {
        EXPECT_EQ(loop.currentLabel(), "main");
        ++overloads;
    });
    // The queue passed here decides where the block runs, and the label check inside the block
    // confirms it. Because delivery is queued, the count is read after runPending.
    ASSERT_EQ(server->addPropertyListener(r.device, {kProcessorOverload}, &loop.main(), block), kNoError);
    server->raiseOverload(r.device, 2);
    loop.runPending();
    EXPECT_EQ(overloads, 2);
    server->setOverloadEvery(r.device, 10);
    // One overload every 10 cycles gives 3 in 30 cycles, which with the 2 raised by hand makes 5.
    server->renderCycles(30);
    loop.runPending();
    EXPECT_EQ(overloads, 5);
}

// Works out the delay from the host times alone, as a latency measurement would: the time the
// click was heard minus the time it was emitted. Each is the first callback's host time plus the
// frame's offset at 48000 frames a second.
TEST_F(AudioWorld, SpeakerAndMicrophoneHostTimesRecoverTheAcousticDelay) {
    // One IO callback plays a click on the speaker, another records the microphone.
    std::vector<float> recorded(48000, 0.0f);
    std::atomic<size_t> recordedCount{0};
    std::atomic<uint64_t> outHost{0}, inHost{0};
    IOProcID play = 0, record = 0;
    ASSERT_EQ(server->createIOProcIDWithBlock(&record, mic, nullptr,
        [&](const AudioTimeStamp&, const AudioBufferList& in, const AudioTimeStamp& inTime, AudioBufferList&,
            const AudioTimeStamp&) {
            // The first input callback's time belongs to recorded[0], so each later index can be
            // turned into a time. Taking it again in a later callback would shift the whole
            // measurement.
            if (recordedCount == 0 && inHost == 0) inHost = inTime.hostTime;
            const AudioBuffer& b = in.buffers[0];
            auto* d = static_cast<const float*>(b.data);
            size_t n = recordedCount;
            // The size check stops the copy once the vector's one second is full. The test renders
            // 0.25 s in all, so the click falls well inside it.
            for (uint32_t f = 0; f < b.dataByteSize / 4 / b.numberChannels && n < recorded.size(); ++f)
                recorded[n++] = d[f * b.numberChannels];
            recordedCount = n;
        }), kNoError);
    std::atomic<size_t> played{0};
    ASSERT_EQ(server->createIOProcIDWithBlock(&play, spk, nullptr,
        [&](const AudioTimeStamp&, const AudioBufferList&, const AudioTimeStamp&, AudioBufferList& out,
            const AudioTimeStamp& outTime) {
            // Stored while played is still 0, so it is the host time of output frame 0, from which
            // the click's frame is counted.
            if (played == 0) outHost = outTime.hostTime;
            AudioBuffer& b = out.buffers[0];
            auto* d = static_cast<float*>(b.data);
            uint32_t frames = b.dataByteSize / 4 / b.numberChannels;
            for (uint32_t f = 0; f < frames; ++f) {
                // Counts frames over all callbacks, so one single frame gets the click: number
                // 100, or 100 / 48000 = 2.08 ms after the first output time.
                if (played + f == 100) d[f * b.numberChannels] = d[f * b.numberChannels + 1] = 0.8f;
            }
            played += frames;
        }), kNoError);
    // The player's tone would reach the microphone at 0.5 * 0.5 = 0.25, above the 0.2 that marks
    // the click's arrival, so it has to be silent before the recording starts.
    server->setProcessOutput(player, false);
    ASSERT_EQ(server->deviceStart(mic, record), kNoError);
    server->renderSeconds(0.05);  // pre-roll
    ASSERT_EQ(server->deviceStart(spk, play), kNoError);
    server->renderSeconds(0.2);
    ASSERT_NE(outHost.load(), 0u);
    ASSERT_NE(inHost.load(), 0u);
    // Looks for the first sample above 0.2, which lies far above the noise of 0.0005 and below the
    // click's expected 0.8 * 0.5 = 0.4. The value 0 doubles as "not found", which the assertion
    // after the loop rejects.
    size_t arrival = 0;
    for (size_t i = 0; i < recordedCount; ++i) {
        if (recorded[i] > 0.2f) {
            arrival = i;
            break;
        }
    }
    ASSERT_GT(arrival, 0u);
    EXPECT_NEAR(recorded[arrival], 0.8f * 0.5f, 0.01f) << "heard with the speaker's acoustic gain";
    double heard = double(inHost) * 1e-9 + double(arrival) / 48000.0;
    double emitted = double(outHost) * 1e-9 + 100.0 / 48000.0;
    // The delay of 0.0125 s is 600 frames at 48000. One and a half frames of tolerance, about 31
    // microseconds, allow for rounding to whole frames but not for an error of a buffer.
    EXPECT_NEAR(heard - emitted, 0.0125, 1.5 / 48000.0);
    // And the microphone's noise is there but small.
    float noise = 0;
    for (size_t i = 0; i < std::min<size_t>(arrival, 2000); ++i) noise = std::max(noise, std::fabs(recorded[i]));
    EXPECT_GT(noise, 0.0f);
    EXPECT_LE(noise, 0.0005f);
}

// Each fault set to happen once must fail exactly the next call of its kind, and the same call
// must then succeed with the same arguments. The handles are checked to stay 0 after some of the
// failures, so a caller cannot mistake a failed call for a created object.
TEST_F(AudioWorld, ScriptedCallFailures) {
    TapDescription d;
    d.processes = {player};
    d.uuid = newUUID();
    ObjectID id = 0;
    // Unlike the faults set once, the permission stays as it is until it is set again, which is
    // why it is granted before going on.
    server->setTapPermission(TapPermission::refused, status("!hog"));
    EXPECT_EQ(server->createProcessTap(d, &id), status("!hog"));
    EXPECT_EQ(id, 0u);
    server->setTapPermission(TapPermission::granted);
    server->failCall(ServerCall::createProcessTap, kBadObjectError, Repeat::once);
    EXPECT_EQ(server->createProcessTap(d, &id), kBadObjectError);
    ASSERT_EQ(server->createProcessTap(d, &id), kNoError);

    server->failCall(ServerCall::createAggregateDevice, kUnspecifiedError, Repeat::once);
    ObjectID agg = 0;
    // The extra braces matter: nlohmann reads a brace list as an object only when each element is
    // a pair that begins with a string. The outer list here therefore becomes an array holding one
    // object, the shape the aggregate helper builds explicitly.
    nlohmann::json desc = {{"name", "x"}, {"uid", "agg-x"}, {"master", "dac"}, {"subdevices", {{{"uid", "dac"}}}},
                           {"taps", {{{"uid", d.uuid}}}}};
    EXPECT_EQ(server->createAggregateDevice(desc, &agg), kUnspecifiedError);
    ASSERT_EQ(server->createAggregateDevice(desc, &agg), kNoError);

    Seen seen;
    IOProcID proc = 0;
    server->failCall(ServerCall::createIOProc, kIllegalOperationError, Repeat::once);
    EXPECT_EQ(server->createIOProcIDWithBlock(&proc, agg, nullptr, copyTap(seen)), kIllegalOperationError);
    EXPECT_EQ(proc, 0u);
    ASSERT_EQ(server->createIOProcIDWithBlock(&proc, agg, nullptr, copyTap(seen)), kNoError);
    server->failCall(ServerCall::deviceStart, status("stop"), Repeat::once);
    EXPECT_EQ(server->deviceStart(agg, proc), status("stop"));
    // A start that failed must leave the callback idle, so three cycles bring no call. After the
    // start that succeeds, three more cycles bring exactly three.
    server->renderCycles(3);
    EXPECT_EQ(seen.calls.load(), 0);
    EXPECT_EQ(server->deviceStart(agg, proc), kNoError);
    server->renderCycles(3);
    EXPECT_EQ(seen.calls.load(), 3);
}

// Every call succeeds and the callbacks run, yet the tap carries silence. The caller gets no error
// for this state and can notice it by the level alone, while the process is still muted on its own
// device.
TEST_F(AudioWorld, TapGrantedButDeliveringZeros) {
    server->setTapPermission(TapPermission::zeros);
    Seen seen;
    route(player, "dac", seen);
    server->renderCycles(5);
    EXPECT_EQ(seen.calls.load(), 5);
    EXPECT_EQ(seen.tapPeak.load(), 0.0f);
    EXPECT_LT(toneOn(spk, 1000), 0.001f) << "the source is still muted while tapped";
}

TEST_F(AudioWorld, DeviceVanishingMidPlayStopsItsRoutesAndReturnsUnderANewId) {
    Seen seen;
    auto r = route(player, "dac", seen);
    int listChanges = 0;
    auto block = makeListener([&](uint32_t, const PropertyAddress*) { ++listChanges; });
    server->addPropertyListener(kSystemObjectID, {kDevices}, &loop.main(), block);
    server->renderCycles(3);
    ObjectID fresh = server->reconnectDevice(dac);
    EXPECT_NE(fresh, dac);
    // Read after the reconnection, so that the comparison covers the time when a device with the
    // same UID is present again. The old aggregate must not pick it up, and starting it again has
    // to fail too.
    int before = seen.calls.load();
    server->renderSeconds(0.2);
    EXPECT_EQ(seen.calls.load(), before) << "the aggregate lost its device";
    loop.runPending();
    // The device going and coming back are two changes of the list. The check allows more, so it
    // does not depend on exactly how many notifications are sent.
    EXPECT_GE(listChanges, 2);
    EXPECT_EQ(server->deviceStart(r.device, r.proc), kNotRunningError);
    // A new route on the returned device plays again.
    Seen again;
    route(player, "dac", again);
    server->renderSeconds(0.2);
    EXPECT_GT(again.calls.load(), 0);
    // Measured through the new ID, as the old one belongs to the device that went away. The route
    // itself needed no new ID, because it names its destination by UID.
    EXPECT_NEAR(toneOn(fresh, 1000), 0.5f, 0.02f);
}

// The listener is on the aggregate while the change is made on the speakers, so the aggregate has
// to pass its master's rate on. The callback keeps running without being created or started again.
TEST_F(AudioWorld, RateChangeReachesTheAggregateAndItsListeners) {
    Seen seen;
    auto r = route(player, "spk", seen);
    int changes = 0;
    auto block = makeListener([&](uint32_t, const PropertyAddress*) { ++changes; });
    server->addPropertyListener(r.device, {kNominalSampleRate}, &loop.main(), block);
    server->renderCycles(2);
    server->setNominalRate(spk, 44100);
    loop.runPending();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(value<double>(r.device, {kNominalSampleRate}), 44100.0);
    int before = seen.calls.load();
    server->renderSeconds(0.2);
    EXPECT_GT(seen.calls.load(), before);
    EXPECT_EQ(server->recording(spk, 0.1).sampleRate, 44100.0);
    // The process is muted on the speakers while its tap is read, so the tone measured here is the
    // route's copy, now rendered at the new rate with its pitch and level unchanged.
    EXPECT_NEAR(toneOn(spk, 1000), 0.5f, 0.02f);
}

// Two scripted cycles bring 400 tap frames while the output still asks for 512, and the third is
// back to normal. A callback therefore cannot take the two counts to be equal and has to bound its
// copy by the smaller one.
TEST_F(AudioWorld, ShortCyclesDeliverFewerTapFramesThanTheOutputWants) {
    Seen seen;
    auto r = route(player, "spk", seen);
    server->scriptShortCycles(r.device, 2, 400);
    server->renderCycles(1);
    EXPECT_EQ(seen.tapFrames.load(), 400u);
    EXPECT_EQ(seen.outputFrames.load(), 512u);
    server->renderCycles(1);
    EXPECT_EQ(seen.tapFrames.load(), 400u);
    server->renderCycles(1);
    EXPECT_EQ(seen.tapFrames.load(), 512u);
}

TEST_F(AudioWorld, StalledIORunsNoCallbackUntilTheStallEnds) {
    Seen seen;
    auto r = route(player, "spk", seen);
    server->renderCycles(2);
    server->stallIO(r.device, 0.1);
    int before = seen.calls.load();
    // 0.09 s lies inside the 0.1 s stall. The next 0.1 s reaches 0.19 s, well past its end, so
    // callbacks must have come back without a restart.
    server->renderSeconds(0.09);
    EXPECT_EQ(seen.calls.load(), before);
    server->renderSeconds(0.1);
    EXPECT_GT(seen.calls.load(), before);
}

TEST_F(AudioWorld, BluetoothCallModeNarrowsTheRouteToMono16k) {
    Seen seen;
    auto r = route(player, "buds", seen);
    server->renderCycles(2);
    EXPECT_EQ(seen.outputChannels.load(), 2u);
    ProcessSpec caller;
    caller.pid = 300;
    caller.bundleID = "com.quillsip.phone";
    ObjectID phone = server->addProcess(caller);
    // Another process opening the buds' microphone is what switches them. The aggregate's rate
    // reads 16000 at once, before any cycle is rendered, and the running route then gets one
    // output channel in place of two.
    server->setProcessInput(phone, true, "buds");
    EXPECT_EQ(value<double>(r.device, {kNominalSampleRate}), 16000.0);
    server->renderCycles(2);
    EXPECT_EQ(seen.outputChannels.load(), 1u);
    server->renderSeconds(0.2);
    Recording rec = server->recording(buds, 0.1);
    EXPECT_EQ(rec.sampleRate, 16000.0);
    EXPECT_EQ(rec.channels, 1u);
    // The 1000 Hz tone is far below the 8000 Hz limit of a 16000 rate, so it survives the change.
    // The bound is loose because this test asks whether the sound still arrives, not how loud it
    // is.
    EXPECT_GT(rec.toneLevel(0, 1000), 0.2f);
}

// Bytes that are not a WAV file and an unknown device give different errors, and neither attempt
// makes our own process appear. The first sound that really starts does, and the process stays
// known after that sound has ended, with its output marked as not running.
TEST_F(AudioWorld, OwnSoundAppearsAsAProcessThatATapOfItselfHears) {
    SoundID sound = 0;
    EXPECT_EQ(server->playSound({1, 2, 3}, "spk", &sound), kParamError);
    EXPECT_EQ(server->playSound(wav16(0.3, 440, 0.4f), "nowhere", &sound), kBadDeviceError);
    EXPECT_EQ(server->ownProcessID(), 0u);
    ASSERT_EQ(server->playSound(wav16(0.3, 440, 0.4f), "spk", &sound), kNoError);
    ObjectID own = server->ownProcessID();
    ASSERT_NE(own, 0u);
    EXPECT_EQ(value<int32_t>(own, {kProcessPID}), int32_t(getpid()));
    EXPECT_EQ(value<uint32_t>(own, {kProcessIsRunningOutput}), 1u);
    EXPECT_EQ(server->applicationName(getpid()), "Quillotone");
    EXPECT_TRUE(server->isSoundPlaying(sound));

    Seen seen;
    route(own, "dac", seen, kTapUnmuted);
    server->renderSeconds(0.2);
    EXPECT_NEAR(seen.tapPeak.load(), 0.4f, 0.02f);
    EXPECT_NEAR(toneOn(spk, 440), 0.4f, 0.03f) << "unmuted: it plays on its own device too";
    EXPECT_NEAR(toneOn(dac, 440), 0.4f, 0.03f);
    server->renderSeconds(0.2);
    EXPECT_FALSE(server->isSoundPlaying(sound));
    EXPECT_EQ(value<uint32_t>(own, {kProcessIsRunningOutput}), 0u);
    // By now 0.4 s have been rendered and the sound lasted 0.3 s. The shorter window covers 0.35
    // to 0.4 s, clear of the sound's end, where the usual 0.1 s would begin right at it.
    EXPECT_LT(toneOn(spk, 440, 0.05), 0.001f);
}

// Scripts for the setup check: our own process shows in the process list only a while after its
// first sound starts (or never), a sound may fail to play, and a call fault may name one device.
TEST_F(AudioWorld, OwnProcessListingAndSoundFaults) {
    // Looks for our process in two ways, through the process list and through the lookup by
    // process ID, and expects them to agree. If they differed, a caller would get a different
    // answer depending on which one it used.
    const auto listed = [this] {
        uint32_t size = 0;
        server->getPropertyDataSize(kSystemObjectID, {kProcessObjectList}, 0, nullptr, &size);
        std::vector<ObjectID> ids(size / sizeof(ObjectID));
        server->getPropertyData(kSystemObjectID, {kProcessObjectList}, 0, nullptr, &size, ids.data());
        int32_t pid = getpid();
        ObjectID byPid = 0;
        uint32_t bytes = sizeof byPid;
        server->getPropertyData(kSystemObjectID, {kTranslatePIDToProcessObject}, sizeof pid, &pid, &bytes, &byPid);
        const bool inList = std::find(ids.begin(), ids.end(), server->ownProcessID()) != ids.end();
        EXPECT_EQ(inList, byPid != 0);
        return inList;
    };
    server->failCall(ServerCall::playSound, kParamError, Repeat::once);
    SoundID sound = 0;
    EXPECT_EQ(server->playSound(wav16(1.0, 440, 0.4f), "spk", &sound), kParamError);
    EXPECT_EQ(sound, 0u);
    server->setOwnProcessDelay(0.3);
    ASSERT_EQ(server->playSound(wav16(1.0, 440, 0.4f), "spk", &sound), kNoError);
    EXPECT_FALSE(listed());
    // 0.25 s is short of the 0.3 s delay, and the 0.1 s rendered further down brings it to 0.35 s.
    // Only the listing is held back; the sound itself is audible from the start.
    server->renderSeconds(0.25);
    EXPECT_FALSE(listed());
    EXPECT_NEAR(toneOn(spk, 440), 0.4f, 0.03f) << "it plays all the same";
    server->renderSeconds(0.1);
    EXPECT_TRUE(listed());

    // With no delay value the process is never listed, and this takes effect even on one that was
    // already showing.
    server->setOwnProcessDelay(std::nullopt);
    EXPECT_FALSE(listed());

    IOProcID onSpk = 0, onDac = 0;
    const IOBlock nothing = [](const AudioTimeStamp&, const AudioBufferList&, const AudioTimeStamp&, AudioBufferList&,
                               const AudioTimeStamp&) {};
    // This fault names a device, so the speakers must start normally while the DAC fails. The
    // speakers are started first, which would show a fault that hit the next start on whichever
    // device.
    server->failCall(ServerCall::deviceStart, dac, kUnspecifiedError);
    ASSERT_EQ(server->createIOProcIDWithBlock(&onSpk, spk, nullptr, nothing), kNoError);
    ASSERT_EQ(server->createIOProcIDWithBlock(&onDac, dac, nullptr, nothing), kNoError);
    EXPECT_EQ(server->deviceStart(spk, onSpk), kNoError);
    EXPECT_EQ(server->deviceStart(dac, onDac), kUnspecifiedError);
    server->destroyIOProcID(spk, onSpk);
    server->destroyIOProcID(dac, onDac);
}

TEST_F(AudioWorld, AllocationsInsideIOBlocksAreCounted) {
    Seen seen;
    auto r = route(player, "spk", seen);
    // Reset after the route is built, so that what setting it up allocates is left out and the
    // count covers the ten cycles alone.
    test::resetIOAllocations();
    server->renderCycles(10);
    EXPECT_EQ(test::ioAllocations(), 0u) << "the server's own cycle allocates nothing inside the block's span";
    IOProcID greedy = 0;
    server->createIOProcIDWithBlock(&greedy, r.device, nullptr,
        [](const AudioTimeStamp&, const AudioBufferList&, const AudioTimeStamp&, AudioBufferList&, const AudioTimeStamp&) {
            void* p = ::operator new(64);  // a direct call: the compiler may not leave it out
            ::operator delete(p);
        });
    // A second callback on the same aggregate, allocating once in each cycle: 3 cycles give 3.
    // This shows that the counter does see allocations, without which the zero above would prove
    // nothing.
    server->deviceStart(r.device, greedy);
    server->renderCycles(3);
    EXPECT_EQ(test::ioAllocations(), 3u);
}

TEST(SignalSources, WavFileToneNoiseAndMusic) {
    char path[] = "/tmp/quill-wav-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used for its unique name; the file is then opened again by that name to be
    // written.
    close(fd);
    auto bytes = wav16(0.5, 440, 0.5f);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    SourceSpec wav;
    wav.kind = SourceSpec::Kind::wav;
    wav.path = path;
    struct Case { const char* name; SourceSpec spec; };
    SourceSpec tone, noise, music;
    tone.kind = SourceSpec::Kind::tone;
    noise.kind = SourceSpec::Kind::noise;
    music.kind = SourceSpec::Kind::music;
    for (const auto& c : {Case{"wav", wav}, Case{"tone", tone}, Case{"noise", noise}, Case{"music", music}}) {
        SourceRenderer source(c.spec);
        ASSERT_TRUE(source.hasAudio()) << c.name;
        // Both buffers start at zero, so the comparison holds whether render overwrites its target
        // or adds to it. 4800 frames are 0.1 s.
        std::vector<float> a(2 * 4800, 0.0f), b(2 * 4800, 0.0f);
        // The moment is passed in, and asking for it twice must give the same samples, with
        // nothing carried over from the first call. For the file, 100.25 s lies far past its 0.5
        // s, so the peak check also shows that it still sounds after its first pass.
        source.render(100.25, 48000, 4800, 1.0f, a.data());
        source.render(100.25, 48000, 4800, 1.0f, b.data());
        EXPECT_EQ(a, b) << c.name << " renders the same moment the same way";
        float peak = 0;
        for (float v : a) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f) << c.name;
        EXPECT_LT(peak, 1.0f) << c.name;
    }
    std::remove(path);
    SourceSpec missing = wav;
    missing.path = "/nonexistent.wav";
    EXPECT_FALSE(SourceRenderer(missing).hasAudio());
    // 30 bytes cannot hold even the RIFF header and a complete format chunk, which take 36, so the
    // decoder has to reject the data without reading past the given length.
    EXPECT_FALSE(decodeWAV(bytes.data(), 30));
    auto wavData = decodeWAV(bytes.data(), bytes.size());
    ASSERT_TRUE(wavData);
    EXPECT_EQ(wavData->channels, 2u);
    EXPECT_NEAR(wavData->seconds(), 0.5, 1e-3);
}

// After deviceStop or destroyIOProcID returns, no callback is running and none will run, whatever the
// real-time IO threads are doing at that moment.
TEST(RealTimeClock, NoCallbackRunsAfterStopOrDestroyReturns) {
    dispatch::VirtualLoop loop;
    dispatch::install(&loop);
    auto server = std::make_shared<SimulatedAudioServer>(smallWorld(), Clock::realTime);
    ObjectID player = server->processID(100);
    std::atomic<int> late{0};
    for (int i = 0; i < 30; ++i) {
        TapDescription d;
        d.processes = {player};
        d.uuid = "rt-" + std::to_string(i);
        ObjectID tap = 0, agg = 0;
        ASSERT_EQ(server->createProcessTap(d, &tap), kNoError);
        nlohmann::json desc = {{"name", "rt"}, {"uid", "agg-rt-" + std::to_string(i)}, {"master", "spk"},
                               {"subdevices", {{{"uid", "spk"}}}}, {"taps", {{{"uid", d.uuid}}}}};
        ASSERT_EQ(server->createAggregateDevice(desc, &agg), kNoError);
        // 32 frames at 48000 last 0.67 ms, so about three cycles fit in each 2 ms wait below. With
        // larger buffers a late callback could fall outside the wait and go unseen.
        uint32_t frames = 32;
        server->setPropertyData(agg, {kBufferFrameSize}, 0, nullptr, 4, &frames);
        // Made anew for each round and shared with the callback, which holds its own references. A
        // call that came late would therefore still find its own round's flag, already set, and be
        // counted.
        auto closed = std::make_shared<std::atomic<bool>>(false);
        auto calls = std::make_shared<std::atomic<int>>(0);
        IOProcID proc = 0;
        ASSERT_EQ(server->createIOProcIDWithBlock(&proc, agg, nullptr,
            [closed, calls, &late](const AudioTimeStamp&, const AudioBufferList&, const AudioTimeStamp&,
                                   AudioBufferList& out, const AudioTimeStamp&) {
                if (closed->load()) late.fetch_add(1);
                calls->fetch_add(1);
                std::memset(out.buffers[0].data, 0, out.buffers[0].dataByteSize);
            }), kNoError);
        ASSERT_EQ(server->deviceStart(agg, proc), kNoError);
        // Waits for two calls, so that the stop or destroy below meets an IO thread that is really
        // running. The number of polls is bounded so that a thread that never starts fails the
        // test and does not hang it.
        for (int wait = 0; wait < 10000 && calls->load() < 2; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(calls->load(), 2) << "the IO thread runs";
        // Even rounds stop the callback and then destroy it; odd rounds destroy it while it is
        // still started, so both ways of ending it get 15 rounds.
        if (i % 2 == 0) {
            ASSERT_EQ(server->deviceStop(agg, proc), kNoError);
            // Set after the call has returned. A callback that overlaps the call itself is
            // allowed; one that begins afterwards finds the flag set and counts as late.
            closed->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(server->destroyIOProcID(agg, proc), kNoError);
        closed->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(server->destroyAggregateDevice(agg), kNoError);
        ASSERT_EQ(server->destroyProcessTap(tap), kNoError);
    }
    EXPECT_EQ(late.load(), 0);
    server.reset();
    dispatch::install(nullptr);
}


// Real time, devices with nothing to play sleep. Long enough asleep that a device's timeline is further
// behind than its output ring reaches ahead.
constexpr auto kAsleep = std::chrono::milliseconds(800);

WorldSpec silentWorld() {
    WorldSpec w = smallWorld();
    for (auto& p : w.processes) p.runningOutput = false;
    return w;
}

// Whatever wakes a sleeping device, what it plays is heard from the first cycle after the wake: an
// application that starts playing, or a route's IO callback on an aggregate, which mixes into its
// sleeping master.
TEST(RealTimeClock, SoundStartedOnASleepingDeviceIsHeardFromItsFirstCycle) {
    enum class Wake { application, ioCallback };
    for (Wake wake : {Wake::application, Wake::ioCallback}) {
        SCOPED_TRACE(wake == Wake::application ? "application" : "IO callback");
        dispatch::VirtualLoop loop;
        dispatch::install(&loop);
        // The world is silent, so before the wake nothing plays. In the callback case the tapped
        // process stays silent throughout, and the constant 0.25 can come from the callback alone.
        auto server = std::make_shared<SimulatedAudioServer>(silentWorld(), Clock::realTime);
        ObjectID spk = server->deviceID("spk"), player = server->processID(100), agg = 0, tap = 0;
        IOProcID proc = 0;
        std::atomic<uint64_t> firstCycle{0}, firstCallHost{0};
        std::atomic<int> calls{0};
        if (wake == Wake::ioCallback) {
            TapDescription d;
            d.processes = {player};
            d.uuid = "sleep-tap";
            ASSERT_EQ(server->createProcessTap(d, &tap), kNoError);
            nlohmann::json desc = {{"name", "rt"}, {"uid", "agg-sleep"}, {"master", "spk"},
                                   {"subdevices", {{{"uid", "spk"}}}}, {"taps", {{{"uid", d.uuid}}}}};
            ASSERT_EQ(server->createAggregateDevice(desc, &agg), kNoError);
            ASSERT_EQ(server->createIOProcIDWithBlock(&proc, agg, nullptr,
                [&](const AudioTimeStamp&, const AudioBufferList&, const AudioTimeStamp&, AudioBufferList& out,
                    const AudioTimeStamp& outputTime) {
                    // The counter picks out the first call, whose planned output time and actual
                    // running time are both kept. The test reads them after at least four calls,
                    // when the first has long stored them.
                    if (calls.fetch_add(1) == 0) {
                        firstCycle = outputTime.hostTime;
                        // Host time is the steady clock: how late the thread ran this cycle.
                        firstCallHost = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     std::chrono::steady_clock::now().time_since_epoch())
                                                     .count());
                    }
                    auto* data = static_cast<float*>(out.buffers[0].data);
                    std::fill_n(data, out.buffers[0].dataByteSize / 4, 0.25f);
                }), kNoError);
        }
        std::this_thread::sleep_for(kAsleep);
        // Taken before the start, so that the recording read from this time on contains the wake
        // itself. startReturned is taken again after the start, since a busy machine may spend a
        // while inside it.
        uint64_t started = server->currentHostTime(), startReturned = started;
        if (wake == Wake::ioCallback) {
            ASSERT_EQ(server->deviceStart(agg, proc), kNoError);
            startReturned = server->currentHostTime();
            for (int i = 0; i < 2000 && calls.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GE(calls.load(), 4);
        } else {
            server->setProcessOutput(player, true);
            startReturned = server->currentHostTime();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the ring's late-mix window
        Recording heard = server->recordingSince(spk, started);
        const uint32_t buffer = server->deviceSpec(spk)->bufferFrames;
        ASSERT_GT(heard.frames(), 4 * buffer);
        // The first cycle is the one due next when the start woke the device, and the start may take a
        // while on a busy machine: the sound begins within a buffer of when the start returned.
        auto framesSince = [&](uint64_t host) {
            // Turns a host time in nanoseconds into a frame index of the recording: 10 ms after
            // its start is frame 480 at 48000. The subtraction is unsigned, so the time must not
            // lie before the recording's first frame.
            return size_t(std::llround(double(host - heard.firstHostTime) * 1e-9 * heard.sampleRate));
        };
        if (wake == Wake::ioCallback) {
            // From the first cycle's host time on, every frame is what the callback wrote.
            ASSERT_GE(firstCycle.load(), heard.firstHostTime);
            size_t first = framesSince(firstCycle.load());
            ASSERT_LE(first, framesSince(startReturned) + buffer);
            // A thread that ran its first cycles later than the master keeps them open to late mixes
            // (50 ms) loses them, as on hardware: then the sound is asked for from where it begins.
            const double lateMs = double(int64_t(firstCallHost.load() - firstCycle.load())) * 1e-6;
            // Half of the 50 ms is used as the limit, so a run that came close to losing its first
            // cycles is also judged from where its sound begins. A run on time gets no such
            // allowance.
            if (lateMs > 25) first = std::max(first, heard.firstFrameAbove(0, 0.1f));
            ASSERT_LE(first + 3 * buffer, heard.frames());
            // Three buffers are 1536 frames, or 32 ms, each compared with the constant. A gap or a
            // doubled mix in even one frame fails here, where an average level could hide it.
            for (size_t f = first; f < first + 3 * buffer; ++f)
                ASSERT_FLOAT_EQ(heard.sample(f, 0), 0.25f) << "frame " << f << ", first cycle ran " << lateMs << " ms late";
        } else {
            // The tone sounds from the first cycle and then without a gap.
            const size_t onset = heard.firstFrameAbove(0, 0.05f);
            ASSERT_LE(onset, framesSince(startReturned) + buffer);
            // Goes buffer by buffer, so one missing cycle cannot be averaged away. A buffer half
            // silent would measure 0.25 where 0.354 is expected, outside the 0.05 of tolerance.
            // The tolerance is needed because 512 frames are not a whole number of the tone's
            // periods.
            for (size_t at = onset; at + buffer <= heard.frames(); at += buffer)
                ASSERT_NEAR(heard.slice(at, buffer).rms(0), 0.5f / std::sqrt(2.0f), 0.05f) << at;
        }
        // The IO callback is still started here and writes to locals declared after the server,
        // which would be destroyed before it at the end of the scope. The server is therefore
        // released first, while they and the loop still exist.
        server.reset();
        dispatch::install(nullptr);
    }
}

// A sleeping device's recorder reads the silence since its last sound, not the sound before it.
TEST(RealTimeClock, ASleepingDevicesRecorderHoldsTheSilenceSinceItsLastSound) {
    dispatch::VirtualLoop loop;
    dispatch::install(&loop);
    auto server = std::make_shared<SimulatedAudioServer>(silentWorld(), Clock::realTime);
    ObjectID spk = server->deviceID("spk"), player = server->processID(100);
    server->setProcessOutput(player, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server->setProcessOutput(player, false);
    std::this_thread::sleep_for(kAsleep);
    Recording recent = server->recording(spk, 0.3);
    // The recording must have its full length of 0.3 s, 14400 frames at 48000, even though the
    // device slept through that time. A shorter one, or one ending at the last sound, would be
    // wrong.
    EXPECT_NEAR(double(recent.frames()), 0.3 * recent.sampleRate, 1.0);
    EXPECT_EQ(recent.peak(0), 0.0f);
    // Half a second back is well inside the 0.8 s of sleep, so this reading by host time has to be
    // silent too.
    uint64_t sinceRecent = server->currentHostTime() - uint64_t(0.5e9);
    EXPECT_EQ(server->recordingSince(spk, sinceRecent).peak(0), 0.0f);
    EXPECT_NEAR(server->recording(spk, 2.0).peak(0), 0.5f, 0.01f) << "the sound before is still in the history";
    // A device that never played records silence all the same.
    Recording never = server->recording(server->deviceID("dac"), 0.3);
    EXPECT_NEAR(double(never.frames()), 0.3 * never.sampleRate, 1.0);
    EXPECT_EQ(never.channels, 2u);
    EXPECT_EQ(never.peak(0), 0.0f);
    server.reset();
    dispatch::install(nullptr);
}

}  // namespace

// The output ring adds a stream frame by frame into the positions still open to mixing, wherever they fall
// in the ring: compared with that rule written plainly, across the ring's end, for frames partly before
// `finalized` or past the open window, for mono, stereo and wider rings and streams.
TEST(OutputRing, MixesEveryOpenFrameOnceWhereverItFallsInTheRing) {
    struct Case { uint32_t ringChannels, srcChannels, firstChannel; int64_t position; uint32_t frames; };
    // The window open to mixing is 30 to 45. Position 20 with 40 frames covers all of it, 2 with
    // 20 ends before it and 50 starts after it; 44 with 5 keeps just its first two frames. The
    // channel numbers add streams wider than the ring, an offset that drops a channel, and one
    // that leaves no channel to write to.
    const Case cases[] = {
        {2, 2, 0, 20, 40}, {2, 2, 0, 35, 30}, {2, 2, 0, 2, 20},  {2, 2, 0, 50, 30}, {1, 2, 0, 36, 16}, {3, 2, 1, 28, 12},
        {3, 1, 2, 4, 60},  {2, 3, 0, 31, 9},  {2, 2, 0, 44, 5},  {2, 2, 1, 32, 10}, {2, 2, 2, 20, 5},
    };
    for (const Case& c : cases)
        for (bool stereo : {false, true}) {
            OutputRing ring;
            ring.reset(c.ringChannels, 24, 16, 0);  // 40 frames: 24 of history, 16 open
            ring.finalize(30);                      // open to mixing: 30 ... 45, across the ring's end
            // Filled after finalize, so both copies start from these known values. They are
            // multiples of 1/64 and the source values are multiples of 1/8, which floats of this
            // size hold and add exactly, so the results can be compared for equality.
            for (size_t i = 0; i < ring.samples.size(); ++i) ring.samples[i] = float(i) / 64;
            std::vector<float> expected = ring.samples;
            // The stereo pass reuses the same positions and ring widths but has two source
            // channels and no channel offset, so the case's own two numbers are ignored there.
            const uint32_t srcChannels = stereo ? 2 : c.srcChannels;
            std::vector<float> src(size_t(c.frames) * srcChannels);
            // The values run from -1 to 1 and repeat after 17 samples. As 17 shares no factor with
            // 2 or 3 channels, a sample taken from the wrong channel or a neighbouring frame shows
            // up as a difference.
            for (size_t i = 0; i < src.size(); ++i) src[i] = float(i % 17) * 0.125f - 1;
            for (uint32_t f = 0; f < c.frames; ++f) {
                const int64_t q = c.position + f;
                if (q < 30 || q >= 46) continue;
                // Positions wrap at the ring's 40 frames: 39 is the last slot and 40 to 45 land in
                // slots 0 to 5, so a stream that crosses position 40 is written in two places.
                float* out = &expected[size_t(q % 40) * c.ringChannels];
                if (stereo) {
                    // A mono ring gets the average of left and right, so two equal channels keep
                    // their level. In a wider ring stereo goes to the first two channels and the
                    // others stay unchanged.
                    if (c.ringChannels == 1) out[0] += 0.5f * (src[2 * f] + src[2 * f + 1]);
                    else out[0] += src[2 * f], out[1] += src[2 * f + 1];
                    continue;
                }
                for (uint32_t ch = 0; ch < srcChannels && c.firstChannel + ch < c.ringChannels; ++ch)
                    out[c.firstChannel + ch] += src[size_t(f) * srcChannels + ch];
            }
            if (stereo) ring.mixStereo(c.position, src.data(), c.frames);
            else ring.mixStream(c.position, src.data(), srcChannels, c.firstChannel, c.frames);
            // Compares the whole ring and not just the open frames, so a write into the history or
            // past the window fails as well.
            EXPECT_EQ(ring.samples, expected) << c.ringChannels << " " << srcChannels << " " << c.firstChannel << " "
                                              << c.position << " " << c.frames << (stereo ? " stereo" : "");
        }
}
