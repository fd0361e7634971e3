/*
 * Checks a simulated audio server from the outside, through the same size, read, write and
 * listener calls a client would make, and a JSON loader for the worlds it simulates. Fixtures
 * build a server from a world description, install a virtual loop as the dispatch backend, and
 * read through thin helpers that keep the raw status codes visible. Changes to the world take
 * effect at once, but listener deliveries and scripted steps wait until a test runs or advances
 * the loop. Tests therefore change something, check the properties, then run the loop and check
 * the counters.
 */
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/dispatch/virtual_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace quill;
using namespace quill::hal;

namespace {

// Small raw readers, so these tests see exactly what the server hands over.
struct Reader {
    // Held by reference, so the server must outlive every call made through the reader.
    SimulatedAudioServer& s;
    template <typename T>
    Status get(ObjectID o, PropertyAddress a, T& out, uint32_t qualifierSize = 0, const void* qualifier = nullptr) {
        // The size of T is what the server is told the buffer holds, so T must have the property's
        // exact type. The status comes back unchecked, which lets tests assert on failures.
        uint32_t size = sizeof(T);
        return s.getPropertyData(o, a, qualifierSize, qualifier, &size, &out);
    }
    template <typename T>
    T value(ObjectID o, PropertyAddress a) {
        // Zeroed first, so a failed read records a test failure and then returns zero rather than
        // garbage. T appears only in the return type, so callers must name it.
        T out{};
        EXPECT_EQ(get(o, a, out), kNoError) << std::hex << a.selector;
        return out;
    }
    template <typename T>
    std::vector<T> list(ObjectID o, PropertyAddress a) {
        // A list takes two calls, one for the byte size and one for the data, and the answer may
        // change between them.
        uint32_t size = 0;
        // A failed size query looks the same as an empty list here. Tests that must tell them
        // apart call the server directly.
        if (s.getPropertyDataSize(o, a, 0, nullptr, &size) != kNoError) return {};
        std::vector<T> out(size / sizeof(T));
        // An empty vector may have a null data pointer, so the read is skipped.
        if (out.empty()) return out;
        EXPECT_EQ(s.getPropertyData(o, a, 0, nullptr, &size, out.data()), kNoError);
        // The read updates size to the bytes really written. If 20 bytes were announced and 12
        // delivered, the five four-byte ids shrink to three, instead of leaving two zero ids at
        // the end.
        out.resize(size / sizeof(T));
        return out;
    }
    // Returns nothing both for a failed read and for a successful read of a null string. The
    // reader takes over the reference the server hands out and must release it.
    std::optional<std::string> string(ObjectID o, PropertyAddress a) {
        StringRef ref = nullptr;
        uint32_t size = sizeof ref;
        if (s.getPropertyData(o, a, 0, nullptr, &size, &ref) != kNoError || ref == nullptr) return std::nullopt;
        // The text is copied before the release, because the reference may not be used afterwards.
        std::string text = ref->text;
        releaseString(ref);
        return text;
    }
    std::vector<uint32_t> channels(ObjectID o, FourCharCode scope) {
        // The configuration has no fixed size, so it is fetched as plain bytes and decoded into a
        // list of channel counts.
        auto bytes = list<uint8_t>(o, {kStreamConfiguration, scope, 0});
        return decodeStreamConfiguration(bytes.data(), bytes.size());
    }
    // T is deduced from the argument, so the type of a literal decides how many bytes are sent:
    // 1.0f sends four and 1.0 sends eight. Callers cast integers to get the intended width.
    template <typename T>
    Status set(ObjectID o, PropertyAddress a, T v) { return s.setPropertyData(o, a, 0, nullptr, sizeof v, &v); }
};

// Member order matters: the server must exist before the reader binds to it, and since members are
// destroyed in reverse, the loop outlives the server.
struct DemoWorld : ::testing::Test {
    dispatch::VirtualLoop loop;
    std::shared_ptr<SimulatedAudioServer> server = std::make_shared<SimulatedAudioServer>(demoWorld());
    Reader r{*server};
    ObjectID speakers = 0, headphones = 0, dac = 0, hdmi = 0, buds = 0, mic = 0;
    void SetUp() override {
        // Installed before the test body, so that work the server queues lands on this loop and
        // runs only when the test says so.
        dispatch::install(&loop);
        // These ids are looked up once. A device that is reconnected gets a new id, and the value
        // kept here then goes stale.
        speakers = server->deviceID("BuiltInSpeakerDevice");
        headphones = server->deviceID("BuiltInHeadphoneDevice");
        dac = server->deviceID("AppleUSBAudioEngine:Aurora:UD-2:1");
        hdmi = server->deviceID("HDMI:StudioView:27");
        buds = server->deviceID("A4-C1-38-5E-7B-02:output");
        mic = server->deviceID("BuiltInMicrophoneDevice");
    }
    // Uninstalled before the loop member is destroyed, so the dispatch layer is not left pointing
    // at a dead loop.
    void TearDown() override { dispatch::install(nullptr); }

    // Counts deliveries of one address on a queue, checking each arrives on that queue.
    struct Counter {
        int count = 0;
        std::vector<PropertyAddress> seen;
    };
    // Returns the block because removal needs that very object. The block keeps references to the
    // counter and the queue, both usually locals of the test, so the loop must not run after the
    // test body has ended.
    ListenerBlock listen(ObjectID o, PropertyAddress a, dispatch::Queue& q, Counter& c) {
        auto block = makeListener([&c, &q, this](uint32_t n, const PropertyAddress* as) {
            EXPECT_EQ(loop.currentLabel(), q.label());
            // Counts calls, not addresses: one call carrying two addresses would add one.
            ++c.count;
            // The addresses are copied, and each delivery replaces the last, so only the most
            // recent one can be inspected.
            c.seen.assign(as, as + n);
        });
        EXPECT_EQ(server->addPropertyListener(o, a, &q, block), kNoError);
        return block;
    }
};

TEST_F(DemoWorld, SystemObjectListsDevicesDefaultsAndProcesses) {
    auto devices = r.list<ObjectID>(kSystemObjectID, {kDevices});
    EXPECT_EQ(devices, (std::vector<ObjectID>{speakers, headphones, dac, hdmi, buds, mic}));
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultOutputDevice}), speakers);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultSystemOutputDevice}), speakers);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultInputDevice}), mic);
    auto processes = r.list<ObjectID>(kSystemObjectID, {kProcessObjectList});
    // An assertion that stops the test, because the fixed indexes 3 and 4 below need all five
    // processes.
    ASSERT_EQ(processes.size(), 5u);
    std::vector<std::string> bundles;
    for (ObjectID p : processes) bundles.push_back(*r.string(p, {kProcessBundleID}));
    EXPECT_EQ(bundles[3], "com.lanternforge.skyrift");
    EXPECT_EQ(bundles[4], "com.quillsip.phone");

    int32_t pid = 4420;
    ObjectID found = 0;
    // The pid travels in as the qualifier, and the process object comes back as the value.
    EXPECT_EQ(r.get(kSystemObjectID, {kTranslatePIDToProcessObject}, found, sizeof pid, &pid), kNoError);
    EXPECT_EQ(found, processes[4]);
    pid = 99999;
    // An unknown pid is a success with object 0, not an error. The variable still held a real id
    // from the lookup before, so the 0 shows that the server wrote it.
    EXPECT_EQ(r.get(kSystemObjectID, {kTranslatePIDToProcessObject}, found, sizeof pid, &pid), kNoError);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(server->applicationName(4101), "Tunewell");
    EXPECT_EQ(server->applicationName(4211), "");  // a helper without an application
}

// Several processes may share a pid (a helper and its application): lookups by pid answer the first in
// the process list (the first with a name, for the name), also after processes come and go.
TEST_F(DemoWorld, LookupsByPIDFollowTheProcessOrderAsProcessesComeAndGo) {
    auto translate = [&](int32_t pid) {
        ObjectID found = 0;
        EXPECT_EQ(r.get(kSystemObjectID, {kTranslatePIDToProcessObject}, found, sizeof pid, &pid), kNoError);
        return found;
    };
    ProcessSpec helper;
    helper.pid = 7000;
    helper.bundleID = "com.example.helper";
    ProcessSpec app = helper;
    app.bundleID = "com.example.app";
    app.appName = "Example";
    // Both share pid 7000, but only the second has an application name, so the two kinds of lookup
    // give answers from different processes.
    const ObjectID first = server->addProcess(helper), second = server->addProcess(app);
    EXPECT_EQ(server->processID(7000), first);
    EXPECT_EQ(translate(7000), first);
    // The helper comes first but has no name, so the search goes on to the second process.
    EXPECT_EQ(server->applicationName(7000), "Example");
    app.appName = "Later";
    const ObjectID third = server->addProcess(app);
    // A later process with a name does not displace an earlier one.
    EXPECT_EQ(server->applicationName(7000), "Example");
    EXPECT_TRUE(server->removeProcess(first));
    // With the helper gone, the next process with the same pid answers. A lookup table keyed by
    // pid must therefore not drop the entry while other holders remain.
    EXPECT_EQ(server->processID(7000), second);
    EXPECT_EQ(translate(7000), second);
    EXPECT_TRUE(server->removeProcess(second));
    // Only the third process is left, so its name surfaces now.
    EXPECT_EQ(server->applicationName(7000), "Later");
    EXPECT_TRUE(server->removeProcess(third));
    EXPECT_EQ(server->processID(7000), 0u);
    EXPECT_EQ(translate(7000), 0u);
    EXPECT_EQ(server->applicationName(7000), "");
    EXPECT_EQ(server->applicationName(4101), "Tunewell");  // the others are untouched
}

TEST_F(DemoWorld, DevicesAnswerEveryPropertyTheEngineReads) {
    EXPECT_EQ(*r.string(dac, {kDeviceUID}), "AppleUSBAudioEngine:Aurora:UD-2:1");
    EXPECT_EQ(*r.string(dac, {kObjectName}), "Aurora UD-2 USB DAC");
    EXPECT_EQ(r.value<uint32_t>(dac, {kTransportType}), kTransportUSB);
    EXPECT_EQ(r.value<uint32_t>(buds, {kTransportType}), kTransportBluetooth);
    EXPECT_EQ(r.value<uint32_t>(dac, {kObjectClass}), kClassDevice);
    // Braces make this a list with the single entry 8, not eight entries: one group of eight
    // channels.
    EXPECT_EQ(r.channels(hdmi, kScopeOutput), std::vector<uint32_t>{8});
    EXPECT_EQ(r.channels(dac, kScopeInput), std::vector<uint32_t>{2});
    EXPECT_TRUE(r.channels(mic, kScopeOutput).empty());
    EXPECT_EQ(r.value<double>(headphones, {kNominalSampleRate}), 44100.0);
    auto ranges = r.list<ValueRange>(dac, {kAvailableNominalSampleRates});
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].maximum, 192000.0);
    EXPECT_EQ(r.value<uint32_t>(dac, {kBufferFrameSize}), 256u);
    EXPECT_EQ(r.value<ValueRange>(dac, {kBufferFrameSizeRange}).maximum, 2048.0);
    EXPECT_EQ(r.value<uint32_t>(hdmi, {kLatency, kScopeOutput, 0}), 1440u);
    EXPECT_EQ(r.value<uint32_t>(hdmi, {kSafetyOffset, kScopeOutput, 0}), 192u);
    EXPECT_EQ(r.value<uint32_t>(speakers, {kIsRunningSomewhere}), 1u);  // the music player plays there
    EXPECT_EQ(r.value<uint32_t>(headphones, {kIsRunningSomewhere}), 0u);
    EXPECT_EQ(r.value<uint32_t>(speakers, {kCanBeDefaultDevice}), 1u);
    // The microphone has no output channels, so it cannot be the default in the output scope.
    EXPECT_EQ(r.value<uint32_t>(mic, {kCanBeDefaultDevice, kScopeOutput, 0}), 0u);

    auto streams = r.list<ObjectID>(dac, {kStreams, kScopeOutput, 0});
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(r.value<uint32_t>(streams[0], {kLatency}), 32u);
    auto format = r.value<StreamBasicDescription>(streams[0], {kPhysicalFormat});
    EXPECT_EQ(format.bitsPerChannel, 24u);
    // Only the float bit is masked out and tested, so other flags may be set. With 24 bits per
    // channel this means integer samples.
    EXPECT_EQ(format.formatFlags & kFormatFlagIsFloat, 0u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    // The global scope spans both directions: the output scope gave one stream, so the second is
    // the input side's.
    EXPECT_EQ(r.list<ObjectID>(dac, {kStreams, kScopeGlobal, 0}).size(), 2u);
}

TEST_F(DemoWorld, VolumeAndMuteExistOnlyOnTheElementsADeviceHas) {
    // Element 0 stands for the whole device and 1 and 2 for single channels. The table covers
    // devices with only the first, only the others, both, and no element 0.
    struct Case { const char* device; uint32_t element; bool has; };
    std::map<std::string, ObjectID> ids{{"speakers", speakers}, {"headphones", headphones}, {"dac", dac}, {"hdmi", hdmi}};
    const Case cases[] = {
        {"speakers", 0, true}, {"speakers", 1, false}, {"headphones", 0, false}, {"headphones", 1, true},
        {"headphones", 2, true}, {"dac", 0, true}, {"dac", 2, true}, {"hdmi", 0, false},
    };
    for (const auto& c : cases) {
        for (FourCharCode sel : {kVolumeScalar, kVolumeDecibels, kMute}) {
            // Indexing the map would insert id 0 for an unknown name, so the names in the table
            // must match the keys above exactly.
            EXPECT_EQ(server->hasProperty(ids[c.device], {sel, kScopeOutput, c.element}), c.has)
                << c.device << " element " << c.element;
        }
    }
    EXPECT_FLOAT_EQ(r.value<float>(speakers, {kVolumeScalar, kScopeOutput, 0}), 0.6f);
    EXPECT_EQ(r.set(speakers, {kVolumeScalar, kScopeOutput, 0}, 0.5f), kNoError);
    // The decibel value follows the scalar: 20 * log10(0.5) is about -6.02.
    EXPECT_NEAR(r.value<float>(speakers, {kVolumeDecibels, kScopeOutput, 0}), -6.02f, 0.01f);
    EXPECT_EQ(r.set(speakers, {kMute, kScopeOutput, 0}, uint32_t(1)), kNoError);
    EXPECT_EQ(r.value<uint32_t>(speakers, {kMute, kScopeOutput, 0}), 1u);
}

TEST_F(DemoWorld, ProcessObjectsReportPidBundleRunningStateAndDevices) {
    ObjectID music = server->processID(4101), browser = server->processID(4210), phone = server->processID(4420);
    EXPECT_EQ(r.value<int32_t>(music, {kProcessPID}), 4101);
    EXPECT_EQ(*r.string(music, {kProcessBundleID}), "com.tunewell.player");
    EXPECT_EQ(r.value<uint32_t>(music, {kProcessIsRunningOutput}), 1u);
    EXPECT_EQ(r.value<uint32_t>(browser, {kProcessIsRunningOutput}), 0u);
    EXPECT_EQ(r.value<uint32_t>(music, {kProcessIsRunningInput}), 0u);
    EXPECT_EQ(r.list<ObjectID>(music, {kProcessDevices, kScopeOutput, 0}), std::vector<ObjectID>{speakers});
    EXPECT_EQ(r.list<ObjectID>(browser, {kProcessDevices, kScopeOutput, 0}), std::vector<ObjectID>{dac})
        << "a silent process keeps the device it has open";
    ProcessSpec follower;
    follower.pid = 5000;
    follower.bundleID = "com.example.follower";
    ObjectID f = server->addProcess(follower);
    // With no device named and no output running, there is nothing to list yet. Starting output
    // below makes the process appear on the default device.
    EXPECT_TRUE(r.list<ObjectID>(f, {kProcessDevices, kScopeOutput, 0}).empty());
    server->setProcessOutput(f, true);
    EXPECT_EQ(r.list<ObjectID>(f, {kProcessDevices, kScopeOutput, 0}), std::vector<ObjectID>{speakers});
    server->setDefaultOutput(hdmi);
    EXPECT_EQ(r.list<ObjectID>(f, {kProcessDevices, kScopeOutput, 0}), std::vector<ObjectID>{hdmi})
        << "it follows the default output";
    server->setProcessInput(phone, true, "A4-C1-38-5E-7B-02:output");
    EXPECT_EQ(r.list<ObjectID>(phone, {kProcessDevices, kScopeInput, 0}), std::vector<ObjectID>{buds});
    // The global list joins both directions without removing duplicates, so a headset used for
    // playing and recording appears twice.
    EXPECT_EQ(r.list<ObjectID>(phone, {kProcessDevices, kScopeGlobal, 0}), (std::vector<ObjectID>{buds, buds}));
}

TEST_F(DemoWorld, WritesThatTheDevicesRefuse) {
    // This device does not offer 44100, and an unsupported rate has its own error code, distinct
    // from the one for a buffer size out of range.
    EXPECT_EQ(r.set(hdmi, {kNominalSampleRate}, 44100.0), kUnsupportedFormatError);
    EXPECT_EQ(r.set(dac, {kNominalSampleRate}, 96000.0), kNoError);
    EXPECT_EQ(r.value<double>(dac, {kNominalSampleRate}), 96000.0);
    // 4096 lies above the maximum of 2048 that this device reports for its buffer size range.
    EXPECT_EQ(r.set(dac, {kBufferFrameSize}, uint32_t(4096)), kIllegalOperationError);
    // The identifier cannot be written, and that refusal is reported rather than a size mismatch.
    EXPECT_EQ(r.set(dac, {kDeviceUID}, uint32_t(1)), kIllegalOperationError);
    // The microphone exists but has no output, which makes this an illegal operation. The next
    // line names an object that does not exist and gets a different error.
    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultOutputDevice}, mic), kIllegalOperationError);
    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultOutputDevice}, ObjectID(9999)), kBadObjectError);
    // A four-byte float is sent where the property holds an eight-byte double. The size check
    // answers, not the check for supported rates.
    EXPECT_EQ(r.set(dac, {kNominalSampleRate}, 1.0f), kBadPropertySizeError);
    ObjectID value = 0;
    // Two bytes cannot hold a four-byte object id, so the read must fail instead of truncating the
    // value.
    uint32_t tiny = 2;
    EXPECT_EQ(server->getPropertyData(kSystemObjectID, {kDefaultOutputDevice}, 0, nullptr, &tiny, &value),
              kBadPropertySizeError);
    EXPECT_EQ(r.get(speakers, {code("zzzz")}, value), kUnknownPropertyError);
    EXPECT_EQ(r.get(9999, {kDeviceUID}, value), kBadObjectError);
}

TEST_F(DemoWorld, ListenersFireOnTheQueueTheyWereAddedWithWhenTheWorldChanges) {
    auto managerQueue = loop.makeSerialQueue("com.quillotone.app.manager");
    Counter devices, defaultOut, processes, rate, volume, running;
    listen(kSystemObjectID, {kDevices}, *managerQueue, devices);
    listen(kSystemObjectID, {kDefaultOutputDevice}, loop.main(), defaultOut);
    listen(kSystemObjectID, {kProcessObjectList}, *managerQueue, processes);
    listen(dac, {kNominalSampleRate}, loop.main(), rate);
    listen(headphones, {kVolumeScalar, kScopeOutput, 1}, *managerQueue, volume);
    listen(headphones, {kIsRunningSomewhere}, loop.main(), running);

    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultOutputDevice}, headphones), kNoError);
    EXPECT_EQ(r.set(dac, {kNominalSampleRate}, 44100.0), kNoError);
    server->setVolume(headphones, 1, 0.2f);
    server->setVolume(headphones, 2, 0.2f);  // another element: not listened to
    // Moves the process that is already playing onto the headphones, which turns their running
    // state from 0 to 1.
    server->setProcessDevices(server->processID(4101), {"BuiltInHeadphoneDevice"});
    ProcessSpec p;
    p.pid = 777;
    p.bundleID = "com.example.new";
    server->addProcess(p);
    EXPECT_EQ(devices.count + defaultOut.count + processes.count + rate.count + volume.count, 0)
        << "nothing is delivered before the loop runs";
    loop.runPending();
    EXPECT_EQ(defaultOut.count, 1);
    EXPECT_EQ(rate.count, 1);
    EXPECT_EQ(volume.count, 1);
    EXPECT_EQ(processes.count, 1);
    // Changing the default, a rate, a volume or the processes leaves the device list alone, so its
    // listener stays silent until a device is added.
    EXPECT_EQ(devices.count, 0);
    EXPECT_EQ(running.count, 1);  // the music player moved there
    ASSERT_EQ(volume.seen.size(), 1u);
    // The delivery names the exact address that changed, including the element, not just the
    // selector.
    EXPECT_EQ(volume.seen[0], (PropertyAddress{kVolumeScalar, kScopeOutput, 1}));

    DeviceSpec extra;
    extra.uid = "usb-2";
    extra.outputStreams = {{2, 0}};
    server->addDevice(extra);
    loop.runPending();
    EXPECT_EQ(devices.count, 1);
}

TEST_F(DemoWorld, RemovedListenersGetNothingEvenWhenAlreadyQueued) {
    Counter c;
    auto block = listen(kSystemObjectID, {kDefaultOutputDevice}, loop.main(), c);
    // Queues a delivery that has not run yet. The removal comes before the loop runs, so the
    // server must check again at delivery time that the listener is still registered.
    server->setDefaultOutput(dac);
    EXPECT_EQ(server->removePropertyListener(kSystemObjectID, {kDefaultOutputDevice}, &loop.main(), block), kNoError);
    loop.runPending();
    EXPECT_EQ(c.count, 0);
    // Removing the same block twice is reported as an error, not silently accepted.
    EXPECT_EQ(server->removePropertyListener(kSystemObjectID, {kDefaultOutputDevice}, &loop.main(), block),
              kUnknownPropertyError);
    // Matching is by the very block: an equal-looking one is a different listener.
    auto first = listen(kSystemObjectID, {kDefaultOutputDevice}, loop.main(), c);
    auto other = makeListener([](uint32_t, const PropertyAddress*) {});
    EXPECT_NE(server->removePropertyListener(kSystemObjectID, {kDefaultOutputDevice}, &loop.main(), other), kNoError);
    server->setDefaultOutput(speakers);
    loop.runPending();
    // The shared counter was still 0, so this single delivery proves that the failed removal left
    // the first listener in place.
    EXPECT_EQ(c.count, 1);
}

TEST_F(DemoWorld, WildcardListenerHearsEverySelectorOfItsObject) {
    Counter c;
    listen(dac, {kSelectorWildcard, kScopeWildcard, kElementWildcard}, loop.main(), c);
    server->setVolume(dac, 2, 0.1f);
    loop.runPending();
    // One volume change touches two selectors, and each arrives as a call of its own, since the
    // counter counts calls.
    EXPECT_EQ(c.count, 2);  // scalar and decibels
}

TEST_F(DemoWorld, ScriptedPropertyFaults) {
    ObjectID out = 0;
    // Once: the next read fails, the one after succeeds.
    server->failProperty(kSystemObjectID, {kDefaultOutputDevice}, PropertyCall::get, kUnspecifiedError, Repeat::once);
    EXPECT_EQ(r.get(kSystemObjectID, {kDefaultOutputDevice}, out), kUnspecifiedError);
    EXPECT_EQ(r.get(kSystemObjectID, {kDefaultOutputDevice}, out), kNoError);
    // Always, until removed; other objects are untouched.
    auto id = server->failProperty(dac, {kDeviceUID}, PropertyCall::get, kBadDeviceError);
    EXPECT_FALSE(r.string(dac, {kDeviceUID}));
    EXPECT_FALSE(r.string(dac, {kDeviceUID}));
    EXPECT_TRUE(r.string(hdmi, {kDeviceUID}));
    server->removeFault(id);
    EXPECT_TRUE(r.string(dac, {kDeviceUID}));
    // A size query that fails while the read would not.
    uint32_t size = 0;
    server->failProperty(kSystemObjectID, {kDevices}, PropertyCall::size, -50, Repeat::once);
    EXPECT_EQ(server->getPropertyDataSize(kSystemObjectID, {kDevices}, 0, nullptr, &size), -50);
    // A null string.
    server->nullString(hdmi, {kObjectName}, Repeat::once);
    // Starts as a dummy that is not null, so finding null afterwards shows the server stored it.
    // The reader's string helper cannot be used, as it gives the same result for a failure and a
    // null string. The dummy must never be dereferenced or released.
    StringRef ref = reinterpret_cast<StringRef>(1);
    size = sizeof ref;
    EXPECT_EQ(server->getPropertyData(hdmi, {kObjectName}, 0, nullptr, &size, &ref), kNoError);
    EXPECT_EQ(ref, nullptr);
    // A hidden property.
    server->hideProperty(hdmi, {kNominalSampleRate});
    EXPECT_FALSE(server->hasProperty(hdmi, {kNominalSampleRate}));
    EXPECT_EQ(server->getPropertyDataSize(hdmi, {kNominalSampleRate}, 0, nullptr, &size), kUnknownPropertyError);
    // A list that shrinks between the size query and the read.
    server->shrinkList(kSystemObjectID, {kProcessObjectList}, 8);
    // Five ids are announced as 20 bytes, and the read delivers 8 fewer, so 12 bytes or three ids
    // remain. The next read is whole again, so the fault is used up by one read.
    EXPECT_EQ(r.list<ObjectID>(kSystemObjectID, {kProcessObjectList}).size(), 3u);
    EXPECT_EQ(r.list<ObjectID>(kSystemObjectID, {kProcessObjectList}).size(), 5u);
    // Default output: refused, then accepted but not taken.
    server->refuseDefaultOutput(kPermissionsError, Repeat::once);
    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultOutputDevice}, dac), kPermissionsError);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultOutputDevice}), speakers);
    server->ignoreDefaultOutput(Repeat::once);
    // The write reports success although the default stays put. A client can notice this only by
    // reading the value back.
    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultOutputDevice}, dac), kNoError);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultOutputDevice}), speakers);
    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultOutputDevice}, dac), kNoError);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultOutputDevice}), dac);
    server->clearFaults();
    // Hiding has no repeat count here, so the property stays hidden until the faults are cleared.
    EXPECT_TRUE(server->hasProperty(hdmi, {kNominalSampleRate}));
}

TEST_F(DemoWorld, DeviceThatVanishesAndReturnsHasANewIdAndTheDefaultFollows) {
    Counter list;
    listen(kSystemObjectID, {kDevices}, loop.main(), list);
    ObjectID fresh = server->reconnectDevice(speakers);
    EXPECT_NE(fresh, speakers);
    EXPECT_EQ(server->deviceID("BuiltInSpeakerDevice"), fresh);
    uint32_t size = 0;
    // The old id is not reused for the returned device: it now names no object at all.
    EXPECT_EQ(server->getPropertyDataSize(speakers, {kDeviceUID}, 0, nullptr, &size), kBadObjectError);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultOutputDevice}), fresh);
    EXPECT_EQ(*r.string(fresh, {kObjectName}), "Built-in Speakers");
    loop.runPending();
    // Going away and coming back each change the list. The bound is a minimum, so extra
    // notifications are allowed.
    EXPECT_GE(list.count, 2);
    // Removing the default output for good moves the default to another output.
    server->removeDevice(fresh);
    // The fallback is the headphones, the next output in the device list, and not the microphone,
    // which cannot play.
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultOutputDevice}), headphones);
}

TEST_F(DemoWorld, BluetoothDropsToCallQualityWhileAProcessRecordsFromIt) {
    Counter rate;
    listen(buds, {kNominalSampleRate}, loop.main(), rate);
    ObjectID phone = server->processID(4420);
    server->setProcessInput(phone, true, "A4-C1-38-5E-7B-02:output");
    // Opening the headset's input lowers the rate from 48000 to 16000 and the output from two
    // channels to one, though the process only asked to record.
    EXPECT_EQ(r.value<double>(buds, {kNominalSampleRate}), 16000.0);
    EXPECT_EQ(r.channels(buds, kScopeOutput), std::vector<uint32_t>{1});
    server->setProcessInput(phone, false);
    EXPECT_EQ(r.value<double>(buds, {kNominalSampleRate}), 48000.0);
    EXPECT_EQ(r.channels(buds, kScopeOutput), std::vector<uint32_t>{2});
    loop.runPending();
    // Both rate changes happened before the loop ran, yet two deliveries arrive: they are not
    // merged, even though the rate ended where it began.
    EXPECT_EQ(rate.count, 2);
    // Recording from the built-in microphone leaves the headset alone.
    server->setProcessInput(phone, true);
    EXPECT_EQ(r.value<double>(buds, {kNominalSampleRate}), 48000.0);
}

TEST_F(DemoWorld, StreamFormatsNotifyWithTheRateAndCallModeMakesNewStreams) {
    auto streams = r.list<ObjectID>(buds, {kStreams, kScopeOutput, 0});
    ASSERT_EQ(streams.size(), 1u);
    Counter format;
    // The listener sits on the stream object, while the change below is made on the device, so the
    // server has to pass the rate change on to its streams.
    listen(streams[0], {kPhysicalFormat}, loop.main(), format);
    server->setNominalRate(buds, 44100);
    loop.runPending();
    EXPECT_EQ(format.count, 1);
    // Call mode re-creates the output streams: the old stream is gone, the new one has a new id.
    server->setProcessInput(server->processID(4420), true, "A4-C1-38-5E-7B-02:output");
    auto callStreams = r.list<ObjectID>(buds, {kStreams, kScopeOutput, 0});
    ASSERT_EQ(callStreams.size(), 1u);
    // Stream ids must be fetched again after call mode starts, because one kept from before no
    // longer refers to a stream of this device.
    EXPECT_NE(callStreams[0], streams[0]);
    EXPECT_EQ(r.value<StreamBasicDescription>(callStreams[0], {kPhysicalFormat}).sampleRate, 16000.0);
}

TEST_F(DemoWorld, ApplicationsCarryActivationPolicyAndDesktopFile) {
    auto player = server->processSpec(server->processID(4101));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->activation, ActivationPolicy::regular);
    // Only the end part of the path is compared, since the directory in front of it depends on
    // where the data lives.
    EXPECT_NE(player->desktopFile.find("demo_apps/com.tunewell.player.desktop"), std::string::npos);
    // Opens the file to make sure the path leads to something readable and is not just a plausible
    // string.
    EXPECT_TRUE(std::ifstream(player->desktopFile).good()) << player->desktopFile;
    EXPECT_EQ(server->processSpec(server->processID(4420))->activation, ActivationPolicy::accessory);
    auto helper = server->processSpec(server->processID(4211));
    EXPECT_EQ(helper->activation, ActivationPolicy::prohibited);
    EXPECT_TRUE(helper->desktopFile.empty());
}

TEST_F(DemoWorld, ScriptedLaunchesAndQuitsRunOnTheMainQueueInTime) {
    // A second copy of the description supplies the script, which the fixture's server does not
    // run until told to.
    auto world = demoWorld();
    ASSERT_EQ(world.script.size(), 2u);
    server->runScript(world.script);
    Counter list;
    listen(kSystemObjectID, {kProcessObjectList}, loop.main(), list);
    loop.advance(19.9);
    EXPECT_EQ(server->processID(4510), 0u);
    // The clock moves from 19.9 to 20.1, so the launch must fall between those two points, neither
    // early nor late.
    loop.advance(0.2);
    ObjectID podcasts = server->processID(4510);
    ASSERT_NE(podcasts, 0u);
    EXPECT_EQ(server->processSpec(podcasts)->appName, "Harbour");
    EXPECT_GE(list.count, 1);
    // Time is now 80.1, past the second step, which quits the process again.
    loop.advance(60);
    EXPECT_EQ(server->processID(4510), 0u);
    // A quit of a process that is not running does nothing; steps after the server is gone do nothing.
    server->runScript({ScriptStep{1, ScriptStep::Kind::quit, {}, 4510}, ScriptStep{2, ScriptStep::Kind::launch, world.processes[0], 0}});
    // Both steps are still pending when the test gives up its pointer, and the advance below
    // passes their times of 1 and 2. The reader still refers to the server and must not be used
    // from here on.
    server.reset();
    loop.advance(5);
}

TEST(WorldJSON, MalformedWorldsNameTheOffendingKey) {
    struct Case { const char* json; const char* message; };
    // Each text is valid JSON with a single fault in its meaning, paired with the path the message
    // must contain, index included, so that an author can find the entry.
    const Case cases[] = {
        {R"({"devices": [{"name": "x"}]})", "devices[0].uid"},
        {R"({"devices": [{"uid": "a", "transport": "usb"}]})", "devices[0].transport"},
        {R"({"devices": [{"uid": "a", "outputs": [{"channels": -1}]}]})", "devices[0].outputs[0].channels"},
        {R"({"processes": [{"bundleID": "x"}]})", "processes[0].pid"},
        {R"({"processes": [{"pid": 1, "source": {"kind": "whistle"}}]})", "processes[0].source.kind"},
        {R"({"devices": {}})", "devices"},
        {R"({"processes": [{"pid": 1, "activation": "hidden"}]})", "processes[0].activation"},
        {R"({"script": [{"at": 1}]})", "script[0]"},
        {R"({"script": [{"at": -1, "quit": 4}]})", "script[0].at"},
        {R"({"script": [{"quit": "x"}]})", "script[0].quit"},
    };
    for (const auto& c : cases) {
        try {
            // Only a runtime error counts as the right refusal. The JSON library's own exceptions
            // are not derived from it, so they would escape the handler and fail the test.
            worldFromJSON(nlohmann::json::parse(c.json));
            ADD_FAILURE() << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace

namespace {

// A world with a device that refuses the default role and values at the edges of their ranges.
struct EdgeWorld : ::testing::Test {
    dispatch::VirtualLoop loop;
    std::shared_ptr<SimulatedAudioServer> server = std::make_shared<SimulatedAudioServer>(worldFromJSON(nlohmann::json::parse(R"({
        "devices": [
          {"uid": "speakers", "outputs": [{"channels": 2}], "sampleRate": 48000, "sampleRates": [44100, 48000],
           "bufferFrames": 2048, "bufferFrameRange": [32, 2048]},
          {"uid": "monitor", "transport": "hdmi", "outputs": [{"channels": 2}], "canBeDefault": false}
        ],
        "defaultOutput": "speakers"})")));
    Reader r{*server};
    // Initialised after the server because it is declared after it; moving these above the server
    // would read a member not yet built.
    ObjectID speakers = server->deviceID("speakers");
    ObjectID monitor = server->deviceID("monitor");
    void SetUp() override { dispatch::install(&loop); }
    void TearDown() override { dispatch::install(nullptr); }
};

TEST_F(EdgeWorld, ADeviceThatCannotBeTheDefaultRefusesTheRole) {
    EXPECT_EQ(r.value<uint32_t>(monitor, {kCanBeDefaultDevice, kScopeOutput}), 0u);
    // Unlike a microphone, this device has an output stream, so only its canBeDefault setting can
    // be the reason for the refusal.
    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultOutputDevice}, monitor), kIllegalOperationError);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultOutputDevice}), speakers);
    EXPECT_EQ(r.set(kSystemObjectID, {kDefaultSystemOutputDevice}, monitor), kIllegalOperationError);
    EXPECT_EQ(r.value<ObjectID>(kSystemObjectID, {kDefaultSystemOutputDevice}), speakers);
}

TEST_F(EdgeWorld, BufferSizesAndRatesAreAcceptedUpToTheEdgesOfTheirRanges) {
    EXPECT_EQ(r.value<uint32_t>(speakers, {kBufferFrameSize}), 2048u);
    struct Case { uint32_t frames; Status status; };
    // Both ends of the range count as valid: 32 and 2048 pass, while one frame less or more is
    // refused.
    for (const Case& c : {Case{32, kNoError}, Case{2048, kNoError}, Case{31, kIllegalOperationError},
                          Case{2049, kIllegalOperationError}}) {
        EXPECT_EQ(r.set(speakers, {kBufferFrameSize}, c.frames), c.status) << c.frames;
        if (c.status == kNoError) {
            EXPECT_EQ(r.value<uint32_t>(speakers, {kBufferFrameSize}), c.frames);
        }
    }
    EXPECT_EQ(r.set(speakers, {kNominalSampleRate}, 44100.0), kNoError);
    EXPECT_EQ(r.set(speakers, {kNominalSampleRate}, 48000.0), kNoError);
    EXPECT_EQ(r.set(speakers, {kNominalSampleRate}, 48001.0), kUnsupportedFormatError);
    // The refused 48001 leaves the last accepted rate in force, neither rounded nor cleared.
    EXPECT_EQ(r.value<double>(speakers, {kNominalSampleRate}), 48000.0);
}

}  // namespace
