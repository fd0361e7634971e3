// The simulated server's objects and properties: the world model, property reads and writes,
// listeners and scripted property faults. Audio (taps, aggregates, IO, clocks) is in
// simulated_audio_io.cpp.
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/audioserver/simulated_world.h"
#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace quill::hal {

namespace {

constexpr const char* kOwnBundleID = "com.quillotone.app";
constexpr const char* kOwnName = "Quillotone";

// A property value on its way out: raw bytes or a string handed over as a reference.
struct Value {
    std::vector<uint8_t> bytes;
    bool isString = false;
    std::string text;

    template <typename T>
    static Value of(const T& v) {
        Value out;
        out.bytes.resize(sizeof(T));
        std::memcpy(out.bytes.data(), &v, sizeof(T));
        return out;
    }
    template <typename T>
    static Value list(const std::vector<T>& v) {
        Value out;
        out.bytes.resize(v.size() * sizeof(T));
        if (!v.empty()) std::memcpy(out.bytes.data(), v.data(), out.bytes.size());
        return out;
    }
    static Value string(std::string s) {
        Value out;
        out.isString = true;
        out.text = std::move(s);
        return out;
    }
    uint32_t size() const { return isString ? uint32_t(sizeof(StringRef)) : uint32_t(bytes.size()); }
};

bool matches(FourCharCode want, FourCharCode have, FourCharCode wildcard) {
    return want == wildcard || have == wildcard || want == have;
}

bool addressMatches(const PropertyAddress& pattern, const PropertyAddress& a) {
    return matches(pattern.selector, a.selector, kSelectorWildcard) && matches(pattern.scope, a.scope, kScopeWildcard) &&
           (pattern.element == kElementWildcard || a.element == kElementWildcard || pattern.element == a.element);
}

float decibelsFor(float scalar) {
    if (scalar <= 0) return -96.0f;
    return std::max(-96.0f, 20.0f * std::log10(scalar));
}

float scalarFor(float decibels) {
    if (decibels <= -96.0f) return 0;
    return std::clamp(std::pow(10.0f, decibels / 20.0f), 0.0f, 1.0f);
}

template <typename T>
bool readArg(uint32_t size, const void* data, T& out) {
    if (data == nullptr || size < sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

StreamBasicDescription describeFormat(double rate, uint32_t channels, uint32_t bits, bool isFloat) {
    StreamBasicDescription d;
    d.sampleRate = rate;
    d.formatID = kFormatLinearPCM;
    d.formatFlags = (isFloat ? kFormatFlagIsFloat : kFormatFlagIsSignedInteger) | kFormatFlagIsPacked;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = bits;
    d.bytesPerFrame = channels * ((bits + 7) / 8);
    d.bytesPerPacket = d.bytesPerFrame;
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// World helpers

SimDevice* SimulatedAudioServer::World::device(ObjectID id) const {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second.get();
}

SimProcess* SimulatedAudioServer::World::process(ObjectID id) const {
    auto it = processes.find(id);
    return it == processes.end() ? nullptr : it->second.get();
}

SimTap* SimulatedAudioServer::World::tap(ObjectID id) const {
    auto it = taps.find(id);
    return it == taps.end() ? nullptr : it->second.get();
}

SimDevice* SimulatedAudioServer::World::deviceByUID(const std::string& uid) const {
    for (ObjectID id : deviceOrder) {
        SimDevice* d = device(id);
        if (d != nullptr && d->spec.uid == uid) return d;
    }
    return nullptr;
}

SimDevice* SimulatedAudioServer::World::masterOf(const SimDevice& aggregate) const {
    return aggregate.aggregate ? device(aggregate.master) : nullptr;
}

void SimulatedAudioServer::World::notify(ObjectID object, const PropertyAddress& address) {
    for (const auto& r : listeners) {
        if (r.object != object || !addressMatches(r.address, address)) continue;
        dispatch::Queue* q = r.queue != nullptr ? r.queue : &dispatch::mainQueue();
        q->async([block = r.block, alive = r.alive, address] {
            if (alive->load()) (*block)(1, &address);
        });
    }
}

std::vector<ObjectID> SimulatedAudioServer::World::renderDevices(const SimProcess& p) const {
    std::vector<ObjectID> out;
    if (p.spec.outputDevices.empty()) {
        if (defaultOutput != 0) out.push_back(defaultOutput);
        return out;
    }
    for (const auto& uid : p.spec.outputDevices) {
        if (SimDevice* d = deviceByUID(uid); d != nullptr && d->hasOutputs()) out.push_back(d->id);
    }
    return out;
}

ObjectID SimulatedAudioServer::World::recordDevice(const SimProcess& p) const {
    if (p.spec.inputDevice.empty()) return defaultInput;
    SimDevice* d = deviceByUID(p.spec.inputDevice);
    return d != nullptr && d->hasInputs() ? d->id : 0;
}

bool SimulatedAudioServer::World::runningOutput(const SimProcess& p) const {
    if (p.own) return p.spec.runningOutput && hostSeconds(hostNow()) < p.soundEnd;
    return p.spec.runningOutput;
}

DerivedState SimulatedAudioServer::World::derive(ObjectID object) const {
    DerivedState s;
    if (const SimProcess* p = process(object)) {
        s.runningOutput = runningOutput(*p);
        s.outputDevices = renderDevices(*p);
        if (ObjectID in = recordDevice(*p)) s.inputDevices.push_back(in);
    } else if (const SimDevice* d = device(object)) {
        s.running = isRunning(*d);
    }
    return s;
}

void SimulatedAudioServer::World::publishDerived() {
    // Call mode first: it changes rates and streams that the rest reads.
    for (ObjectID id : deviceOrder) {
        SimDevice* d = device(id);
        if (d == nullptr || d->aggregate || !d->spec.isBluetooth() || !d->hasInputs() || d->normalOutputs.empty()) continue;
        bool wanted = false;
        for (ObjectID pid : processOrder) {
            const SimProcess* p = process(pid);
            if (p != nullptr && p->spec.runningInput && recordDevice(*p) == id) wanted = true;
        }
        if (wanted == d->callMode) continue;
        d->callMode = wanted;
        dropStreams(*d);
        if (wanted) {
            makeStreams(*d, {StreamSpec{d->spec.callModeChannels, d->normalOutputs.front().spec.latencyFrames}}, false);
        } else {
            std::vector<StreamSpec> specs;
            for (const auto& s : d->normalOutputs) specs.push_back(s.spec);
            makeStreams(*d, specs, false);
        }
        applyRate(*d, wanted ? d->spec.callModeRate : d->normalRate);
        prepareBuffers(*d);
        notify(id, kStreamConfiguration, kScopeOutput);
        notify(id, kStreams, kScopeOutput);
        notify(id, kStreams, kScopeInput);
    }
    std::vector<ObjectID> objects(deviceOrder);
    objects.insert(objects.end(), processOrder.begin(), processOrder.end());
    for (ObjectID id : objects) {
        DerivedState now = derive(id);
        auto it = derived.find(id);
        if (it == derived.end()) {
            derived.emplace(id, now);
            continue;
        }
        const DerivedState& before = it->second;
        if (now.running != before.running) notify(id, kIsRunningSomewhere);
        if (now.runningOutput != before.runningOutput) notify(id, kProcessIsRunningOutput);
        if (now.outputDevices != before.outputDevices) {
            notify(id, kProcessDevices, kScopeOutput);
            notify(id, kProcessDevices, kScopeGlobal);
        }
        if (now.inputDevices != before.inputDevices) {
            notify(id, kProcessDevices, kScopeInput);
            notify(id, kProcessDevices, kScopeGlobal);
        }
        it->second = now;
    }
    for (auto it = derived.begin(); it != derived.end();) {
        it = (device(it->first) == nullptr && process(it->first) == nullptr) ? derived.erase(it) : std::next(it);
    }
}

std::optional<PropertyFault> SimulatedAudioServer::World::takeFault(ObjectID object, const PropertyAddress& address,
                                                                    PropertyCall call,
                                                                    std::initializer_list<PropertyFault::Kind> kinds) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const PropertyFault& f = it->fault;
        if (f.object != kAnyObject && f.object != object) continue;
        if (!addressMatches(f.address, address)) continue;
        if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end()) continue;
        if (f.kind == PropertyFault::Kind::fail && f.call != call) continue;
        PropertyFault out = f;
        if (f.repeat == Repeat::once && f.kind != PropertyFault::Kind::hide) faults.erase(it);
        return out;
    }
    return std::nullopt;
}

std::optional<Status> SimulatedAudioServer::World::takeCallFault(ServerCall call) {
    for (auto it = callFaults.begin(); it != callFaults.end(); ++it) {
        if (it->call != call) continue;
        Status s = it->status;
        if (it->repeat == Repeat::once) callFaults.erase(it);
        return s;
    }
    return std::nullopt;
}

void SimulatedAudioServer::World::makeStreams(SimDevice& d, const std::vector<StreamSpec>& specs, bool input) {
    auto& list = input ? d.inputs : d.outputs;
    for (const auto& s : specs) {
        SimStream stream{allocateID(), s};
        streamOwner[stream.id] = {d.id, input};
        list.push_back(stream);
    }
}

void SimulatedAudioServer::World::dropStreams(SimDevice& d) {
    for (const auto& s : d.outputs) streamOwner.erase(s.id);
    d.outputs.clear();
}

std::vector<const SimStream*> SimulatedAudioServer::World::streamsOf(const SimDevice& d, bool input) const {
    std::vector<const SimStream*> out;
    if (d.aggregate) {
        // The sub-device's streams, then (input) one stream per tap.
        const SimDevice* m = masterOf(d);
        if (m != nullptr) {
            for (const auto& s : input ? m->inputs : m->outputs) out.push_back(&s);
        }
        if (input) {
            for (const auto& s : d.inputs) out.push_back(&s);  // tap streams
        }
        return out;
    }
    for (const auto& s : input ? d.inputs : d.outputs) out.push_back(&s);
    return out;
}

SimDevice& SimulatedAudioServer::World::insertDevice(std::unique_ptr<SimDevice> d) {
    SimDevice& ref = *d;
    deviceOrder.push_back(d->id);
    devices.emplace(d->id, std::move(d));
    return ref;
}

void SimulatedAudioServer::World::eraseDevice(ObjectID id) {
    auto it = devices.find(id);
    if (it == devices.end()) return;
    SimDevice& d = *it->second;
    for (const auto& s : d.outputs) streamOwner.erase(s.id);
    for (const auto& s : d.inputs) streamOwner.erase(s.id);
    d.procs.clear();
    deviceOrder.erase(std::remove(deviceOrder.begin(), deviceOrder.end(), id), deviceOrder.end());
    retired.push_back(std::move(it->second));
    devices.erase(it);
}

// ---------------------------------------------------------------------------------------------------
// Construction

SimulatedAudioServer::SimulatedAudioServer(const WorldSpec& world, Clock clock) : w_(std::make_unique<World>()) {
    w_->clock = clock;
    w_->epochHost = w_->hostNow();
    for (const auto& d : world.devices) addDevice(d);
    for (const auto& p : world.processes) addProcess(p);
    std::lock_guard lock(w_->mutex);
    auto pick = [&](const std::string& uid, bool output) -> ObjectID {
        if (SimDevice* d = w_->deviceByUID(uid); d != nullptr && (output ? d->hasOutputs() : d->hasInputs())) return d->id;
        for (ObjectID id : w_->deviceOrder) {
            SimDevice* d = w_->device(id);
            if (output ? (d->hasOutputs() && d->spec.canBeDefault) : d->hasInputs()) return id;
        }
        return 0;
    };
    w_->defaultOutput = pick(world.defaultOutput, true);
    w_->defaultSystemOutput = pick(world.defaultSystemOutput, true);
    w_->defaultInput = pick(world.defaultInput, false);
    w_->derived.clear();
    w_->publishDerived();
}

SimulatedAudioServer::~SimulatedAudioServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(w_->mutex);
        for (auto& [id, d] : w_->devices) w_->stopThreads(threads, *d);
        for (auto& d : w_->retired) w_->stopThreads(threads, *d);
        for (auto& r : w_->listeners) r.alive->store(false);
    }
    for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------------------------------------------
// The world, scripted

ObjectID SimulatedAudioServer::addDevice(const DeviceSpec& spec) {
    std::lock_guard lock(w_->mutex);
    auto d = std::make_unique<SimDevice>();
    d->id = w_->allocateID();
    d->spec = spec;
    if (d->spec.sampleRates.empty()) d->spec.sampleRates.push_back({spec.sampleRate, spec.sampleRate});
    w_->makeStreams(*d, spec.outputStreams, false);
    w_->makeStreams(*d, spec.inputStreams, true);
    d->normalRate = spec.sampleRate;
    d->normalOutputs = d->outputs;
    for (uint32_t e : spec.volumeElements) {
        d->volume[e] = std::clamp(spec.volume, 0.0f, 1.0f);
        d->mute[e] = spec.muted;
    }
    SimDevice& ref = w_->insertDevice(std::move(d));
    w_->resetTimeline(ref);
    w_->prepareBuffers(ref);
    w_->startThread(ref);
    w_->notify(kSystemObjectID, kDevices);
    w_->publishDerived();
    return ref.id;
}

bool SimulatedAudioServer::removeDevice(ObjectID id) {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(w_->mutex);
        SimDevice* d = w_->device(id);
        if (d == nullptr || d->aggregate) return false;
        w_->stopThreads(threads, *d);
        w_->eraseDevice(id);
        auto fallBack = [&](ObjectID& slot, FourCharCode selector, bool output) {
            if (slot != id) return;
            slot = 0;
            for (ObjectID other : w_->deviceOrder) {
                SimDevice* o = w_->device(other);
                if (o->aggregate) continue;
                if (output ? (o->hasOutputs() && o->spec.canBeDefault) : o->hasInputs()) {
                    slot = other;
                    break;
                }
            }
            w_->notify(kSystemObjectID, selector);
        };
        fallBack(w_->defaultOutput, kDefaultOutputDevice, true);
        fallBack(w_->defaultSystemOutput, kDefaultSystemOutputDevice, true);
        fallBack(w_->defaultInput, kDefaultInputDevice, false);
        w_->notify(kSystemObjectID, kDevices);
        w_->notify(id, kDeviceIsAlive);
        w_->publishDerived();
    }
    for (auto& t : threads) t.join();
    std::lock_guard lock(w_->mutex);
    w_->releaseRetired();
    return true;
}

ObjectID SimulatedAudioServer::reconnectDevice(ObjectID id) {
    auto spec = deviceSpec(id);
    if (!spec) return 0;
    bool wasDefault, wasSystem, wasInput;
    {
        std::lock_guard lock(w_->mutex);
        wasDefault = w_->defaultOutput == id;
        wasSystem = w_->defaultSystemOutput == id;
        wasInput = w_->defaultInput == id;
    }
    removeDevice(id);
    ObjectID fresh = addDevice(*spec);
    if (wasDefault) setDefaultOutput(fresh);
    if (wasSystem) setDefaultSystemOutput(fresh);
    if (wasInput) setDefaultInput(fresh);
    return fresh;
}

ObjectID SimulatedAudioServer::deviceID(const std::string& uid) const {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->deviceByUID(uid);
    return d ? d->id : 0;
}

std::vector<ObjectID> SimulatedAudioServer::deviceIDs() const {
    std::lock_guard lock(w_->mutex);
    return w_->deviceOrder;
}

std::optional<DeviceSpec> SimulatedAudioServer::deviceSpec(ObjectID id) const {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(id);
    if (d == nullptr || d->aggregate) return std::nullopt;
    DeviceSpec spec = d->spec;
    spec.sampleRate = d->normalRate;
    spec.outputStreams.clear();
    for (const auto& s : d->normalOutputs) spec.outputStreams.push_back(s.spec);
    spec.inputStreams.clear();
    for (const auto& s : d->inputs) spec.inputStreams.push_back(s.spec);
    if (!d->volume.empty()) spec.volume = d->volume.begin()->second;
    if (!d->mute.empty()) spec.muted = d->mute.begin()->second;
    return spec;
}

namespace {
void setDefault(SimulatedAudioServer::World& w, ObjectID& slot, ObjectID device, FourCharCode selector) {
    if (slot == device) return;
    slot = device;
    w.notify(kSystemObjectID, selector);
    w.publishDerived();
}
}  // namespace

void SimulatedAudioServer::setDefaultOutput(ObjectID device) {
    std::lock_guard lock(w_->mutex);
    setDefault(*w_, w_->defaultOutput, device, kDefaultOutputDevice);
}

void SimulatedAudioServer::setDefaultSystemOutput(ObjectID device) {
    std::lock_guard lock(w_->mutex);
    setDefault(*w_, w_->defaultSystemOutput, device, kDefaultSystemOutputDevice);
}

void SimulatedAudioServer::setDefaultInput(ObjectID device) {
    std::lock_guard lock(w_->mutex);
    setDefault(*w_, w_->defaultInput, device, kDefaultInputDevice);
}

void SimulatedAudioServer::setNominalRate(ObjectID id, double rate) {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(id);
    if (d == nullptr || d->aggregate || !(rate > 0)) return;
    d->normalRate = rate;
    if (!d->callMode) w_->applyRate(*d, rate);
}

void SimulatedAudioServer::setBufferFrames(ObjectID id, uint32_t frames) {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(id);
    if (d == nullptr || frames == 0 || d->spec.bufferFrames == frames) return;
    d->spec.bufferFrames = frames;
    w_->prepareBuffers(*d);
    w_->notify(id, kBufferFrameSize);
}

void SimulatedAudioServer::setVolume(ObjectID id, uint32_t element, float scalar) {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(id);
    if (d == nullptr || !d->volume.count(element)) return;
    d->volume[element] = std::clamp(scalar, 0.0f, 1.0f);
    w_->notify(id, kVolumeScalar, kScopeOutput, element);
    w_->notify(id, kVolumeDecibels, kScopeOutput, element);
}

void SimulatedAudioServer::setMute(ObjectID id, uint32_t element, bool muted) {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(id);
    if (d == nullptr || !d->mute.count(element) || d->mute[element] == muted) return;
    d->mute[element] = muted;
    w_->notify(id, kMute, kScopeOutput, element);
}

void SimulatedAudioServer::setHearing(ObjectID id, double acousticDelay, float acousticGain) {
    std::lock_guard lock(w_->mutex);
    if (SimDevice* d = w_->device(id)) {
        d->spec.acousticDelay = std::max(0.0, acousticDelay);
        d->spec.acousticGain = acousticGain;
    }
}

ObjectID SimulatedAudioServer::addProcess(const ProcessSpec& spec) {
    std::lock_guard lock(w_->mutex);
    auto p = std::make_unique<SimProcess>();
    p->id = w_->allocateID();
    p->spec = spec;
    ObjectID id = p->id;
    w_->sources.emplace(id, SourceRenderer(spec.source));
    w_->processOrder.push_back(id);
    w_->processes.emplace(id, std::move(p));
    w_->notify(kSystemObjectID, kProcessObjectList);
    w_->publishDerived();
    return id;
}

bool SimulatedAudioServer::removeProcess(ObjectID id) {
    std::lock_guard lock(w_->mutex);
    auto it = w_->processes.find(id);
    if (it == w_->processes.end()) return false;
    if (id == w_->ownProcess) w_->ownProcess = 0;
    w_->processes.erase(it);
    w_->sources.erase(id);
    w_->processOrder.erase(std::remove(w_->processOrder.begin(), w_->processOrder.end(), id), w_->processOrder.end());
    w_->notify(kSystemObjectID, kProcessObjectList);
    w_->publishDerived();
    return true;
}

ObjectID SimulatedAudioServer::processID(int32_t pid) const {
    std::lock_guard lock(w_->mutex);
    for (ObjectID id : w_->processOrder) {
        if (w_->process(id)->spec.pid == pid) return id;
    }
    return 0;
}

std::vector<ObjectID> SimulatedAudioServer::processIDs() const {
    std::lock_guard lock(w_->mutex);
    return w_->processOrder;
}

std::optional<ProcessSpec> SimulatedAudioServer::processSpec(ObjectID id) const {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr) return std::nullopt;
    return p->spec;
}

void SimulatedAudioServer::setProcessOutput(ObjectID id, bool running) {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr || p->spec.runningOutput == running) return;
    p->spec.runningOutput = running;
    w_->publishDerived();
}

void SimulatedAudioServer::setProcessInput(ObjectID id, bool running, const std::string& deviceUID) {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr) return;
    bool changed = p->spec.runningInput != running;
    p->spec.runningInput = running;
    if (running) p->spec.inputDevice = deviceUID;
    if (changed) w_->notify(id, kProcessIsRunningInput);
    w_->publishDerived();
}

void SimulatedAudioServer::setProcessDevices(ObjectID id, const std::vector<std::string>& outputUIDs) {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr) return;
    p->spec.outputDevices = outputUIDs;
    w_->publishDerived();
}

void SimulatedAudioServer::setProcessSource(ObjectID id, const SourceSpec& source) {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr) return;
    p->spec.source = source;
    w_->sources[id] = SourceRenderer(source);
}

ObjectID SimulatedAudioServer::ownProcessID() const {
    std::lock_guard lock(w_->mutex);
    return w_->ownProcess;
}

std::string SimulatedAudioServer::applicationName(int32_t pid) {
    std::lock_guard lock(w_->mutex);
    for (ObjectID id : w_->processOrder) {
        const SimProcess* p = w_->process(id);
        if (p->spec.pid == pid && !p->spec.appName.empty()) return p->spec.appName;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------
// Faults

uint64_t SimulatedAudioServer::addFault(const PropertyFault& fault) {
    std::lock_guard lock(w_->mutex);
    uint64_t id = w_->nextFaultID++;
    w_->faults.push_back({id, fault});
    return id;
}

uint64_t SimulatedAudioServer::failProperty(ObjectID object, const PropertyAddress& address, PropertyCall call,
                                            Status status, Repeat repeat) {
    PropertyFault f;
    f.kind = PropertyFault::Kind::fail;
    f.object = object;
    f.address = address;
    f.call = call;
    f.status = status;
    f.repeat = repeat;
    return addFault(f);
}

uint64_t SimulatedAudioServer::nullString(ObjectID object, const PropertyAddress& address, Repeat repeat) {
    PropertyFault f;
    f.kind = PropertyFault::Kind::nullString;
    f.object = object;
    f.address = address;
    f.repeat = repeat;
    return addFault(f);
}

uint64_t SimulatedAudioServer::shrinkList(ObjectID object, const PropertyAddress& address, uint32_t bytes,
                                          Repeat repeat) {
    PropertyFault f;
    f.kind = PropertyFault::Kind::shrink;
    f.object = object;
    f.address = address;
    f.shrinkBytes = bytes;
    f.repeat = repeat;
    return addFault(f);
}

uint64_t SimulatedAudioServer::hideProperty(ObjectID object, const PropertyAddress& address) {
    PropertyFault f;
    f.kind = PropertyFault::Kind::hide;
    f.object = object;
    f.address = address;
    return addFault(f);
}

uint64_t SimulatedAudioServer::refuseDefaultOutput(Status status, Repeat repeat) {
    return failProperty(kSystemObjectID, {kDefaultOutputDevice, kScopeWildcard, kElementWildcard}, PropertyCall::set,
                        status, repeat);
}

uint64_t SimulatedAudioServer::ignoreDefaultOutput(Repeat repeat) {
    PropertyFault f;
    f.kind = PropertyFault::Kind::ignoreWrite;
    f.object = kSystemObjectID;
    f.address = {kDefaultOutputDevice, kScopeWildcard, kElementWildcard};
    f.repeat = repeat;
    return addFault(f);
}

uint64_t SimulatedAudioServer::failCall(ServerCall call, Status status, Repeat repeat) {
    std::lock_guard lock(w_->mutex);
    uint64_t id = w_->nextFaultID++;
    w_->callFaults.push_back({id, call, status, repeat});
    return id;
}

void SimulatedAudioServer::removeFault(uint64_t id) {
    std::lock_guard lock(w_->mutex);
    std::erase_if(w_->faults, [id](const StoredFault& f) { return f.id == id; });
    std::erase_if(w_->callFaults, [id](const CallFault& f) { return f.id == id; });
}

void SimulatedAudioServer::clearFaults() {
    std::lock_guard lock(w_->mutex);
    w_->faults.clear();
    w_->callFaults.clear();
}

// ---------------------------------------------------------------------------------------------------
// Property reads

namespace {

using World = SimulatedAudioServer::World;

Status readSystem(const World& w, const PropertyAddress& a, uint32_t qualifierSize, const void* qualifier, Value& out) {
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassSystem); return kNoError;
        case kDevices: out = Value::list(w.deviceOrder); return kNoError;
        case kDefaultOutputDevice: out = Value::of(w.defaultOutput); return kNoError;
        case kDefaultSystemOutputDevice: out = Value::of(w.defaultSystemOutput); return kNoError;
        case kDefaultInputDevice: out = Value::of(w.defaultInput); return kNoError;
        case kProcessObjectList: out = Value::list(w.processOrder); return kNoError;
        case kTapList: out = Value::list(w.tapOrder); return kNoError;
        case kTranslatePIDToProcessObject: {
            int32_t pid = 0;
            if (!readArg(qualifierSize, qualifier, pid)) return kBadPropertySizeError;
            ObjectID found = 0;
            for (ObjectID id : w.processOrder) {
                if (w.process(id)->spec.pid == pid) {
                    found = id;
                    break;
                }
            }
            out = Value::of(found);
            return kNoError;
        }
        default: return kUnknownPropertyError;
    }
}

Status readStreamUsage(const World& w, const SimDevice& d, const PropertyAddress& a, uint32_t inSize, const void* in,
                       Value& out) {
    if (a.scope != kScopeInput && a.scope != kScopeOutput) return kUnknownPropertyError;
    bool input = a.scope == kScopeInput;
    auto streams = w.streamsOf(d, input);
    uint32_t n = uint32_t(streams.size());
    out.bytes.assign(kStreamUsageHeaderBytes + 4 * size_t(n), 0);
    if (in == nullptr) return kNoError;  // a size query
    IOProcID procID = 0;
    if (!readArg(inSize, in, procID)) return kBadPropertySizeError;
    const SimIOProc* proc = nullptr;
    for (const auto& p : d.procs) {
        if (p->id == procID) proc = p.get();
    }
    if (proc == nullptr) return kBadObjectError;
    std::memcpy(out.bytes.data(), &procID, 8);
    std::memcpy(out.bytes.data() + 8, &n, 4);
    const auto& on = input ? proc->inputOn : proc->outputOn;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t flag = i < on.size() ? on[i] : 1;
        std::memcpy(out.bytes.data() + kStreamUsageHeaderBytes + 4 * i, &flag, 4);
    }
    return kNoError;
}

Status readDevice(const World& w, const SimDevice& d, const PropertyAddress& a, uint32_t inSize, const void* in,
                  Value& out) {
    bool scoped = a.scope == kScopeOutput || a.scope == kScopeInput;
    bool input = a.scope == kScopeInput;
    const SimDevice* m = w.masterOf(d);
    const SimDevice& clockDevice = m != nullptr ? *m : d;
    switch (a.selector) {
        case kObjectClass: out = Value::of(d.aggregate ? kClassAggregateDevice : kClassDevice); return kNoError;
        case kDeviceUID: out = Value::string(d.spec.uid); return kNoError;
        case kObjectName: out = Value::string(d.spec.name); return kNoError;
        case kTransportType: out = Value::of(d.spec.transport); return kNoError;
        case kDeviceIsAlive: out = Value::of(uint32_t(1)); return kNoError;
        case kStreamConfiguration: {
            if (!scoped) return kUnknownPropertyError;
            std::vector<uint32_t> channels;
            for (const SimStream* s : w.streamsOf(d, input)) channels.push_back(s->spec.channels);
            out.bytes = encodeStreamConfiguration(channels);
            return kNoError;
        }
        case kStreams: {
            std::vector<ObjectID> ids;
            if (a.scope != kScopeInput) {
                for (const SimStream* s : w.streamsOf(d, false)) ids.push_back(s->id);
            }
            if (a.scope != kScopeOutput) {
                for (const SimStream* s : w.streamsOf(d, true)) ids.push_back(s->id);
            }
            out = Value::list(ids);
            return kNoError;
        }
        case kNominalSampleRate: out = Value::of(clockDevice.rate()); return kNoError;
        case kAvailableNominalSampleRates: out = Value::list(clockDevice.spec.sampleRates); return kNoError;
        case kBufferFrameSize: out = Value::of(d.bufferFrames()); return kNoError;
        case kBufferFrameSizeRange: out = Value::of(clockDevice.spec.bufferFrameRange); return kNoError;
        case kLatency:
            if (!scoped) return kUnknownPropertyError;
            out = Value::of(input ? clockDevice.spec.inputLatency : clockDevice.spec.outputLatency);
            return kNoError;
        case kSafetyOffset:
            if (!scoped) return kUnknownPropertyError;
            out = Value::of(input ? clockDevice.spec.inputSafetyOffset : clockDevice.spec.outputSafetyOffset);
            return kNoError;
        case kIsRunningSomewhere: out = Value::of(uint32_t(w.isRunning(d) ? 1 : 0)); return kNoError;
        case kCanBeDefaultDevice:
        case kCanBeDefaultSystemDevice: {
            if (d.aggregate) {
                out = Value::of(uint32_t(0));
                return kNoError;
            }
            bool can = input ? d.hasInputs()
                             : d.hasOutputs() && (a.selector == kCanBeDefaultDevice ? d.spec.canBeDefault
                                                                                     : d.spec.canBeDefaultSystem);
            out = Value::of(uint32_t(can ? 1 : 0));
            return kNoError;
        }
        case kVolumeScalar:
        case kVolumeDecibels:
        case kMute: {
            if (a.scope != kScopeOutput) return kUnknownPropertyError;
            auto v = d.volume.find(a.element);
            if (v == d.volume.end()) return kUnknownPropertyError;
            if (a.selector == kVolumeScalar) out = Value::of(v->second);
            if (a.selector == kVolumeDecibels) out = Value::of(decibelsFor(v->second));
            if (a.selector == kMute) out = Value::of(uint32_t(d.mute.at(a.element) ? 1 : 0));
            return kNoError;
        }
        case kIOStreamUsage: return readStreamUsage(w, d, a, inSize, in, out);
        case kProcessorOverload: out = Value::of(uint32_t(0)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

Status readStream(const World& w, ObjectID id, const PropertyAddress& a, Value& out) {
    auto [owner, input] = w.streamOwner.at(id);
    const SimDevice* d = w.device(owner);
    const SimStream* s = nullptr;
    for (const auto& x : input ? d->inputs : d->outputs) {
        if (x.id == id) s = &x;
    }
    if (s == nullptr) return kBadObjectError;
    const SimDevice* m = w.masterOf(*d);  // tap streams of an aggregate follow its clock
    double rate = m != nullptr ? m->rate() : d->rate();
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassStream); return kNoError;
        case kLatency: out = Value::of(s->spec.latencyFrames); return kNoError;
        case kPhysicalFormat:
            out = Value::of(d->aggregate ? describeFormat(rate, s->spec.channels, 32, true)
                                         : describeFormat(rate, s->spec.channels, d->spec.bitsPerChannel, d->spec.isFloat));
            return kNoError;
        case kVirtualFormat: out = Value::of(describeFormat(rate, s->spec.channels, 32, true)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

Status readProcess(const World& w, const SimProcess& p, const PropertyAddress& a, Value& out) {
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassProcess); return kNoError;
        case kProcessPID: out = Value::of(p.spec.pid); return kNoError;
        case kProcessBundleID: out = Value::string(p.spec.bundleID); return kNoError;
        case kProcessIsRunningOutput: out = Value::of(uint32_t(w.runningOutput(p) ? 1 : 0)); return kNoError;
        case kProcessIsRunningInput: out = Value::of(uint32_t(p.spec.runningInput ? 1 : 0)); return kNoError;
        case kProcessDevices: {
            std::vector<ObjectID> ids;
            if (a.scope != kScopeInput && w.runningOutput(p)) ids = w.renderDevices(p);
            if (a.scope != kScopeOutput && p.spec.runningInput) {
                if (ObjectID in = w.recordDevice(p)) ids.push_back(in);
            }
            out = Value::list(ids);
            return kNoError;
        }
        default: return kUnknownPropertyError;
    }
}

double tapRate(const World& w, const SimTap& t) {
    for (ObjectID pid : t.description.processes) {
        if (const SimProcess* p = w.process(pid)) {
            auto devices = w.renderDevices(*p);
            if (!devices.empty()) return w.device(devices.front())->rate();
        }
    }
    if (const SimDevice* d = w.device(w.defaultOutput)) return d->rate();
    return 48000;
}

Status readTap(const World& w, const SimTap& t, const PropertyAddress& a, Value& out) {
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassTap); return kNoError;
        case kTapUID: out = Value::string(t.description.uuid); return kNoError;
        case kObjectName: out = Value::string(t.description.name); return kNoError;
        case kTapFormat: out = Value::of(describeFormat(tapRate(w, t), 2, 32, true)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

Status read(const World& w, ObjectID object, const PropertyAddress& a, uint32_t qualifierSize, const void* qualifier,
            uint32_t inSize, const void* in, Value& out) {
    if (object == kSystemObjectID) return readSystem(w, a, qualifierSize, qualifier, out);
    if (const SimDevice* d = w.device(object)) return readDevice(w, *d, a, inSize, in, out);
    if (w.streamOwner.count(object)) return readStream(w, object, a, out);
    if (const SimProcess* p = w.process(object)) return readProcess(w, *p, a, out);
    if (const SimTap* t = w.tap(object)) return readTap(w, *t, a, out);
    return kBadObjectError;
}

}  // namespace

bool SimulatedAudioServer::hasProperty(ObjectID object, const PropertyAddress& address) {
    std::lock_guard lock(w_->mutex);
    if (w_->takeFault(object, address, PropertyCall::has, {PropertyFault::Kind::hide, PropertyFault::Kind::fail}))
        return false;
    Value v;
    int32_t pid = 0;
    IOProcID none = 0;
    // Properties that need a qualifier or input data exist whatever is passed.
    Status s = read(*w_, object, address, sizeof pid, &pid, sizeof none, nullptr, v);
    return s == kNoError;
}

Status SimulatedAudioServer::getPropertyDataSize(ObjectID object, const PropertyAddress& address,
                                                 uint32_t qualifierSize, const void* qualifier, uint32_t* outSize) {
    if (outSize == nullptr) return kParamError;
    std::lock_guard lock(w_->mutex);
    if (auto f = w_->takeFault(object, address, PropertyCall::size, {PropertyFault::Kind::hide, PropertyFault::Kind::fail}))
        return f->kind == PropertyFault::Kind::hide ? kUnknownPropertyError : f->status;
    Value v;
    Status s = read(*w_, object, address, qualifierSize, qualifier, 0, nullptr, v);
    if (s != kNoError) return s;
    *outSize = v.size();
    return kNoError;
}

Status SimulatedAudioServer::getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                             const void* qualifier, uint32_t* ioSize, void* data) {
    if (ioSize == nullptr || data == nullptr) return kParamError;
    std::lock_guard lock(w_->mutex);
    auto fault = w_->takeFault(object, address, PropertyCall::get,
                               {PropertyFault::Kind::hide, PropertyFault::Kind::fail, PropertyFault::Kind::nullString,
                                PropertyFault::Kind::shrink});
    if (fault && fault->kind == PropertyFault::Kind::hide) return kUnknownPropertyError;
    if (fault && fault->kind == PropertyFault::Kind::fail) return fault->status;
    Value v;
    Status s = read(*w_, object, address, qualifierSize, qualifier, *ioSize, data, v);
    if (s != kNoError) return s;
    if (v.isString) {
        if (*ioSize < sizeof(StringRef)) return kBadPropertySizeError;
        StringRef ref = (fault && fault->kind == PropertyFault::Kind::nullString) ? nullptr : new ServerString{v.text};
        std::memcpy(data, &ref, sizeof ref);
        *ioSize = sizeof ref;
        return kNoError;
    }
    size_t n = v.bytes.size();
    if (fault && fault->kind == PropertyFault::Kind::shrink) n -= std::min<size_t>(n, fault->shrinkBytes);
    bool variable = address.selector == kDevices || address.selector == kProcessObjectList ||
                    address.selector == kTapList || address.selector == kStreams ||
                    address.selector == kAvailableNominalSampleRates || address.selector == kProcessDevices ||
                    address.selector == kStreamConfiguration;
    if (*ioSize < n) {
        if (!variable) return kBadPropertySizeError;
        n = *ioSize;
    }
    if (n > 0) std::memcpy(data, v.bytes.data(), n);
    *ioSize = uint32_t(n);
    return kNoError;
}

// ---------------------------------------------------------------------------------------------------
// Property writes

namespace {

Status writeDefault(World& w, ObjectID& slot, FourCharCode selector, uint32_t size, const void* data, bool output) {
    ObjectID id = 0;
    if (!readArg(size, data, id)) return kBadPropertySizeError;
    const SimDevice* d = w.device(id);
    if (d == nullptr) return kBadObjectError;
    if (d->aggregate || (output ? !(d->hasOutputs() && d->spec.canBeDefault) : !d->hasInputs()))
        return kIllegalOperationError;
    setDefault(w, slot, id, selector);
    return kNoError;
}

Status writeStreamUsage(World& w, SimDevice& d, const PropertyAddress& a, uint32_t size, const void* data) {
    if (a.scope != kScopeInput && a.scope != kScopeOutput) return kUnknownPropertyError;
    if (data == nullptr || size < kStreamUsageHeaderBytes) return kBadPropertySizeError;
    IOProcID procID = 0;
    uint32_t n = 0;
    std::memcpy(&procID, data, 8);
    std::memcpy(&n, static_cast<const uint8_t*>(data) + 8, 4);
    if (size < kStreamUsageHeaderBytes + 4 * size_t(n)) return kBadPropertySizeError;
    for (auto& p : d.procs) {
        if (p->id != procID) continue;
        auto& on = a.scope == kScopeInput ? p->inputOn : p->outputOn;
        size_t streams = w.streamsOf(d, a.scope == kScopeInput).size();
        on.assign(streams, 1);
        for (uint32_t i = 0; i < n && i < streams; ++i) {
            std::memcpy(&on[i], static_cast<const uint8_t*>(data) + kStreamUsageHeaderBytes + 4 * i, 4);
        }
        return kNoError;
    }
    return kBadObjectError;
}

Status writeDevice(World& w, SimDevice& d, const PropertyAddress& a, uint32_t size, const void* data) {
    switch (a.selector) {
        case kNominalSampleRate: {
            double rate = 0;
            if (!readArg(size, data, rate)) return kBadPropertySizeError;
            if (d.aggregate) return kIllegalOperationError;
            bool offered = std::any_of(d.spec.sampleRates.begin(), d.spec.sampleRates.end(), [rate](const ValueRange& r) {
                return rate >= r.minimum - 0.5 && rate <= r.maximum + 0.5;
            });
            if (!offered) return kUnsupportedFormatError;
            if (d.callMode) return kIllegalOperationError;
            d.normalRate = rate;
            w.applyRate(d, rate);
            return kNoError;
        }
        case kBufferFrameSize: {
            uint32_t frames = 0;
            if (!readArg(size, data, frames)) return kBadPropertySizeError;
            const SimDevice* m = w.masterOf(d);
            ValueRange range = (m != nullptr ? *m : d).spec.bufferFrameRange;
            if (frames < range.minimum || frames > range.maximum) return kIllegalOperationError;
            if (frames != d.spec.bufferFrames) {
                d.spec.bufferFrames = frames;
                w.prepareBuffers(d);
                w.notify(d.id, kBufferFrameSize);
            }
            return kNoError;
        }
        case kVolumeScalar:
        case kVolumeDecibels:
        case kMute: {
            if (a.scope != kScopeOutput || !d.volume.count(a.element)) return kUnknownPropertyError;
            if (a.selector == kMute) {
                uint32_t m = 0;
                if (!readArg(size, data, m)) return kBadPropertySizeError;
                if (d.mute[a.element] != (m != 0)) {
                    d.mute[a.element] = m != 0;
                    w.notify(d.id, kMute, kScopeOutput, a.element);
                }
                return kNoError;
            }
            float v = 0;
            if (!readArg(size, data, v)) return kBadPropertySizeError;
            float scalar = a.selector == kVolumeScalar ? std::clamp(v, 0.0f, 1.0f) : scalarFor(v);
            if (d.volume[a.element] != scalar) {
                d.volume[a.element] = scalar;
                w.notify(d.id, kVolumeScalar, kScopeOutput, a.element);
                w.notify(d.id, kVolumeDecibels, kScopeOutput, a.element);
            }
            return kNoError;
        }
        case kIOStreamUsage: return writeStreamUsage(w, d, a, size, data);
        default: {
            Value v;
            Status s = readDevice(w, d, a, 0, nullptr, v);
            return s == kNoError ? kIllegalOperationError : s;
        }
    }
}

}  // namespace

Status SimulatedAudioServer::setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                             const void* qualifier, uint32_t size, const void* data) {
    (void)qualifierSize;
    (void)qualifier;
    std::lock_guard lock(w_->mutex);
    auto fault = w_->takeFault(object, address, PropertyCall::set,
                               {PropertyFault::Kind::hide, PropertyFault::Kind::fail, PropertyFault::Kind::ignoreWrite});
    if (fault && fault->kind == PropertyFault::Kind::hide) return kUnknownPropertyError;
    if (fault && fault->kind == PropertyFault::Kind::fail) return fault->status;
    if (fault && fault->kind == PropertyFault::Kind::ignoreWrite) return kNoError;
    if (object == kSystemObjectID) {
        switch (address.selector) {
            case kDefaultOutputDevice:
                return writeDefault(*w_, w_->defaultOutput, kDefaultOutputDevice, size, data, true);
            case kDefaultSystemOutputDevice:
                return writeDefault(*w_, w_->defaultSystemOutput, kDefaultSystemOutputDevice, size, data, true);
            case kDefaultInputDevice:
                return writeDefault(*w_, w_->defaultInput, kDefaultInputDevice, size, data, false);
            default: {
                Value v;
                Status s = readSystem(*w_, address, 0, nullptr, v);
                return s == kNoError ? kIllegalOperationError : s;
            }
        }
    }
    if (SimDevice* d = w_->device(object)) return writeDevice(*w_, *d, address, size, data);
    Value v;
    Status s = read(*w_, object, address, 0, nullptr, 0, nullptr, v);
    return s == kNoError ? kIllegalOperationError : s;
}

// ---------------------------------------------------------------------------------------------------
// Listeners

Status SimulatedAudioServer::addPropertyListener(ObjectID object, const PropertyAddress& address,
                                                 dispatch::Queue* queue, ListenerBlock block) {
    if (!block) return kParamError;
    std::lock_guard lock(w_->mutex);
    if (object != kSystemObjectID && !w_->device(object) && !w_->process(object) && !w_->tap(object) &&
        !w_->streamOwner.count(object))
        return kBadObjectError;
    w_->listeners.push_back({object, address, queue, std::move(block), std::make_shared<std::atomic<bool>>(true)});
    return kNoError;
}

Status SimulatedAudioServer::removePropertyListener(ObjectID object, const PropertyAddress& address,
                                                    dispatch::Queue* queue, const ListenerBlock& block) {
    std::lock_guard lock(w_->mutex);
    for (auto it = w_->listeners.begin(); it != w_->listeners.end(); ++it) {
        if (it->object == object && it->address == address && it->queue == queue && it->block == block) {
            it->alive->store(false);  // a delivery already queued is dropped too
            w_->listeners.erase(it);
            return kNoError;
        }
    }
    return kUnknownPropertyError;
}

size_t SimulatedAudioServer::listenerCount() const {
    std::lock_guard lock(w_->mutex);
    return w_->listeners.size();
}

}  // namespace quill::hal
