/*
 * Checks how Devices lists, finds and describes audio devices, using a simulated server in place
 * of real hardware. The DevicesTest fixture installs a small world of devices and two aggregates,
 * and its tests then make chosen property reads fail to see which fallback comes back. The
 * DevicesRules tests need no server, since they pass plain values to the matching and naming
 * rules. Injected failures stay in force until the end of a test, so the order of steps inside a
 * test matters.
 */
#include "core/hardware/devices.h"

#include "core/hardware/device_format.h"
#include "core/hardware/names.h"
#include "core/hardware/route_clock.h"

#include "simulated_world_fixture.h"

namespace quill {
namespace {

using namespace hal;
using testing::deviceSpec;

// The devices are picked so that different filters have something to reject: an input without
// outputs, two virtual devices of call apps, one of them recognisable by UID alone, and a
// transport that has no word of its own. The aggregates are added after install because they refer
// to devices of that world by UID.
struct DevicesTest : testing::SimulatedWorld {
    void SetUp() override {
        SimulatedWorld::SetUp();
        WorldSpec world;
        world.devices = {
            deviceSpec("spk", "MacBook Speakers", kTransportBuiltIn, 2),
            deviceSpec("mic", "Desk Microphone", kTransportUSB, 0, 1),
            deviceSpec("MSLoopbackDriverDevice_UID", "Microsoft Teams Audio", kTransportVirtual, 2, 2),
            deviceSpec("us.zoom.ZoomAudioDevice", "Zoom Speakers", kTransportVirtual, 2, 2),
            deviceSpec("buds", "Buds", kTransportBluetoothLE, 2, 1),
            deviceSpec("dac", "USB DAC", kTransportUSB, 6),
            deviceSpec("odd", "Odd Box", status("avb "), 2),
        };
        world.processes = {testing::processSpec(100, "com.example.player", "Player", true, {"spk"})};
        world.defaultOutput = "dac";
        install(world);
        // One aggregate carries the app's own UID prefix and the other does not, so the tests can
        // tell filtering by prefix from filtering by object class.
        ours = addAggregate(std::string(Names::aggregateUIDPrefix) + "X", "dac", 100);
        foreign = addAggregate("com.other.aggregate", "spk", 100);
    }
    uint32_t ours = 0, foreign = 0;

    // Keeps the order of the list, so comparisons against the result also check the order of
    // devices.
    static std::vector<std::string> uids(const std::vector<AudioDevice>& devices) {
        std::vector<std::string> out;
        for (const auto& d : devices) out.push_back(d.uid);
        return out;
    }
};

TEST_F(DevicesTest, ListsFilterAggregatesCallDevicesAndInputs) {
    using Strings = std::vector<std::string>;
    const std::string oursUID = std::string(Names::aggregateUIDPrefix) + "X";
    EXPECT_EQ(uids(Devices::all()), (Strings{"spk", "mic", "MSLoopbackDriverDevice_UID", "us.zoom.ZoomAudioDevice",
                                             "buds", "dac", "odd", oursUID, "com.other.aggregate"}));
    // Outputs leave out the microphone, which has no output channels, as well as the call-app
    // devices and both aggregates.
    EXPECT_EQ(uids(Devices::outputs()), (Strings{"spk", "buds", "dac", "odd"}));
    // An announceable device may be input-only, so the microphone is back, but call-app devices
    // and aggregates still stay out.
    EXPECT_EQ(uids(Devices::announceable()), (Strings{"spk", "mic", "buds", "dac", "odd"}));
    EXPECT_EQ(Devices::findByUID(oursUID)->id, ours);
    EXPECT_TRUE(Devices::findByUID("com.other.aggregate")->isAggregate);
    EXPECT_EQ(Devices::findByUID("mic")->inputChannels, 1);
    EXPECT_EQ(Devices::findByUID("SPK"), std::nullopt);  // UIDs are exact

    const AudioDevice buds = *Devices::findByUID("buds");
    EXPECT_EQ(buds, (AudioDevice{id("buds"), "buds", "Buds", 2, "bluetooth-le", false, 1}));
    EXPECT_EQ(Devices::findByUID("odd")->transport, "other");
    EXPECT_EQ(Devices::findByUID("dac")->outputChannels, 6);
}

// A failed read costs as little as possible: a missing name, transport or channel count gets a
// substitute, while a missing UID makes the device disappear, because lookups have nothing to
// identify it by.
TEST_F(DevicesTest, FailedReadsFallBack) {
    server->failProperty(id("spk"), {kDeviceUID}, PropertyCall::get, kUnspecifiedError);
    server->nullString(id("mic"), {kObjectName});
    server->failProperty(id("dac"), {kTransportType}, PropertyCall::get, kBadDeviceError);
    // The failure is in the size query that comes before the data, so the channel count must fall
    // back to 0 at that earlier step too.
    server->failProperty(id("buds"), {kStreamConfiguration, kScopeOutput}, PropertyCall::size, kBadDeviceError);
    server->failProperty(kAnyObject, {kObjectClass}, PropertyCall::get, kBadObjectError);  // ours: its UID alone

    EXPECT_EQ(Devices::findByUID("spk"), std::nullopt);
    EXPECT_EQ(Devices::describe(id("spk")), std::nullopt);
    EXPECT_EQ(Devices::findByUID("mic")->name, "(unnamed)");
    EXPECT_EQ(Devices::findByUID("dac")->transport, "other");
    EXPECT_EQ(Devices::findByUID("buds")->outputChannels, 0);
    // spk is gone for lack of a UID and buds for lack of output channels. With the object class
    // unreadable, the foreign aggregate passes as an ordinary output, but the app's own one is
    // still caught by its UID prefix.
    EXPECT_EQ(uids(Devices::outputs()), (std::vector<std::string>{"dac", "odd", "com.other.aggregate"}));

    // This has to come last, since nothing can be looked up once the device list itself is
    // unreadable.
    server->failProperty(kSystemObjectID, {kDevices}, PropertyCall::get, kUnspecifiedError);
    EXPECT_TRUE(Devices::all().empty());
    EXPECT_EQ(Devices::findByNameFragment("dac"), std::nullopt);
}

TEST_F(DevicesTest, DefaultOutputRatesAndCounts) {
    EXPECT_EQ(Devices::defaultOutput()->uid, "dac");
    EXPECT_EQ(Devices::sampleRate(id("dac")), 48000);
    // Streams are counted here, not channels: the DAC has six channels in one stream.
    EXPECT_EQ(Devices::streamCount(id("dac"), kScopeOutput), 1);
    EXPECT_EQ(Devices::streamCount(id("mic"), kScopeOutput), 0);
    EXPECT_EQ(Devices::channelCount(id("buds"), kScopeInput), 1);

    server->failProperty(id("dac"), {kNominalSampleRate}, PropertyCall::get, kUnspecifiedError);
    server->failProperty(id("dac"), {kStreams, kScopeOutput}, PropertyCall::get, kUnspecifiedError);
    // Zero stands for "unknown" in these three calls, so callers must test for it before dividing
    // by a rate.
    EXPECT_EQ(Devices::sampleRate(id("dac")), 0);
    EXPECT_EQ(Devices::streamCount(id("dac"), kScopeOutput), 0);
    EXPECT_EQ(Devices::channelCount(999, kScopeOutput), 0);  // no such device

    server->failProperty(kSystemObjectID, {kDefaultOutputDevice}, PropertyCall::get, kUnspecifiedError);
    EXPECT_EQ(Devices::defaultOutput(), std::nullopt);
}

TEST_F(DevicesTest, ChannelsOfSeveralStreamsAreSummed) {
    DeviceSpec spec = deviceSpec("multi", "Interface", kTransportUSB, 2);
    // The first number of a pair is the stream's channel count and the second its latency in
    // frames, so the sum is 2 + 6 = 8.
    spec.outputStreams = {{2, 0}, {6, 0}};
    const uint32_t multi = server->addDevice(spec);
    EXPECT_EQ(Devices::channelCount(multi, kScopeOutput), 8);
    // A list that shrank between the size query and the read is not read past its end.
    server->shrinkList(multi, {kStreamConfiguration, kScopeOutput}, 16);
    // The answer is 0 and not a partial sum such as 2, so a list that changed under the reader
    // counts as a failed read.
    EXPECT_EQ(Devices::channelCount(multi, kScopeOutput), 0);
}

TEST(DevicesRules, CallApplicationDevices) {
    struct Case {
        const char* uid;
        const char* name;
        bool callApp;
    };
    // Either the name or the UID is enough, in any case and with extra text around it. Partial
    // words are not: "Teams Speakers" and "Zoom Audio" with a space belong to no call app by this
    // rule.
    const Case cases[] = {
        {"x", "Microsoft TEAMS AUDIO", true},       {"MSLoopbackDriverDevice_UID", "Speakers", true},
        {"x", "ZoomAudioDevice", true},             {"zoomaudiodevice-2", "Other", true},
        {"x", "Teams Speakers", false},             {"zoom", "Zoom Audio", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Devices::isCallAppDevice({1, c.uid, c.name, 2, "virtual", false, 0}), c.callApp) << c.name;
}

TEST(DevicesRules, MatchPrefersExactNameThenUIDThenContainment) {
    // For "studio" all three rules have a candidate: device 1 contains it in the name, device 2
    // has it as UID and device 3 as its whole name. The best match stands last, so a single pass
    // that returned the first hit of any kind would fail.
    const std::vector<AudioDevice> devices = {
        {1, "a", "Studio Monitors Left", 2, "usb", false, 0},
        {2, "studio", "Desk", 2, "usb", false, 0},
        {3, "b", "STUDIO", 2, "usb", false, 0},
    };
    EXPECT_EQ(Devices::match("studio", devices)->id, 3u);
    EXPECT_EQ(Devices::match("Studio", devices)->id, 3u);
    EXPECT_EQ(Devices::match("desk", devices)->id, 2u);
    EXPECT_EQ(Devices::match("monitors", devices)->id, 1u);
    EXPECT_EQ(Devices::match("nothing", devices), std::nullopt);
    EXPECT_EQ(Devices::match("studio", {}), std::nullopt);

    const std::vector<AudioDevice> uidFirst = {{1, "x", "Studio Monitors", 2, "usb", false, 0},
                                               {2, "studio", "Desk", 2, "usb", false, 0}};
    EXPECT_EQ(Devices::match("studio", uidFirst)->id, 2u);  // UID equality beats containment
}

TEST(DevicesRules, TransportWords) {
    // Both continuity transports share one word. AVB, an unknown code and 0 end up as "other", so
    // the result is a word for whatever the server reports.
    const std::pair<FourCharCode, const char*> cases[] = {
        {kTransportBuiltIn, "built-in"},   {kTransportUSB, "usb"},
        {kTransportHDMI, "hdmi"},          {kTransportDisplayPort, "displayport"},
        {kTransportThunderbolt, "thunderbolt"}, {kTransportFireWire, "firewire"},
        {kTransportPCI, "pci"},            {kTransportBluetooth, "bluetooth"},
        {kTransportBluetoothLE, "bluetooth-le"}, {kTransportAirPlay, "airplay"},
        {kTransportVirtual, "virtual"},    {kTransportAggregate, "aggregate"},
        {kTransportContinuityWired, "continuity"}, {kTransportContinuityWireless, "continuity"},
        {kTransportAVB, "other"},          {code("unkn"), "other"},
        {0, "other"},
    };
    for (auto [transport, word] : cases) EXPECT_EQ(Devices::transportName(transport), word);
}

TEST_F(DevicesTest, FormatReadsEveryFieldAndFallsBack) {
    DeviceSpec spec = deviceSpec("iface", "Interface", kTransportUSB, 2, 2);
    spec.outputStreams = {{2, 32}};
    spec.bitsPerChannel = 24;
    spec.isFloat = false;
    spec.bufferFrames = 256;
    spec.outputLatency = 40;
    spec.outputSafetyOffset = 16;
    spec.sampleRate = 96000;
    spec.sampleRates = {{44100, 96000}};
    const uint32_t iface = server->addDevice(spec);

    // The fields are positional: rate, channels, bits, float flag, buffer, device latency, safety
    // offset, stream latency, transport. The values differ from one another so that two swapped
    // reads cannot cancel out.
    DeviceFormat expected{96000, 2, 24, false, 256, 40, 16, 32, "usb", true};
    EXPECT_EQ(Devices::format(iface), expected);
    expected.transport = "thunderbolt";
    EXPECT_EQ(Devices::format(iface, "thunderbolt"), expected);  // a given word is not re-read

    // A device without output streams: no stream latency and no sample format.
    const auto mic = Devices::format(id("mic"));
    // ASSERT stops the test here, because the lines below dereference the optional.
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->bitsPerChannel, 0);
    EXPECT_FALSE(mic->isFloat);
    EXPECT_EQ(mic->streamLatencyFrames, 0);
    EXPECT_EQ(mic->formatText(), std::nullopt);
    EXPECT_EQ(mic->formatLine(), "48 kHz · — ch");

    server->failProperty(kAnyObject, {kPhysicalFormat}, PropertyCall::get, kUnspecifiedError);
    server->failProperty(iface, {kLatency, kScopeOutput}, PropertyCall::get, kUnspecifiedError);
    server->hideProperty(iface, {kBufferFrameSize});
    server->failProperty(iface, {kTransportType}, PropertyCall::get, kUnspecifiedError);
    const DeviceFormat degraded = *Devices::format(iface);
    // Each failed read blanks its own field: sample format, buffer and device latency become 0 and
    // the transport "other", while the safety offset of 16 and the stream latency of 32 survive.
    EXPECT_EQ(degraded, (DeviceFormat{96000, 2, 0, false, 0, 0, 16, 32, "other", true}));

    // The sample rate is the exception to the fallbacks: without it there is no format at all,
    // where Devices::sampleRate would answer 0.
    server->hideProperty(iface, {kNominalSampleRate});
    EXPECT_EQ(Devices::format(iface), std::nullopt);
}

}  // namespace
}  // namespace quill
