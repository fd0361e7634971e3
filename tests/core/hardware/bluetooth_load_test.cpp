/*
 * Checks the report on Bluetooth outputs (whether each is running, which apps hold it, how many
 * routes use it) and the route queries on devices and processes. Both run against a simulated
 * audio server with a fixed world of devices and processes, which the fixture installs anew for
 * each test, so injected failures do not carry over. Summary text is also tested on hand-made
 * streams without a server.
 */
#include "core/hardware/bluetooth_load.h"

#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "core/hardware/route_clock.h"

#include "simulated_world_fixture.h"

namespace quill {
namespace {

using namespace hal;
using testing::deviceSpec;
using testing::processSpec;

// Builds a process that records without playing. It holds the device named by inputUID through its
// microphone, which is why it shows up as a silent holder.
ProcessSpec recorder(int32_t pid, std::string bundleID, std::string appName, std::string inputUID) {
    ProcessSpec p = processSpec(pid, std::move(bundleID), std::move(appName), false);
    p.runningInput = true;
    p.inputDevice = std::move(inputUID);
    return p;
}

struct BluetoothLoadTest : testing::SimulatedWorld {
    void SetUp() override {
        SimulatedWorld::SetUp();
        WorldSpec world;
        // Two Bluetooth outputs of different transport kinds, one wired-in output, and one
        // Bluetooth device with input only. The last must never count as a stream.
        world.devices = {
            deviceSpec("spk", "Speakers", kTransportBuiltIn, 2),
            deviceSpec("hp", "Headphones", kTransportBluetoothLE, 2, 1),
            deviceSpec("desk", "Desk Speaker", kTransportBluetooth, 2),
            deviceSpec("btmic", "Lapel Mic", kTransportBluetooth, 0, 1),
        };
        // 201 and 202 share the name Music, one silent and one playing. 204 and 205 also play to
        // the headphones, yet the expected holders leave both out.
        world.processes = {
            recorder(201, "com.example.music.helper", "Music", "hp"),  // silent, holds the headset's mic
            processSpec(202, "com.example.music", "Music", true, {"hp", "spk"}),
            recorder(203, "com.example.notes", "Notes", "hp"),
            processSpec(204, "COM.QUILLOTONE.APP", "Quillotone", true, {"hp"}),
            processSpec(205, "", "Nameless", true, {"hp"}),
        };
        world.defaultOutput = "spk";
        install(world);
    }
};

TEST_F(BluetoothLoadTest, GathersHoldersRoutesAndRunningState) {
    std::vector<uint32_t> asked;
    // The callback supplies the route count for a device and records who was asked for, so the
    // test can see that non-Bluetooth devices are skipped.
    const auto streams = BluetoothLoad::read(Devices::all(), Processes::all(), [&](uint32_t device) {
        asked.push_back(device);
        return device == id("hp") ? 2 : 0;
    });
    // The two Music processes fold into one holder, and it counts as playing because one of them
    // plays. Notes only records, so it stays silent.
    const std::vector<BluetoothStream> expected = {
        {"Headphones", true, {{"Music", true}, {"Notes", false}}, 2},
        {"Desk Speaker", false, {}, 0},
    };
    EXPECT_EQ(streams, expected);
    EXPECT_EQ(asked, (std::vector<uint32_t>{id("hp"), id("desk")}));
    // The text is sorted by device name, unlike the list itself, and leaves out a route count of 0
    // and an empty holder list. The count at the front covers running streams only, hence 1.
    EXPECT_EQ(BluetoothLoad::summary(streams),
              "Bluetooth: 1 stream on the radio. Desk Speaker: off. Headphones: on, routes 2, held by Music (playing), "
              "Notes (silent).");
}

TEST_F(BluetoothLoadTest, NoBluetoothOutputReadsNothing) {
    std::vector<AudioDevice> devices = Devices::all();
    std::erase_if(devices, [](const AudioDevice& d) { return d.uid == "hp" || d.uid == "desk"; });
    bool asked = false;
    const auto streams = BluetoothLoad::read(devices, Processes::all(), [&](uint32_t) {
        asked = true;
        return 0;
    });
    EXPECT_TRUE(streams.empty());  // the input-only Bluetooth microphone is no stream
    EXPECT_FALSE(asked);
    EXPECT_EQ(BluetoothLoad::summary(streams), std::nullopt);
}

TEST_F(BluetoothLoadTest, FailedReadsCountAsIdle) {
    server->failProperty(id("hp"), {kIsRunningSomewhere}, PropertyCall::get, kUnspecifiedError);
    // The wildcards cover each object and scope, so a second read in another scope cannot succeed
    // either.
    server->failProperty(kAnyObject, {kProcessDevices, kScopeWildcard}, PropertyCall::get, kUnspecifiedError);
    // A null callback is allowed. A failed read must not drop the device or throw: both streams
    // are still listed, just without activity or holders.
    const auto streams = BluetoothLoad::read(Devices::all(), Processes::all(), nullptr);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_FALSE(streams[0].running);
    EXPECT_TRUE(streams[0].holders.empty());
}

TEST(BluetoothLoadSummary, CountsRunningStreamsAndSortsNames) {
    EXPECT_EQ(BluetoothLoad::summary({{"b", false, {}, 0}, {"a", false, {}, 3}}),
              "Bluetooth: 0 streams on the radio. a: off, routes 3. b: off.");
    // Streams and holders are both given out of order to show that each is sorted. Y has neither
    // routes nor holders, so its entry ends after the state.
    EXPECT_EQ(BluetoothLoad::summary({{"Z", true, {{"b", false}, {"B", true}}, 0}, {"Y", true, {}, 0}}),
              "Bluetooth: 2 streams on the radio. Y: on. Z: on, held by B (playing), b (silent).");
}

TEST_F(BluetoothLoadTest, RouteClockQueries) {
    EXPECT_TRUE(RouteClock::transportIsBluetooth(id("hp"), "usb"));  // a read transport wins over the word
    EXPECT_FALSE(RouteClock::transportIsBluetooth(id("spk"), "bluetooth"));
    // From here on the transport cannot be read, so the word passed in decides.
    server->failProperty(id("spk"), {kTransportType}, PropertyCall::get, kUnspecifiedError);
    EXPECT_TRUE(RouteClock::transportIsBluetooth(id("spk"), "bluetooth-le"));
    EXPECT_FALSE(RouteClock::transportIsBluetooth(id("spk"), "usb"));

    const uint32_t music = server->processID(202), notes = server->processID(203), own = server->processID(204);
    // The arguments are process object IDs, not pids. The first gives the headphones, the second
    // headphones and speakers, the third headphones again; each device is listed once.
    EXPECT_EQ(RouteClock::renderDevices({own, music, notes}), (std::vector<uint32_t>{id("hp"), id("spk")}));
    // An empty output-scope list is read again in the global scope (the recorder's microphone device).
    EXPECT_EQ(RouteClock::renderDevices({notes}), (std::vector<uint32_t>{id("hp")}));
    EXPECT_TRUE(RouteClock::renderDevices({999}).empty());

    EXPECT_EQ(RouteClock::defaultOutputID(), id("spk"));
    server->failProperty(kSystemObjectID, {kDefaultOutputDevice}, PropertyCall::get, kUnspecifiedError);
    // 0 stands for no device, so a failed read gives a value that callers can test instead of an
    // exception.
    EXPECT_EQ(RouteClock::defaultOutputID(), 0u);
}

}  // namespace
}  // namespace quill
