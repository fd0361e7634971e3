// The simulated server's world: its objects, the scripted changes and faults, and what listeners
// learn of them. Property access is in simulated_properties.cpp; audio in simulated_audio_io.cpp and
// simulated_io_objects.cpp.
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/audioserver/simulated_world.h"
#include "platform/dispatch/dispatch.h"

#include <algorithm>

namespace quill::hal {

namespace {

// A wildcard on either side matches, so a listener or fault may register with one, and an address
// that itself carries a wildcard reaches every exact pattern too.
bool matches(FourCharCode want, FourCharCode have, FourCharCode wildcard) {
    return want == wildcard || have == wildcard || want == have;
}

// Selector, scope and element must each match on their own. notify() uses this for listeners and
// takeFault() for faults, so both follow the same wildcard rules. A listener on kStreams with
// wildcard scope and element is called twice when call mode switches, once for the output scope
// and once for the input scope.
bool addressMatches(const PropertyAddress& pattern, const PropertyAddress& a) {
    return matches(pattern.selector, a.selector, kSelectorWildcard) && matches(pattern.scope, a.scope, kScopeWildcard) &&
           (pattern.element == kElementWildcard || a.element == kElementWildcard || pattern.element == a.element);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// World helpers

SimDevice* SimulatedAudioServer::World::device(ObjectID id) const {
    // Null for an unknown id, which includes 0 while no object carries it; callers rely on that to
    // treat "no device" and "device gone" alike.
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second.get();
}

SimProcess* SimulatedAudioServer::World::process(ObjectID id) const {
    auto it = processes.find(id);
    return it == processes.end() ? nullptr : it->second.get();
}

namespace {

// Objects kept in order, in a map by id and in lists by a secondary key (each list in the order): one
// insertion and one removal for processes by pid and taps by UUID.
template <typename Object, typename Key>
Object& insertIndexed(std::vector<ObjectID>& order, std::map<ObjectID, std::unique_ptr<Object>>& objects,
                      std::unordered_map<Key, std::vector<ObjectID>>& index, const Key& key,
                      std::unique_ptr<Object> object) {
    // The reference is taken before the pointer is moved into the map. It stays good afterwards
    // because the map holds the object by pointer, so the object itself does not move until it is
    // erased.
    Object& inserted = *object;
    order.push_back(object->id);
    index[key].push_back(object->id);
    objects.emplace(object->id, std::move(object));
    return inserted;
}

// The secondary key is worked out again from the stored object, so a pid or UUID must not change
// while the object is in the world; otherwise its id would stay behind in the old list. Unknown
// ids are ignored.
template <typename Object, typename Key, typename KeyOf>
void eraseIndexed(std::vector<ObjectID>& order, std::map<ObjectID, std::unique_ptr<Object>>& objects,
                  std::unordered_map<Key, std::vector<ObjectID>>& index, KeyOf keyOf, ObjectID id) {
    auto it = objects.find(id);
    if (it == objects.end()) return;
    auto same = index.find(keyOf(*it->second));
    if (same != index.end()) {
        std::erase(same->second, id);
        // An emptied list is dropped with its key. Lookups count on this: a key that is found has
        // at least one id, which is what lets tapWithUUID() call back() without a test.
        if (same->second.empty()) index.erase(same);
    }
    // The map entry goes after the key has been read from the object, and the order list last.
    objects.erase(it);
    std::erase(order, id);
}

}  // namespace

SimProcess& SimulatedAudioServer::World::insertProcess(std::unique_ptr<SimProcess> p) {
    // The pid is copied out first because the order in which arguments are evaluated is not fixed:
    // reading it through `p` in the same call as std::move(p) could find `p` already empty.
    const int32_t pid = p->spec.pid;
    return insertIndexed(processOrder, processes, processesByPID, pid, std::move(p));
}

void SimulatedAudioServer::World::eraseProcess(ObjectID id) {
    eraseIndexed(processOrder, processes, processesByPID, [](const SimProcess& p) { return p.spec.pid; }, id);
}

void SimulatedAudioServer::World::insertTap(std::unique_ptr<SimTap> t) {
    // Copied before the move for the same reason as the pid in insertProcess().
    const std::string uuid = t->description.uuid;
    insertIndexed(tapOrder, taps, tapsByUUID, uuid, std::move(t));
}

void SimulatedAudioServer::World::eraseTap(ObjectID id) {
    eraseIndexed(tapOrder, taps, tapsByUUID, [](const SimTap& t) { return t.description.uuid; }, id);
}

// Among taps that share a UUID the one added last wins, since each list is in order of insertion.
// processID() does the opposite and takes the oldest process of a pid.
const SimTap* SimulatedAudioServer::World::tapWithUUID(const std::string& uuid) const {
    auto it = tapsByUUID.find(uuid);
    return it == tapsByUUID.end() ? nullptr : tap(it->second.back());
}

const std::vector<ObjectID>& SimulatedAudioServer::World::processesWithPID(int32_t pid) const {
    // A shared empty list lets the function return a reference for an unknown pid as well. The
    // reference points into the index, so use it under the lock and before any process is added or
    // removed.
    static const std::vector<ObjectID> none;
    auto it = processesByPID.find(pid);
    return it == processesByPID.end() ? none : it->second;
}

SimTap* SimulatedAudioServer::World::tap(ObjectID id) const {
    auto it = taps.find(id);
    return it == taps.end() ? nullptr : it->second.get();
}

SimDevice* SimulatedAudioServer::World::deviceByUID(const std::string& uid) const {
    // A linear search in list order, so the first device added wins if two share a UID.
    for (ObjectID id : deviceOrder) {
        SimDevice* d = device(id);
        if (d != nullptr && d->spec.uid == uid) return d;
    }
    return nullptr;
}

// The master is looked up by id at each call, so an aggregate whose sub-device has been removed
// gets null here, just as a physical device does.
SimDevice* SimulatedAudioServer::World::masterOf(const SimDevice& aggregate) const {
    return aggregate.aggregate ? device(aggregate.master) : nullptr;
}

// Posts the change to each matching listener instead of calling it. Callers hold the world's
// mutex, and a listener run directly from here could call back into the server while it is held.
void SimulatedAudioServer::World::notify(ObjectID object, const PropertyAddress& address) {
    for (const auto& r : listeners) {
        if (r.object != object || !addressMatches(r.address, address)) continue;
        dispatch::Queue* q = r.queue != nullptr ? r.queue : &dispatch::mainQueue();
        // The block, its alive flag and the address are captured by value, so the delivery needs
        // nothing from the world. The flag is read at delivery time: a listener switched off after
        // the post but before its turn is not called.
        q->async([block = r.block, alive = r.alive, address] {
            if (alive->load()) (*block)(1, &address);
        });
    }
}

// Where the process's sound would go, whether or not it plays now. With no named outputs it
// follows the default output. Named outputs that are absent or have no output streams are skipped,
// with no fallback: a process that names one unplugged device gets an empty list, not the default.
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

std::vector<ObjectID> SimulatedAudioServer::World::openOutputDevices(const SimProcess& p) const {
    // Devices named in the world stay open while the process is silent (it still holds them); a
    // process that follows the default output has it only while it plays.
    if (runningOutput(p) || !p.spec.outputDevices.empty()) return renderDevices(p);
    return {};
}

// The input the process would record from, or 0. As in renderDevices(), a named device that is
// missing or has no inputs does not fall back to the default. The answer ignores whether the
// process is recording, so callers that care must test runningInput too.
ObjectID SimulatedAudioServer::World::recordDevice(const SimProcess& p) const {
    if (p.spec.inputDevice.empty()) return defaultInput;
    SimDevice* d = deviceByUID(p.spec.inputDevice);
    return d != nullptr && d->hasInputs() ? d->id : 0;
}

bool SimulatedAudioServer::World::runningOutput(const SimProcess& p) const {
    // For the program's own process the flag alone is not enough: its sound also ends when the
    // clock passes soundEnd. The answer can therefore change with no call made, and listeners
    // learn of it at the next publishDerived().
    if (p.own) return p.spec.runningOutput && hostSeconds(hostNow()) < p.soundEnd;
    return p.spec.runningOutput;
}

// Takes a snapshot of the values that follow from other state rather than being set directly.
// publishDerived() compares it with the stored one, so a value added here also needs a comparison
// and a notification there.
DerivedState SimulatedAudioServer::World::derive(ObjectID object) const {
    DerivedState s;
    if (const SimProcess* p = process(object)) {
        s.runningOutput = runningOutput(*p);
        s.outputDevices = openOutputDevices(*p);
        if (ObjectID in = recordDevice(*p)) s.inputDevices.push_back(in);
    } else if (const SimDevice* d = device(object)) {
        s.running = isRunning(*d);
    }
    return s;
}

// Works out the consequences of a change and tells listeners about them. Call it with the mutex
// held after anything that can affect which devices are in use: devices, defaults, or what a
// process plays or records. It first settles call mode, then compares each object's derived state
// with the last one published and posts the differences.
void SimulatedAudioServer::World::publishDerived() {
    // The program's own sound, once over, lets go of its samples.
    if (const SimProcess* own = process(ownProcess); own != nullptr && !runningOutput(*own)) sources.erase(ownProcess);
    // Call mode first: it changes rates and streams that the rest reads.
    for (ObjectID id : deviceOrder) {
        SimDevice* d = device(id);
        // Call mode concerns physical Bluetooth devices that have both inputs and normal outputs.
        // The last test also protects the normalOutputs.front() below.
        if (d == nullptr || d->aggregate || !d->spec.isBluetooth() || !d->hasInputs() || d->normalOutputs.empty()) continue;
        bool wanted = false;
        for (ObjectID pid : processOrder) {
            const SimProcess* p = process(pid);
            // A process with no named input counts through the default input, so a mere change of
            // default input can put a headset into call mode or take it out.
            if (p != nullptr && p->spec.runningInput && recordDevice(*p) == id) wanted = true;
        }
        if (wanted == d->callMode) continue;
        d->callMode = wanted;
        // The output streams are replaced, not edited, so they come back with new object ids.
        // Clients have to read kStreams again, which is why it is notified below. makeStreams()
        // appends, so the old ones must go first.
        dropStreams(*d);
        if (wanted) {
            makeStreams(*d, {StreamSpec{d->spec.callModeChannels, d->normalOutputs.front().spec.latencyFrames}}, false);
        } else {
            std::vector<StreamSpec> specs;
            // Just the specs are reused: normalOutputs still holds the ids the streams had when
            // the device was added, and makeStreams() gives the restored ones fresh ids.
            for (const auto& s : d->normalOutputs) specs.push_back(s.spec);
            makeStreams(*d, specs, false);
        }
        // normalRate is left alone by call mode, so a rate set through setNominalRate() during a
        // call takes effect here when the call ends.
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
        // An object seen for the first time gets a baseline and no notification; its arrival is
        // announced separately through kDevices or kProcessObjectList.
        if (it == derived.end()) {
            derived.emplace(id, now);
            continue;
        }
        const DerivedState& before = it->second;
        if (now.running != before.running) notify(id, kIsRunningSomewhere);
        if (now.runningOutput != before.runningOutput) notify(id, kProcessIsRunningOutput);
        // The change is posted under its direction's scope and under the global one, so a client
        // listening to either hears it. A listener with a wildcard scope is called for both.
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
    // Snapshots of objects that have left the world are dropped, so the map does not grow as
    // processes come and go.
    for (auto it = derived.begin(); it != derived.end();) {
        it = (device(it->first) == nullptr && process(it->first) == nullptr) ? derived.erase(it) : std::next(it);
    }
    updateAwake();
}

// Finds the first fault, in the order they were added, that fits the object, the address and one
// of the kinds the caller can act on, and uses it up if it was to happen once. An older fault that
// repeats thus masks a newer one of the same kind for the same address. No value means the call
// goes ahead normally.
std::optional<PropertyFault> SimulatedAudioServer::World::takeFault(ObjectID object, const PropertyAddress& address,
                                                                    PropertyCall call,
                                                                    std::initializer_list<PropertyFault::Kind> kinds) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const PropertyFault& f = it->fault;
        if (f.object != kAnyObject && f.object != object) continue;
        if (!addressMatches(f.address, address)) continue;
        if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end()) continue;
        // `call` has a meaning for `fail` alone; the other kinds are told apart by the kinds the
        // caller asks for.
        if (f.kind == PropertyFault::Kind::fail && f.call != call) continue;
        // Copied before the erase, because `f` refers into the list. A hidden property is kept
        // even when marked once, so it stays hidden until removeFault() or clearFaults().
        PropertyFault out = f;
        if (f.repeat == Repeat::once && f.kind != PropertyFault::Kind::hide) faults.erase(it);
        return out;
    }
    return std::nullopt;
}

// The first match in the order added wins, not the most specific. After a repeating fault for
// kAnyObject, a later one for a single device is not reached. The empty result is distinct from
// any status, so even a stored status of 0 counts as a fault taken.
std::optional<Status> SimulatedAudioServer::World::takeCallFault(ServerCall call, ObjectID object) {
    for (auto it = callFaults.begin(); it != callFaults.end(); ++it) {
        if (it->call != call || (it->object != kAnyObject && it->object != object)) continue;
        Status s = it->status;
        if (it->repeat == Repeat::once) callFaults.erase(it);
        return s;
    }
    return std::nullopt;
}

// Appends streams with new ids to one direction of the device and records their owner. The device
// must already have its id, since streamOwner stores it.
void SimulatedAudioServer::World::makeStreams(SimDevice& d, const std::vector<StreamSpec>& specs, bool input) {
    auto& list = input ? d.inputs : d.outputs;
    for (const auto& s : specs) {
        SimStream stream{allocateID(), s};
        streamOwner[stream.id] = {d.id, input};
        list.push_back(stream);
    }
}

// Drops the output streams and leaves the inputs, so input stream ids survive a switch in and out
// of call mode.
void SimulatedAudioServer::World::dropStreams(SimDevice& d) {
    for (const auto& s : d.outputs) streamOwner.erase(s.id);
    d.outputs.clear();
}

// The pointers lead into the devices' own stream lists: use them under the lock and before any
// stream is made or dropped.
std::vector<const SimStream*> SimulatedAudioServer::World::streamsOf(const SimDevice& d, bool input) const {
    std::vector<const SimStream*> out;
    if (d.aggregate) {
        // The sub-device's streams, then (input) one stream per tap.
        const SimDevice* m = masterOf(d);
        if (m != nullptr) {
            for (const auto& s : input ? m->inputs : m->outputs) out.push_back(&s);
        }
        // The order fixes where taps appear: after all of the sub-device's inputs. With one
        // microphone stream and two taps, index 0 is the microphone and 1 and 2 are the taps.
        if (input) {
            for (const auto& s : d.inputs) out.push_back(&s);  // tap streams
        }
        return out;
    }
    for (const auto& s : input ? d.inputs : d.outputs) out.push_back(&s);
    return out;
}

SimDevice& SimulatedAudioServer::World::insertDevice(std::unique_ptr<SimDevice> d) {
    // Taken before the move, as in insertIndexed(); the device stays at the same address.
    SimDevice& ref = *d;
    deviceOrder.push_back(d->id);
    devices.emplace(d->id, std::move(d));
    return ref;
}

// Takes the device and its streams out of every lookup but moves the object to `retired` instead
// of destroying it, because its IO thread may not have ended yet. The caller joins that thread
// after unlocking and then calls releaseRetired().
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
    // Locked from here on: addDevice() and addProcess() above take the mutex themselves.
    std::lock_guard lock(w_->mutex);
    // A named device is taken whenever it has streams in the right direction, even if canBeDefault
    // is false. That flag matters for the fallback, which picks the first suitable device in list
    // order, or 0 when there is none.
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
    // The calls above stored baselines while no default was set. Clearing them makes
    // publishDerived() record the finished world as the starting point instead of treating the
    // defaults as a change.
    w_->derived.clear();
    w_->publishDerived();
}

SimulatedAudioServer::~SimulatedAudioServer() {
    // Scripted steps still waiting on the main queue hold this weakly, so from here on they find
    // it gone and return without touching the server.
    self_.reset();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(w_->mutex);
        for (auto& [id, d] : w_->devices) w_->stopThreads(threads, *d);
        for (auto& d : w_->retired) w_->stopThreads(threads, *d);
        // Deliveries already queued outlive the server; the cleared flag turns them into no-ops.
        for (auto& r : w_->listeners) r.alive->store(false);
    }
    // Joined with the mutex released, since a thread waiting for the mutex could not end while it
    // is held here.
    for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------------------------------------------
// The world, scripted

ObjectID SimulatedAudioServer::addDevice(const DeviceSpec& spec) {
    std::lock_guard lock(w_->mutex);
    auto d = std::make_unique<SimDevice>();
    d->id = w_->allocateID();
    d->spec = spec;
    // With no rate ranges given, the device supports exactly its own rate: 48000 becomes the
    // single range 48000 to 48000.
    if (d->spec.sampleRates.empty()) d->spec.sampleRates.push_back({spec.sampleRate, spec.sampleRate});
    w_->makeStreams(*d, spec.outputStreams, false);
    w_->makeStreams(*d, spec.inputStreams, true);
    // normalRate and normalOutputs keep the settings for use outside call mode; publishDerived()
    // restores from them and deviceSpec() reports them. The streams must exist before they are
    // copied.
    d->normalRate = spec.sampleRate;
    d->normalOutputs = d->outputs;
    // The elements listed here are the ones that exist: setVolume() and setMute() ignore an
    // element without an entry.
    for (uint32_t e : spec.volumeElements) {
        d->volume[e] = std::clamp(spec.volume, 0.0f, 1.0f);
        d->mute[e] = spec.muted;
    }
    SimDevice& ref = w_->insertDevice(std::move(d));
    w_->resetTimeline(ref);
    w_->prepareBuffers(ref);
    // Started once the streams, timeline and buffers are in place, so the thread does not meet a
    // half-built device.
    w_->startThread(ref);
    w_->notify(kSystemObjectID, kDevices);
    w_->publishDerived();
    return ref.id;
}

bool SimulatedAudioServer::removeDevice(ObjectID id) {
    // Removal takes three steps: under the lock the threads are collected and the device is taken
    // out, then the threads are joined without the lock, then the retired device is released under
    // it again. Aggregates are refused and are left to destroyAggregateDevice().
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(w_->mutex);
        SimDevice* d = w_->device(id);
        if (d == nullptr || d->aggregate) return false;
        w_->stopThreads(threads, *d);
        w_->eraseDevice(id);
        // Runs after the device is erased, so the search cannot find it again. Aggregates are
        // passed over, and the slot stays 0 if nothing else fits; the change is notified either
        // way. Each of the three defaults is handled separately, as they may name different
        // devices.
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
        // Listeners are stored by object id and outlast the device, so those registered on the
        // removed id still hear this.
        w_->notify(id, kDeviceIsAlive);
        w_->publishDerived();
    }
    for (auto& t : threads) t.join();
    std::lock_guard lock(w_->mutex);
    w_->releaseRetired();
    return true;
}

ObjectID SimulatedAudioServer::reconnectDevice(ObjectID id) {
    // The spec and the default roles are read before the removal, which discards the first and
    // moves the second to other devices.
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
    // addDevice() gives no default role, so the old ones are handed back. Listeners see each step:
    // if A was the default and B is also present, the default goes to B and then to A's new id.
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
    // Normal settings replace the current ones, so a headset copied during a call comes back with
    // its full streams and rate.
    spec.sampleRate = d->normalRate;
    spec.outputStreams.clear();
    for (const auto& s : d->normalOutputs) spec.outputStreams.push_back(s.spec);
    spec.inputStreams.clear();
    for (const auto& s : d->inputs) spec.inputStreams.push_back(s.spec);
    // The spec has one volume and one mute for all elements, so the first entry speaks for the
    // rest; differences between left and right are lost in a reconnect.
    if (!d->volume.empty()) spec.volume = d->volume.begin()->second;
    if (!d->mute.empty()) spec.muted = d->mute.begin()->second;
    return spec;
}

// `slot` is one of the world's three defaults. publishDerived() is needed because processes that
// name no device follow the default, so their device lists and a headset's call mode may change
// with it.
void SimulatedAudioServer::World::setDefaultDevice(ObjectID& slot, ObjectID device, FourCharCode selector) {
    if (slot == device) return;
    slot = device;
    notify(kSystemObjectID, selector);
    publishDerived();
}

void SimulatedAudioServer::setDefaultOutput(ObjectID device) {
    std::lock_guard lock(w_->mutex);
    w_->setDefaultDevice(w_->defaultOutput, device, kDefaultOutputDevice);
}

void SimulatedAudioServer::setDefaultSystemOutput(ObjectID device) {
    std::lock_guard lock(w_->mutex);
    w_->setDefaultDevice(w_->defaultSystemOutput, device, kDefaultSystemOutputDevice);
}

void SimulatedAudioServer::setDefaultInput(ObjectID device) {
    std::lock_guard lock(w_->mutex);
    w_->setDefaultDevice(w_->defaultInput, device, kDefaultInputDevice);
}

void SimulatedAudioServer::setNominalRate(ObjectID id, double rate) {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(id);
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // rates.
    if (d == nullptr || d->aggregate || !(rate > 0)) return;
    // In call mode the rate is just remembered. With a call-mode rate of 16000, setting 44100
    // leaves the device at 16000 until the last process stops recording from it.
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
    // Tested with count() because operator[] would add an element the device does not have.
    if (d == nullptr || !d->volume.count(element)) return;
    d->volume[element] = std::clamp(scalar, 0.0f, 1.0f);
    // Scalar and decibels are two properties for one volume, so both are notified. This happens
    // even if the value is unchanged, whereas setMute() stays silent then.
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
        // A negative delay becomes 0, while the gain is taken as given. No listener is told.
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
    // The renderer is stored under the process's id, apart from the process object, so
    // removeProcess() has to erase both.
    w_->sources.emplace(id, SourceRenderer(spec.source));
    w_->insertProcess(std::move(p));
    w_->notify(kSystemObjectID, kProcessObjectList);
    w_->publishDerived();
    return id;
}

bool SimulatedAudioServer::removeProcess(ObjectID id) {
    std::lock_guard lock(w_->mutex);
    if (w_->process(id) == nullptr) return false;
    // Cleared so that runs of publishDerived() and isListed() no longer refer to an id that is
    // gone.
    if (id == w_->ownProcess) w_->ownProcess = 0;
    w_->eraseProcess(id);
    w_->sources.erase(id);
    w_->notify(kSystemObjectID, kProcessObjectList);
    w_->publishDerived();
    return true;
}

void SimulatedAudioServer::runScript(const std::vector<ScriptStep>& steps) {
    // Made on first use and shared by later scripts. It holds a pointer to the server, not
    // ownership, so a waiting step does not keep the server alive.
    if (!self_) self_ = std::make_shared<SimulatedAudioServer*>(this);
    for (const auto& step : steps) {
        dispatch::mainQueue().asyncAfter(step.at, [weak = std::weak_ptr(self_), step] {
            auto self = weak.lock();
            if (!self) return;
            // Whatever is not a launch is a quit. Its pid is looked up when the step runs, so it
            // can name a process that an earlier step started; if none has that pid, nothing
            // happens. With several, the oldest goes.
            if (step.kind == ScriptStep::Kind::launch) {
                (*self)->addProcess(step.process);
            } else if (ObjectID id = (*self)->processID(step.pid)) {
                (*self)->removeProcess(id);
            }
        });
    }
}

ObjectID SimulatedAudioServer::processID(int32_t pid) const {
    std::lock_guard lock(w_->mutex);
    const auto& same = w_->processesWithPID(pid);
    return same.empty() ? 0 : same.front();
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
    // No direct notification here: publishDerived() sees the changed running state and posts it,
    // along with the device lists that depend on it.
    p->spec.runningOutput = running;
    w_->publishDerived();
}

void SimulatedAudioServer::setProcessInput(ObjectID id, bool running, const std::string& deviceUID) {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr) return;
    bool changed = p->spec.runningInput != running;
    p->spec.runningInput = running;
    // Closing the microphone keeps the last device, and opening it replaces the device each time,
    // so an empty UID returns the process to the default input.
    if (running) p->spec.inputDevice = deviceUID;
    // Notified here because the derived state does not hold runningInput. publishDerived() still
    // runs when the flag is unchanged, since the device may be a different one.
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

void SimulatedAudioServer::moveInDesktopMixer(ObjectID id, const std::string& outputUID) {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr) return;
    // Records the move and announces it; the process's own outputDevices are not touched, so its
    // sound is not rerouted by this call.
    p->desktopMove = outputUID;
    w_->notify(id, kProcessDesktopMove);
}

void SimulatedAudioServer::setFileProblem(const std::string& problem) {
    std::lock_guard lock(w_->mutex);
    if (w_->fileProblem == problem) return;
    w_->fileProblem = problem;
    w_->notify(kSystemObjectID, kServerFileProblem);
}

void SimulatedAudioServer::postNotice(const std::string& text) {
    std::lock_guard lock(w_->mutex);
    w_->notices.push_back(text);
    w_->notify(kSystemObjectID, kServerNotice);
}

void SimulatedAudioServer::setProcessSource(ObjectID id, const SourceSpec& source) {
    std::lock_guard lock(w_->mutex);
    SimProcess* p = w_->process(id);
    if (p == nullptr) return;
    // Both are replaced: processSpec() reports the spec, while the renderer is a new one that
    // keeps nothing of the old one's state.
    p->spec.source = source;
    w_->sources[id] = SourceRenderer(source);
}

ObjectID SimulatedAudioServer::ownProcessID() const {
    std::lock_guard lock(w_->mutex);
    return w_->ownProcess;
}

std::string SimulatedAudioServer::applicationName(int32_t pid) {
    std::lock_guard lock(w_->mutex);
    // Several process objects can share a pid, and the oldest with a name answers. The lookup
    // needs no null test because the pid index and the process map are changed together.
    for (ObjectID id : w_->processesWithPID(pid)) {
        const SimProcess* p = w_->process(id);
        if (!p->spec.appName.empty()) return p->spec.appName;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------
// Faults

uint64_t SimulatedAudioServer::addFault(const PropertyFault& fault) {
    std::lock_guard lock(w_->mutex);
    // Property faults and call faults draw their ids from one counter, so removeFault() can take
    // an id without knowing which list it belongs to.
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

// There is no repeat to choose, because takeFault() does not use up this kind.
uint64_t SimulatedAudioServer::hideProperty(ObjectID object, const PropertyAddress& address) {
    PropertyFault f;
    f.kind = PropertyFault::Kind::hide;
    f.object = object;
    f.address = address;
    return addFault(f);
}

uint64_t SimulatedAudioServer::refuseDefaultOutput(Status status, Repeat repeat) {
    // Writes fail in any scope and element, while reads of the default output go on working.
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
    // kAnyObject also covers calls that name no device.
    return failCall(call, kAnyObject, status, repeat);
}

uint64_t SimulatedAudioServer::failCall(ServerCall call, ObjectID device, Status status, Repeat repeat) {
    std::lock_guard lock(w_->mutex);
    uint64_t id = w_->nextFaultID++;
    w_->callFaults.push_back({id, call, status, repeat, device});
    return id;
}

std::vector<ObjectID> SimulatedAudioServer::World::listedProcesses() const {
    std::vector<ObjectID> list;
    for (ObjectID id : processOrder)
        if (isListed(id)) list.push_back(id);
    return list;
}

bool SimulatedAudioServer::World::isListed(ObjectID process) const {
    // Other processes are listed at once. The own process needs a delay to be set and the clock to
    // have reached ownListedFrom, so it can become listed merely by time passing.
    return process != ownProcess || (ownProcessDelay && hostSeconds(hostNow()) >= ownListedFrom);
}

void SimulatedAudioServer::setOwnProcessDelay(std::optional<double> seconds) {
    std::lock_guard lock(w_->mutex);
    // Setting none hides the own process immediately. A different number does not move an
    // ownListedFrom that is already set.
    w_->ownProcessDelay = seconds;
}

void SimulatedAudioServer::removeFault(uint64_t id) {
    std::lock_guard lock(w_->mutex);
    // At most one entry goes, as ids are unique across both lists. An unknown id, or one whose
    // fault was already used up, changes nothing.
    std::erase_if(w_->faults, [id](const StoredFault& f) { return f.id == id; });
    std::erase_if(w_->callFaults, [id](const CallFault& f) { return f.id == id; });
}

void SimulatedAudioServer::clearFaults() {
    std::lock_guard lock(w_->mutex);
    // The id counter is not reset, so an id kept from before cannot remove a fault added later.
    w_->faults.clear();
    w_->callFaults.clear();
}

}  // namespace quill::hal
