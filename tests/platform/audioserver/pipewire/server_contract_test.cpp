// The contract both servers keep: property reads through the engine's own queries, listeners delivered
// on the queue given, and the life cycle of a tap and an aggregate device with a running IO callback.
// Each test runs on the simulated server and on the PipeWire server over the private daemon.
#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "core/hardware/route_clock.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/event_loop.h"
#include "tests/platform/audioserver/pipewire/pipewire_probe.h"
#include "tests/support/io_allocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <unistd.h>

using namespace quill;
using namespace quill::hal;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main queue until `done` holds or the time is up; true when it holds.
bool runUntil(dispatch::EventLoop& loop, const std::function<bool()>& done, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    bool ok = false;
    // Polling happens on the main queue itself, every 10 ms, so whatever the servers post there is
    // still delivered while a test waits. The result is latched in `ok`, so a condition that held
    // once counts even if it no longer holds when the loop returns.
    auto timer = dispatch::RepeatingTimer::start(loop.main(), 0.01, [&] {
        if (done()) ok = true;
        if (ok || Clock::now() >= deadline) loop.stop();
    });
    loop.run();
    // Cancelled before returning because the timer's block holds references to this function's
    // locals.
    timer->cancel();
    return ok;
}

// Lets the main queue run for a fixed time. The limit handed to runUntil is one second longer than
// the wait, so the elapsed time ends it and not the deadline: 0.5 s is waited for under a limit of
// 1.5 s.
void runFor(dispatch::EventLoop& loop, double seconds) {
    auto start = Clock::now();
    runUntil(loop, [&] { return Clock::now() - start >= std::chrono::duration<double>(seconds); }, seconds + 1);
}

// One server with two sinks ("usb-dac", "speakers") and a 440 Hz player on the speakers.
class Kit {
public:
    // The fixture holds its kit as a Kit, so the destructor has to be virtual for PipeWireKit's
    // check of the session manager to run.
    virtual ~Kit() = default;
    virtual std::shared_ptr<AudioServer> server() = 0;
    // Empty means the test can run. The fixture asks this before it touches server(), which may be
    // null when there is a reason to skip.
    virtual std::string skipReason() { return {}; }
    virtual int32_t startPlayer() = 0;  // its pid
    virtual std::string playerBundleID() = 0;
    // RMS of the 440 Hz tone in what the sink plays over the next `seconds`.
    virtual double toneLevel(dispatch::EventLoop& loop, const std::string& sink, double seconds) = 0;
    virtual void addSink(const std::string& uid, const std::string& name) = 0;
    virtual void removeSink(const std::string& uid) = 0;
};

// The contract's world built in memory: two stereo outputs with the speakers as the default, and a
// player that is only a ProcessSpec, with no real process behind its pid.
class SimulatedKit final : public Kit {
public:
    SimulatedKit() {
        WorldSpec w;
        DeviceSpec dac;
        dac.uid = "usb-dac";
        dac.name = "USB DAC";
        dac.transport = kTransportUSB;
        dac.outputStreams = {{2, 0}};
        // Copied from the DAC so that both have the same single stereo stream; the uid, name and
        // transport are then replaced.
        DeviceSpec speakers = dac;
        speakers.uid = "speakers";
        speakers.name = "Built-in Speakers";
        speakers.transport = kTransportBuiltIn;
        w.devices = {dac, speakers};
        w.defaultOutput = "speakers";
        // The tests wait in real time (runUntil counts on the steady clock), so the simulated
        // world has to run on it too. The `hal::` is needed because plain `Clock` in this file is
        // the steady_clock alias.
        server_ = std::make_shared<SimulatedAudioServer>(w, hal::Clock::realTime);
    }
    std::shared_ptr<AudioServer> server() override { return server_; }
    int32_t startPlayer() override {
        ProcessSpec p;
        p.pid = 4242;
        p.bundleID = "pw-cat";
        p.appName = "pw-cat";
        p.runningOutput = true;
        p.outputDevices = {"speakers"};
        p.source.kind = SourceSpec::Kind::tone;
        // A sine of peak 0.5 has an RMS of 0.5 / √2, about 0.354, so the tests' threshold of 0.2
        // leaves room for some loss. The probe's pw-cat tone has the same peak, which lets both
        // kits share the thresholds.
        p.source.amplitude = 0.5f;
        server_->addProcess(p);
        return p.pid;
    }
    std::string playerBundleID() override { return "pw-cat"; }
    double toneLevel(dispatch::EventLoop& loop, const std::string& sink, double seconds) override {
        // Runs 0.1 s longer than the stretch that is read back, so that the recording can fill the
        // whole of it.
        runFor(loop, seconds + 0.1);
        Recording r = server_->recording(server_->deviceID(sink), seconds);
        return test::steadyToneRMS(r.samples, 440, r.sampleRate);
    }
    void addSink(const std::string& uid, const std::string& name) override {
        DeviceSpec d;
        d.uid = uid;
        d.name = name;
        d.outputStreams = {{2, 0}};
        server_->addDevice(d);
    }
    void removeSink(const std::string& uid) override { server_->removeDevice(server_->deviceID(uid)); }

private:
    std::shared_ptr<SimulatedAudioServer> server_;
};

// Holds two separate connections to the private daemon: the server under test, and the probe that
// plays, records and makes sinks from outside it. What the probe measures therefore does not
// depend on the server's own view.
class PipeWireKit final : public Kit {
public:
    PipeWireKit() {
        // Without a daemon both members stay null, and only skipReason() may be used.
        if (!test::privateDaemonConfigured()) return;
        probe_ = std::make_unique<test::Probe>();
        server_ = PipeWireAudioServer::connect();
    }
    ~PipeWireKit() override {
        if (probe_) {
            // Runs at the end of each PipeWire test, before the members are destroyed, so a test
            // that brought the session manager down fails itself instead of confusing the ones
            // after it.
            EXPECT_TRUE(test::sessionManagerAlive()) << "WirePlumber is gone";
        }
    }
    std::string skipReason() override {
        if (!test::privateDaemonConfigured()) return "runs under private_daemon.sh";
        return {};
    }
    std::shared_ptr<AudioServer> server() override { return server_; }
    int32_t startPlayer() override {
        int pid = probe_->startPlayer("speakers");
        // The player was started through the probe's connection, not the server's, so the server
        // is synced before the test gets the pid and starts asking about it.
        server_->sync();
        return pid;
    }
    std::string playerBundleID() override { return "pw-cat"; }
    double toneLevel(dispatch::EventLoop& loop, const std::string& sink, double seconds) override {
        // A recording that cannot start gives -1, which no RMS can be, so a check that the tone is
        // heard fails.
        if (!probe_->record(sink)) return -1;
        runFor(loop, 0.1);  // settle
        // The window starts at the frame reached after settling, so the recorder's first 0.1 s is
        // left out. At 48000 Hz a reading of 0.5 s then covers about 24000 frames.
        uint64_t from = probe_->frames();
        runFor(loop, seconds);
        double level = test::steadyToneRMS(probe_->recorded(from, probe_->frames()), 440, probe_->rate());
        probe_->stopRecording();
        return level;
    }
    void addSink(const std::string& uid, const std::string& name) override { probe_->addSink(uid, name); }
    void removeSink(const std::string& uid) override { probe_->removeSink(uid); }
    test::Probe& probe() { return *probe_; }

private:
    std::unique_ptr<test::Probe> probe_;
    std::shared_ptr<PipeWireAudioServer> server_;
};

// Runs each test body once per kit. SetUp installs the event loop and the kit's server as the ones
// the engine's own queries (Devices, Processes, CAProperty) go through, so a test compares what
// the engine sees with what the kit did. The loop is declared before the kit and so outlives it.
template <typename K>
class ServerContract : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the kit is made, so that a server finds the main queue already installed
        // while it is being constructed.
        dispatch::install(&loop_);
        kit_ = std::make_unique<K>();
        // The skip returns from SetUp at once, with no server installed. TearDown still runs after
        // it, so it must cope with a kit that has no server.
        if (std::string why = kit_->skipReason(); !why.empty()) GTEST_SKIP() << why;
        // With PipeWire installed and the script's daemon configured, a missing daemon is a failure.
        ASSERT_TRUE(kit_->server()) << "the private PipeWire daemon does not answer";
        hal::install(kit_->server());
        // The count is shared by the whole process; starting it from zero keeps an earlier test's
        // allocations out of the check at the end of the tap test.
        test::resetIOAllocations();
    }
    void TearDown() override {
        // The kit goes first, while the loop is still installed, and the loop is uninstalled last,
        // so work done as the server and probe shut down still finds its queues.
        kit_.reset();
        hal::install(nullptr);
        dispatch::install(nullptr);
    }
    // Dereferences without a check: valid in test bodies because SetUp has asserted that there is
    // a server, and a failed or skipped SetUp keeps the body from running.
    AudioServer& server() { return *kit_->server(); }
    dispatch::EventLoop loop_;
    std::unique_ptr<Kit> kit_;
};

using Kits = ::testing::Types<SimulatedKit, PipeWireKit>;
// Puts the kit's name in place of a type index in the test names, as in
// ServerContract/Simulated.DevicesReadThroughTheEngine.
class KitNames {
public:
    template <typename T>
    static std::string GetName(int) {
        // Any type other than SimulatedKit is called PipeWire, so a third kit needs a branch of
        // its own here to be told apart.
        return std::is_same_v<T, SimulatedKit> ? "Simulated" : "PipeWire";
    }
};
TYPED_TEST_SUITE(ServerContract, Kits, KitNames);

TYPED_TEST(ServerContract, DevicesReadThroughTheEngine) {
    auto all = Devices::all();
    // `dac` and `speakers` point into `all`, which has to stay alive and unchanged to the end of
    // the test.
    auto dac = std::find_if(all.begin(), all.end(), [](const AudioDevice& d) { return d.uid == "usb-dac"; });
    auto speakers = std::find_if(all.begin(), all.end(), [](const AudioDevice& d) { return d.uid == "speakers"; });
    ASSERT_NE(dac, all.end());
    ASSERT_NE(speakers, all.end());
    struct Case { const AudioDevice* device; const char* name; const char* transport; };
    for (const Case& c : {Case{&*dac, "USB DAC", "usb"}, Case{&*speakers, "Built-in Speakers", "built-in"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.device->name, c.name);
        EXPECT_EQ(c.device->transport, c.transport);
        EXPECT_EQ(c.device->outputChannels, 2);
        EXPECT_EQ(c.device->inputChannels, 0);
        EXPECT_FALSE(c.device->isAggregate);
        EXPECT_GT(Devices::sampleRate(c.device->id), 0);
        EXPECT_EQ(Devices::streamCount(c.device->id, kScopeOutput), 1);
        auto range = CAProperty::value<ValueRange>(c.device->id, CAProperty::address(kBufferFrameSizeRange), ValueRange{});
        auto frames = CAProperty::value<uint32_t>(c.device->id, CAProperty::address(kBufferFrameSize), 0u);
        EXPECT_LE(range.minimum, frames);
        EXPECT_GE(range.maximum, frames);
    }
    auto outputs = Devices::outputs();
    // At least two, not exactly two: the contract does not forbid a server to have further
    // outputs.
    EXPECT_GE(outputs.size(), 2u);
    auto def = Devices::defaultOutput();
    ASSERT_TRUE(def.has_value());
    // Either will do, because the default on the daemon is the session manager's choice and not
    // something this kit sets.
    EXPECT_TRUE(def->uid == "usb-dac" || def->uid == "speakers");

    // Failures are statuses.
    uint32_t value = 0, size = sizeof value;
    EXPECT_EQ(this->server().getPropertyData(987654, CAProperty::address(kObjectClass), 0, nullptr, &size, &value),
              kBadObjectError);
    // The size goes in as the room available and can come back changed, so it is set again before
    // each call. This call uses a real object with a selector no one knows, where the one before
    // had no such object: the two failures have different statuses.
    size = sizeof value;
    EXPECT_EQ(this->server().getPropertyData(dac->id, CAProperty::address(code("zzzz")), 0, nullptr, &size, &value),
              kUnknownPropertyError);
    // A list read with room for one element hands over one.
    ObjectID first = 0;
    // There are at least two devices, so the list is longer than the buffer. That is a success
    // with the size of one id, not an error.
    size = sizeof first;
    EXPECT_EQ(this->server().getPropertyData(kSystemObject, CAProperty::address(kDevices), 0, nullptr, &size, &first),
              kNoError);
    EXPECT_EQ(size, sizeof first);
}

TYPED_TEST(ServerContract, PlayingProcessReadsThroughTheEngine) {
    int32_t pid = this->kit_->startPlayer();
    ASSERT_GT(pid, 0);
    std::optional<AudioProcess> player;
    // A new player shows up in its own time, and may be listed before it is running, so the wait
    // asks for both the pid and running output.
    ASSERT_TRUE(runUntil(this->loop_, [&] {
        for (const auto& p : Processes::all()) {
            if (p.pid == pid && p.isRunningOutput) player = p;
        }
        return player.has_value();
    }, 10));
    EXPECT_EQ(player->bundleID, this->kit_->playerBundleID());
    EXPECT_FALSE(player->isExcluded);
    EXPECT_EQ(Processes::objectID(pid), player->objectID);
    // An unknown pid is reported by throwing, not by an id of zero; the life cycle test has to
    // catch this while it waits.
    EXPECT_THROW(Processes::objectID(999999), CAError);
    auto speakers = Devices::findByUID("speakers");
    ASSERT_TRUE(speakers.has_value());
    auto renders = RouteClock::renderDevices({player->objectID});
    // Searches the list instead of comparing it whole, since only the speakers' presence is part
    // of the contract.
    EXPECT_NE(std::find(renders.begin(), renders.end(), speakers->id), renders.end());
    EXPECT_GT(this->kit_->toneLevel(this->loop_, "speakers", 0.5), 0.2);
}

TYPED_TEST(ServerContract, ListenersDeliverOnTheirQueue) {
    auto queue = this->loop_.makeSerialQueue("test.listeners");
    std::atomic<std::thread::id> listenerThread{};
    std::thread::id queueThread;
    // Queued before any listener is added, and the queue is serial, so the thread's id is written
    // before the first notification can run. The main thread reads it only after it has seen
    // `defaults` rise.
    queue->async([&] { queueThread = std::this_thread::get_id(); });
    std::atomic<int> defaults{0}, devices{0};
    auto onDefault = makeListener([&](uint32_t, const PropertyAddress*) {
        // Stored before the count goes up: once the waiting test sees `defaults` above zero, the
        // thread's id is there to compare.
        listenerThread = std::this_thread::get_id();
        ++defaults;
    });
    auto onDevices = makeListener([&](uint32_t, const PropertyAddress*) { ++devices; });
    auto& s = this->server();
    ASSERT_EQ(s.addPropertyListener(kSystemObject, CAProperty::address(kDefaultOutputDevice), queue.get(), onDefault), kNoError);
    ASSERT_EQ(s.addPropertyListener(kSystemObject, CAProperty::address(kDevices), queue.get(), onDevices), kNoError);
    EXPECT_EQ(s.addPropertyListener(987654, CAProperty::address(kDevices), queue.get(), onDevices), kBadObjectError);

    auto before = Devices::defaultOutput();
    ASSERT_TRUE(before.has_value());
    // Picks whichever of the two sinks is not the default now, so the write below is a real change
    // from either starting point. Setting the same device again might notify no one.
    auto other = Devices::findByUID(before->uid == "speakers" ? "usb-dac" : "speakers");
    ASSERT_TRUE(other.has_value());
    ObjectID id = other->id;
    ASSERT_EQ(s.setPropertyData(kSystemObject, CAProperty::address(kDefaultOutputDevice), 0, nullptr, sizeof id, &id), kNoError);
    ASSERT_TRUE(runUntil(this->loop_, [&] { return defaults > 0; }, 5));
    EXPECT_EQ(Devices::defaultOutput()->uid, other->uid);
    EXPECT_EQ(listenerThread.load(), queueThread);

    this->kit_->addSink("hdmi-display", "Display");
    EXPECT_TRUE(runUntil(this->loop_, [&] { return devices > 0; }, 5));
    EXPECT_TRUE(Devices::findByUID("hdmi-display").has_value());
    // The count so far is the mark to pass, since adding the sink has already raised it and may
    // have done so more than once.
    int seen = devices;
    this->kit_->removeSink("hdmi-display");
    EXPECT_TRUE(runUntil(this->loop_, [&] { return devices > seen; }, 5));
    EXPECT_FALSE(Devices::findByUID("hdmi-display").has_value());

    // A removed listener hears nothing more.
    EXPECT_EQ(s.removePropertyListener(kSystemObject, CAProperty::address(kDefaultOutputDevice), queue.get(), onDefault), kNoError);
    // Removing the same listener twice fails the second time, which shows that the first removal
    // took the registration away.
    EXPECT_EQ(s.removePropertyListener(kSystemObject, CAProperty::address(kDefaultOutputDevice), queue.get(), onDefault),
              kUnknownPropertyError);
    // Setting the default back would have notified the removed listener, so an unchanged count
    // means something. It also leaves the daemon, which later tests share, with the default it
    // had.
    int heard = defaults;
    id = before->id;
    ASSERT_EQ(s.setPropertyData(kSystemObject, CAProperty::address(kDefaultOutputDevice), 0, nullptr, sizeof id, &id), kNoError);
    // That nothing arrives cannot be waited for as a condition, so the queue is given a fixed time
    // in which a stray notification would show.
    runFor(this->loop_, 0.3);
    EXPECT_EQ(defaults, heard);
    EXPECT_EQ(Devices::defaultOutput()->uid, before->uid);
    s.removePropertyListener(kSystemObject, CAProperty::address(kDevices), queue.get(), onDevices);
}

TYPED_TEST(ServerContract, TapAndAggregateLifeCycle) {
    auto& s = this->server();
    int32_t pid = this->kit_->startPlayer();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(runUntil(this->loop_, [&] {
        // Processes::objectID throws until the server knows the pid. Inside the poll that only
        // means "not yet", and the exception must not leave the timer's block.
        try {
            return Processes::objectID(pid) != 0;
        } catch (const CAError&) {
            return false;
        }
    }, 10));
    ObjectID process = Processes::objectID(pid);
    auto dac = Devices::findByUID("usb-dac");
    ASSERT_TRUE(dac.has_value());

    TapDescription tap;
    tap.processes = {process};
    tap.name = "Quillotone Tap - pw-cat";
    tap.uuid = "5E1F7A2C-0000-4000-8000-000000000001";
    // This setting is what the silence on the speakers further down rests on: while the tap is in
    // use, the player's own path to its sink is muted.
    tap.muteBehavior = kTapMutedWhenTapped;
    ObjectID tapID = 0;
    ASSERT_EQ(s.createProcessTap(tap, &tapID), kNoError);
    auto format = CAProperty::value<StreamBasicDescription>(tapID, CAProperty::address(kTapFormat), StreamBasicDescription{});
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_GT(format.sampleRate, 0);
    // Differs from the good description only in its process, so the status can be put down to the
    // unknown id.
    TapDescription unknown = tap;
    unknown.processes = {987654};
    ObjectID none = 0;
    EXPECT_EQ(s.createProcessTap(unknown, &none), kBadObjectError);

    // The tap is named by its uuid, so it has to exist before the aggregate that lists it. The
    // triple braces matter: the inner two make an object of key and value, the outer one a list
    // holding that object. With one pair fewer, "subdevices" would be an object and not a list.
    nlohmann::json description = {{"name", "Quillotone: pw-cat"}, {"uid", "com.quillotone.app.agg.test"},
                                  {"private", 1}, {"stacked", 0}, {"master", "usb-dac"},
                                  {"subdevices", {{{"uid", "usb-dac"}}}},
                                  {"taps", {{{"uid", tap.uuid}, {"drift", 1}, {"drift quality", 127}}}}};
    ObjectID aggregate = 0;
    ASSERT_EQ(s.createAggregateDevice(description, &aggregate), kNoError);
    auto described = Devices::describe(aggregate);
    ASSERT_TRUE(described.has_value());
    EXPECT_TRUE(described->isAggregate);
    EXPECT_EQ(described->outputChannels, 2);
    EXPECT_EQ(described->inputChannels, 2);  // the tap's stereo stream after the DAC's (none)
    // The DAC is the aggregate's master, so the aggregate runs at the DAC's rate.
    EXPECT_EQ(Devices::sampleRate(aggregate), Devices::sampleRate(dac->id));

    // The IO block copies the tap to the output and notes the loudest tap sample.
    std::atomic<uint64_t> cycles{0};
    std::atomic<float> loudest{0};
    IOProcID proc = 0;
    // The block refers to `cycles` and `loudest` on this stack frame, so the device must be
    // stopped before the test returns. It runs outside the main thread's control, so it only
    // touches its buffers and these atomics and allocates nothing.
    ASSERT_EQ(s.createIOProcIDWithBlock(&proc, aggregate, nullptr,
                                        [&](const AudioTimeStamp&, const AudioBufferList& in, const AudioTimeStamp&,
                                            AudioBufferList& out, const AudioTimeStamp&) {
                                            // The tap's stream comes after the inputs of the
                                            // subdevices, so the last buffer is the tap's whatever
                                            // the DAC brings. Here the DAC has no inputs and it is
                                            // the only one.
                                            const AudioBuffer& t = in.buffers[in.numberBuffers - 1];
                                            const auto* src = static_cast<const float*>(t.data);
                                            auto* dst = static_cast<float*>(out.buffers[0].data);
                                            // Counts floats of both channels together, four bytes
                                            // each: 512 stereo frames are 4096 bytes and give 1024
                                            // samples.
                                            uint32_t samples = t.dataByteSize / 4;
                                            float peak = loudest.load();
                                            for (uint32_t i = 0; i < samples; ++i) {
                                                peak = std::max(peak, std::fabs(src[i]));
                                                // The output may have no memory in a cycle; the peak
                                                // is still taken from the tap then.
                                                if (dst != nullptr) dst[i] = src[i];
                                            }
                                            // A plain load and store is enough, without a
                                            // compare-and-swap, because this block is the only
                                            // writer.
                                            loudest.store(peak);
                                            cycles.fetch_add(1);
                                        }),
              kNoError);
    // A callback id that was never handed out is refused, and this happens before the real start,
    // so the aggregate is still idle.
    EXPECT_EQ(s.deviceStart(aggregate, proc + 1000), kBadObjectError);
    ASSERT_EQ(s.deviceStart(aggregate, proc), kNoError);
    // Asks for more than twenty cycles and for a peak above 0.3 from a tone of 0.5, so callbacks
    // that run but carry only silence do not pass.
    ASSERT_TRUE(runUntil(this->loop_, [&] { return cycles > 20 && loudest > 0.3f; }, 10));
    EXPECT_EQ(CAProperty::value<uint32_t>(aggregate, CAProperty::address(kIsRunningSomewhere), 0u), 1u);
    // Muted while tapped: the tone is on the DAC, not on the speakers.
    EXPECT_GT(this->kit_->toneLevel(this->loop_, "usb-dac", 0.5), 0.2);
    EXPECT_LT(this->kit_->toneLevel(this->loop_, "speakers", 0.5), 0.01);

    ASSERT_EQ(s.deviceStop(aggregate, proc), kNoError);
    // Read after deviceStop has returned, so even a single late callback within the next 0.2 s
    // would make the counts differ.
    uint64_t stopped = cycles;
    runFor(this->loop_, 0.2);
    EXPECT_EQ(cycles, stopped);  // after stop returns no callback runs
    // Taken down in the reverse of the order they were made: callback, aggregate, tap. Each is
    // destroyed twice, and the second status shows that the id went out of use with the first.
    EXPECT_EQ(s.destroyIOProcID(aggregate, proc), kNoError);
    EXPECT_EQ(s.destroyIOProcID(aggregate, proc), kBadObjectError);
    EXPECT_EQ(s.destroyAggregateDevice(aggregate), kNoError);
    EXPECT_EQ(s.destroyAggregateDevice(aggregate), kBadObjectError);
    EXPECT_FALSE(Devices::describe(aggregate).has_value());
    EXPECT_EQ(s.destroyProcessTap(tapID), kNoError);
    EXPECT_EQ(s.destroyProcessTap(tapID), kBadObjectError);
    // Untapped, the player is heard on the speakers again.
    EXPECT_GT(this->kit_->toneLevel(this->loop_, "speakers", 0.5), 0.2);
    // Covers everything since SetUp, so starting, running and stopping the IO are all included.
    EXPECT_EQ(test::ioAllocations(), 0u);
}

}  // namespace

namespace {

TYPED_TEST(ServerContract, PlaySoundOnAChosenOutput) {
    auto& s = this->server();
    SoundID sound = 0;
    // The sound is valid and the output is not; the next call has it the other way round, with a
    // RIFF header cut off after six bytes. Each status can thus have only one cause.
    EXPECT_EQ(s.playSound(test::toneWAV(0.1, 440, 0.5f), "no-such-output", &sound), kBadDeviceError);
    std::vector<uint8_t> garbage{'R', 'I', 'F', 'F', 0, 0};
    EXPECT_EQ(s.playSound(garbage, "usb-dac", &sound), kParamError);

    // Three seconds outlast the measurement below, so the tone is still sounding when it is
    // stopped. The 44100 Hz file also tests rate conversion: played unconverted on a sink at 48000
    // Hz it would come out near 479 Hz and miss the 440 Hz measurement.
    ASSERT_EQ(s.playSound(test::toneWAV(3.0, 440, 0.5f, 44100), "usb-dac", &sound), kNoError);
    EXPECT_TRUE(s.isSoundPlaying(sound));
    // Our own process plays it, on that output.
    auto dac = Devices::findByUID("usb-dac");
    ASSERT_TRUE(dac.has_value());
    EXPECT_TRUE(runUntil(this->loop_, [&] {
        for (const auto& p : Processes::all()) {
            // The process may be listed more than once or not be playing yet, so entries that do
            // not fit are passed over and the search goes on until one renders to the DAC.
            if (p.pid != int32_t(::getpid()) || !p.isRunningOutput) continue;
            auto renders = RouteClock::renderDevices({p.objectID});
            if (std::find(renders.begin(), renders.end(), dac->id) != renders.end()) return true;
        }
        return false;
    }, 5));
    EXPECT_GT(this->kit_->toneLevel(this->loop_, "usb-dac", 0.5), 0.2);
    EXPECT_EQ(s.stopSound(sound), kNoError);
    // Stopping may take effect a little after the call returns, so the state is polled before the
    // silence is measured.
    EXPECT_TRUE(runUntil(this->loop_, [&] { return !s.isSoundPlaying(sound); }, 5));
    EXPECT_LT(this->kit_->toneLevel(this->loop_, "usb-dac", 0.3), 0.005);

    // A short sound ends by itself.
    ASSERT_EQ(s.playSound(test::toneWAV(0.2, 440, 0.5f), "speakers", &sound), kNoError);
    // Nothing calls stopSound here: a 0.2 s sound has to stop counting as playing on its own, well
    // within the limit of 5 s.
    EXPECT_TRUE(runUntil(this->loop_, [&] { return !s.isSoundPlaying(sound); }, 5));
}

}  // namespace
