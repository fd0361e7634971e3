#pragma once
// Inside the simulated server: the object model behind SimulatedAudioServer. Private to
// platform/audioserver; everything here is guarded by World::mutex.

#include "platform/audioserver/signal_source.h"
#include "platform/audioserver/simulated_audio_server.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace quill::hal {

struct SimStream {
    ObjectID id = 0;
    StreamSpec spec;
};

struct SimIOProc {
    IOProcID id = 0;
    IOBlock block;
    bool started = false;
    std::vector<uint32_t> inputOn;   // per input stream of the device ('suse')
    std::vector<uint32_t> outputOn;  // per output stream
};

// The mix an output device plays, by absolute sample position on the device's timeline. Positions
// below `finalized` are history (what the device played, the recorder); positions from `finalized` on
// are still being mixed into.
struct OutputRing {
    uint32_t channels = 0;
    int64_t capacity = 0;  // frames: history + future; 0 while the storage is not made
    int64_t planned = 0;   // the capacity once made
    int64_t future = 0;    // frames ahead of `finalized` that can be mixed into
    int64_t finalized = 0;
    int64_t validFrom = 0;  // the first position since the last reset
    std::vector<float> samples;

    bool empty() const { return capacity == 0; }
    // Without `storage` the ring holds nothing and takes no memory until made().
    void reset(uint32_t channelCount, int64_t historyFrames, int64_t futureFrames, int64_t position, bool storage = true);
    void make();  // the storage, silent, if not made yet
    bool held(int64_t position) const noexcept {
        return capacity > 0 && position >= validFrom && position >= finalized + future - capacity &&
               position < finalized + future;
    }
    // Adds one stream's interleaved frames into the ring's channels from `firstChannel` on.
    void mixStream(int64_t position, const float* src, uint32_t srcChannels, uint32_t firstChannel,
                   uint32_t frames) noexcept;
    // Adds stereo frames: left and right into the first two channels, or their mean into a mono ring.
    void mixStereo(int64_t position, const float* stereo, uint32_t frames) noexcept;
    // Calls add(first frame in the ring, offset of that frame from `position`, frames) for each run of the
    // mixable frames among `frames` from `position` on.
    template <typename Add> void mixRuns(int64_t position, uint32_t frames, Add add) noexcept;
    // Everything below `position` becomes history; recycled slots are cleared.
    void finalize(int64_t position) noexcept;
    // The mean of the first two channels at `position` (0 when not held).
    float monoAt(int64_t position) const noexcept;
    float* frame(int64_t position) noexcept { return &samples[size_t(((position % capacity) + capacity) % capacity) * channels]; }
    const float* frame(int64_t position) const noexcept {
        return &samples[size_t(((position % capacity) + capacity) % capacity) * channels];
    }
};

struct SimDevice {
    ObjectID id = 0;
    bool aggregate = false;
    DeviceSpec spec;  // current settings: rate, buffer, streams, hearing
    std::vector<SimStream> outputs;
    std::vector<SimStream> inputs;
    std::map<uint32_t, float> volume;
    std::map<uint32_t, bool> mute;
    bool callMode = false;
    double normalRate = 0;
    std::vector<SimStream> normalOutputs;

    // Aggregate devices.
    nlohmann::json description;
    ObjectID master = 0;
    std::vector<std::string> tapUIDs;

    std::vector<std::unique_ptr<SimIOProc>> procs;
    uint64_t cycles = 0;  // cycles in which callbacks ran

    // Timeline: sample position p sounds at host time originHost + p / rate.
    uint64_t originHost = 0;
    int64_t position = 0;  // start of the next cycle's output
    OutputRing ring;       // physical devices with outputs

    // Scripted faults.
    uint64_t stalledUntil = 0;
    uint32_t shortCycles = 0;
    uint32_t shortFrames = 0;
    uint32_t overloadEvery = 0;
    uint32_t overloadCountdown = 0;
    uint32_t pendingOverloads = 0;

    // Preallocated per-cycle storage.
    std::vector<float> inputData;   // input streams (and taps) of one cycle
    std::vector<float> outputData;  // output streams of one cycle
    std::vector<float> scratch;     // stereo frames of one source
    std::vector<AudioBuffer> inputBuffers;
    std::vector<AudioBuffer> outputBuffers;

    // Real-time clock. A device sleeps while nothing plays into it or runs on it: its thread waits
    // without a timeout and its timeline catches up when it wakes or is read.
    std::thread thread;
    bool threadStop = false;
    bool awake = false;

    bool hasOutputs() const { return !outputs.empty(); }
    bool hasInputs() const { return !inputs.empty(); }
    double rate() const { return spec.sampleRate; }
    uint32_t bufferFrames() const { return spec.bufferFrames; }
};

struct SimProcess {
    ObjectID id = 0;
    ProcessSpec spec;
    bool own = false;
    double soundEnd = 0;  // own process: host seconds when its sound ends
    std::string desktopMove;  // the output the desktop's mixer moved it to, not yet taken notice of
};

struct SimTap {
    ObjectID id = 0;
    ObjectID streamID = 0;
    TapDescription description;
};

struct ListenerRegistration {
    ObjectID object = 0;
    PropertyAddress address;
    dispatch::Queue* queue = nullptr;
    ListenerBlock block;
    std::shared_ptr<std::atomic<bool>> alive;
};

struct StoredFault {
    uint64_t id = 0;
    PropertyFault fault;
};

struct CallFault {
    uint64_t id = 0;
    ServerCall call;
    Status status = 0;
    Repeat repeat = Repeat::always;
    ObjectID object = kAnyObject;  // the device the call names, or any
};

// What listeners can see change without a direct write: running state, render devices, call mode.
struct DerivedState {
    bool running = false;
    bool runningOutput = false;
    std::vector<ObjectID> outputDevices;
    std::vector<ObjectID> inputDevices;
    friend bool operator==(const DerivedState&, const DerivedState&) = default;
};

struct SimulatedAudioServer::World {
    mutable std::mutex mutex;
    Clock clock = Clock::manual;
    uint64_t virtualHost = 1'000'000'000'000;  // manual host clock (ns)
    uint64_t epochHost = 0;                    // time 0 of every source
    ObjectID nextID = 2;
    uint64_t nextFaultID = 1;
    IOProcID nextProcID = 1;
    SoundID nextSoundID = 1;

    std::vector<ObjectID> deviceOrder;
    std::map<ObjectID, std::unique_ptr<SimDevice>> devices;
    std::map<ObjectID, std::pair<ObjectID, bool>> streamOwner;  // stream -> (device, is input)
    std::vector<ObjectID> processOrder;
    std::map<ObjectID, std::unique_ptr<SimProcess>> processes;
    // Processes by pid, each list in the order of processOrder: lookups by pid stay constant-time with
    // many processes (the engine asks for each process's name by pid).
    std::unordered_map<int32_t, std::vector<ObjectID>> processesByPID;
    std::vector<ObjectID> tapOrder;
    std::string fileProblem;  // kServerFileProblem
    std::vector<std::string> notices;  // kServerNotice, oldest first
    std::map<ObjectID, std::unique_ptr<SimTap>> taps;
    std::unordered_map<std::string, std::vector<ObjectID>> tapsByUUID;  // each list in the order of tapOrder
    std::map<ObjectID, SourceRenderer> sources;  // per process

    ObjectID defaultOutput = 0;
    ObjectID defaultSystemOutput = 0;
    ObjectID defaultInput = 0;
    ObjectID ownProcess = 0;
    SoundID currentSound = 0;
    // When the own process shows in the process list after its first sound starts; none: never.
    std::optional<double> ownProcessDelay = 0.0;
    double ownListedFrom = 0;  // host seconds

    std::vector<ListenerRegistration> listeners;
    std::vector<StoredFault> faults;
    std::vector<CallFault> callFaults;
    TapPermission tapPermission = TapPermission::granted;
    Status tapRefusal = kPermissionsError;

    std::condition_variable wake;  // real-time IO threads wait on it
    double historySeconds = 4.0;   // what each output device's recorder keeps

    std::map<ObjectID, DerivedState> derived;
    std::vector<std::unique_ptr<SimDevice>> retired;  // removed while their thread may still run

    // ---- helpers (mutex held) ----
    SimDevice* device(ObjectID id) const;
    SimProcess* process(ObjectID id) const;
    SimProcess& insertProcess(std::unique_ptr<SimProcess> p);  // last in the order
    void eraseProcess(ObjectID id);
    const std::vector<ObjectID>& processesWithPID(int32_t pid) const;  // in order
    SimTap* tap(ObjectID id) const;
    void insertTap(std::unique_ptr<SimTap> t);  // last in the order
    void eraseTap(ObjectID id);
    const SimTap* tapWithUUID(const std::string& uuid) const;  // the last made, or null
    SimDevice* deviceByUID(const std::string& uid) const;
    SimDevice* masterOf(const SimDevice& aggregate) const;
    ObjectID allocateID() { return nextID++; }
    uint64_t hostNow() const;
    double hostSeconds(uint64_t host) const { return double(int64_t(host - epochHost)) * 1e-9; }

    void notify(ObjectID object, const PropertyAddress& address);
    void notify(ObjectID object, FourCharCode selector, FourCharCode scope = kScopeGlobal, uint32_t element = 0) {
        notify(object, PropertyAddress{selector, scope, element});
    }
    void setDefaultDevice(ObjectID& slot, ObjectID device, FourCharCode selector);
    DerivedState derive(ObjectID object) const;
    void publishDerived();  // compares derived state and notifies what changed; applies call mode

    std::vector<ObjectID> renderDevices(const SimProcess& p) const;      // where its sound goes
    std::vector<ObjectID> openOutputDevices(const SimProcess& p) const;  // 'pdv#' in the output scope
    ObjectID recordDevice(const SimProcess& p) const;
    bool runningOutput(const SimProcess& p) const;

    // Faults: the fault that applies to this call, consumed when it repeats once.
    std::optional<PropertyFault> takeFault(ObjectID object, const PropertyAddress& address, PropertyCall call,
                                           std::initializer_list<PropertyFault::Kind> kinds);
    std::optional<Status> takeCallFault(ServerCall call, ObjectID object = kAnyObject);
    // The process list as the server answers it: the own process only once it is due to show.
    std::vector<ObjectID> listedProcesses() const;
    bool isListed(ObjectID process) const;

    // Devices.
    SimDevice& insertDevice(std::unique_ptr<SimDevice> d);
    void makeStreams(SimDevice& d, const std::vector<StreamSpec>& specs, bool input);
    void dropStreams(SimDevice& d);
    void resetTimeline(SimDevice& d);
    void eraseDevice(ObjectID id);
    void applyRate(SimDevice& d, double rate);
    std::vector<const SimStream*> streamsOf(const SimDevice& d, bool input) const;

    // Audio (simulated_audio_io.cpp).
    void startThread(SimDevice& d);
    void stopThreads(std::vector<std::thread>& joinable, SimDevice& d);
    void threadLoop(SimDevice& d);
    void releaseRetired();  // after the threads of retired devices were joined
    // Real time, after the derived state is published: wakes the devices that have something to run and
    // lets the others sleep.
    void updateAwake();
    // Real time: a sleeping device's timeline moves on to now as if it had run silent cycles all along.
    void catchUp(SimDevice& d);
    void prepareBuffers(SimDevice& d);
    bool schedulable(const SimDevice& d) const;
    uint64_t hostAt(const SimDevice& d, int64_t position) const;
    uint64_t hostAt(const SimDevice& d, const SimDevice& clock, int64_t position) const;  // `clock`: d or its master
    uint64_t nextCycleHost(const SimDevice& d) const { return hostAt(d, d.position); }
    int64_t lagFrames(const SimDevice& d) const;  // how far behind its cycle a device finalizes its ring
    // Real time, a cycle being due: the frames from the device's next cycle to the last one due by `now`.
    int64_t framesDueBy(const SimDevice& d, uint64_t now) const;
    void runCycle(SimDevice& d);
    void runProcs(SimDevice& d, SimDevice& player, uint64_t ioHost, uint32_t frames);
    void fillInputs(SimDevice& d, uint64_t ioHost, uint32_t frames);
    void hear(const SimDevice& in, uint64_t startHost, uint32_t frames, float* mono) const;
    void renderSources(SimDevice& d, uint64_t ioHost, uint32_t frames);
    bool isRunning(const SimDevice& d) const;
    // The processes some tap silences on their own devices: listed by a muting tap, or by a tap muting
    // while tapped that a running aggregate reads. One pass over the devices and taps for every process.
    std::unordered_set<ObjectID> tapMutedProcesses() const;
    void runManual(uint64_t until, const std::vector<ObjectID>& counted, uint32_t cycles);
};

}  // namespace quill::hal
