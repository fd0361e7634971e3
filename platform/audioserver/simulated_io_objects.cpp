// The simulated server's audio objects: process taps, private aggregate devices, IO callbacks and
// the program's own sounds.
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/audioserver/simulated_world.h"

#include <algorithm>
#include <unistd.h>

namespace quill::hal {

// ---------------------------------------------------------------------------------------------------
// Taps

Status SimulatedAudioServer::createProcessTap(const TapDescription& description, ObjectID* outTap) {
    // A null result pointer is refused before anything else because the slot is cleared next. From
    // then on a failed call leaves 0 in it, so the caller can't mistake an old ID for a new tap.
    if (outTap == nullptr) return kParamError;
    std::lock_guard lock(w_->mutex);
    *outTap = 0;
    if (auto s = w_->takeCallFault(ServerCall::createProcessTap)) return *s;
    // A refused permission wins over a bad description: even an empty process list gets tapRefusal
    // here, not kIllegalOperationError.
    if (w_->tapPermission == TapPermission::refused) return w_->tapRefusal;
    if (description.processes.empty()) return kIllegalOperationError;
    // One unknown process rejects the whole request. This runs before an ID is allocated or a
    // notification sent, so a rejected description adds no tap.
    for (ObjectID p : description.processes) {
        if (w_->process(p) == nullptr) return kBadObjectError;
    }
    auto t = std::make_unique<SimTap>();
    t->id = w_->allocateID();
    t->streamID = 0;
    t->description = description;
    *outTap = t->id;
    // The ID is copied out first because t is empty after this move. The notification and
    // publishDerived come after the insert, when the tap is already in the world.
    w_->insertTap(std::move(t));
    w_->notify(kSystemObjectID, kTapList);
    w_->publishDerived();
    return kNoError;
}

Status SimulatedAudioServer::destroyProcessTap(ObjectID id) {
    std::lock_guard lock(w_->mutex);
    if (auto s = w_->takeCallFault(ServerCall::destroyProcessTap)) return *s;
    if (w_->tap(id) == nullptr) return kBadObjectError;
    w_->eraseTap(id);
    w_->notify(kSystemObjectID, kTapList);
    w_->publishDerived();
    return kNoError;
}

std::vector<TapInfo> SimulatedAudioServer::taps() const {
    std::lock_guard lock(w_->mutex);
    std::vector<TapInfo> out;
    // The result follows tapOrder, and the lookup is dereferenced unchecked, so an ID may stay in
    // tapOrder only as long as its tap exists.
    for (ObjectID id : w_->tapOrder) out.push_back({id, w_->tap(id)->description});
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Aggregate devices

Status SimulatedAudioServer::createAggregateDevice(const nlohmann::json& description, ObjectID* outDevice) {
    if (outDevice == nullptr) return kParamError;
    std::lock_guard lock(w_->mutex);
    *outDevice = 0;
    if (auto s = w_->takeCallFault(ServerCall::createAggregateDevice)) return *s;
    // Treats a missing key and a value that isn't a string alike, as absent. For JSON that is not
    // an object find returns end(), so this can be called before the is_object test below.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = description.find(key);
        if (it == description.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto uid = text("uid");
    if (!description.is_object() || !uid || uid->empty() || w_->deviceByUID(*uid) != nullptr) return kIllegalOperationError;
    std::vector<std::string> subdevices;
    if (auto it = description.find("subdevices"); it != description.end() && it->is_array()) {
        for (const auto& s : *it) {
            // Entries without a string uid are skipped, not refused, so they don't count towards
            // the limit of one subdevice below.
            if (s.is_object() && s.contains("uid") && s["uid"].is_string()) subdevices.push_back(s["uid"].get<std::string>());
        }
    }
    // An explicit master wins over the subdevice list. With one subdevice whose uid is "A" and no
    // master key, masterUID becomes "A".
    std::string masterUID = text("master").value_or(subdevices.empty() ? std::string() : subdevices.front());
    SimDevice* master = w_->deviceByUID(masterUID);
    // An aggregate can't be built on another aggregate, and two usable subdevice entries fail even
    // when the master itself exists.
    if (master == nullptr || master->aggregate || subdevices.size() > 1) return kBadDeviceError;
    auto d = std::make_unique<SimDevice>();
    d->id = w_->allocateID();
    d->aggregate = true;
    d->description = description;
    d->master = master->id;
    d->spec.uid = *uid;
    d->spec.name = text("name").value_or(*uid);
    d->spec.transport = kTransportAggregate;
    // The aggregate gets its own copy of the master's buffer size, which a later kBufferFrameSize
    // write to the aggregate replaces in its own spec.
    d->spec.bufferFrames = master->bufferFrames();
    d->spec.bufferFrameRange = master->spec.bufferFrameRange;
    d->spec.sampleRate = master->rate();
    d->spec.canBeDefault = false;
    d->spec.canBeDefaultSystem = false;
    if (auto it = description.find("taps"); it != description.end() && it->is_array()) {
        for (const auto& t : *it) {
            // Tap UIDs keep the order given and are not checked against the existing taps here, so
            // an unknown UID doesn't make this call fail.
            if (t.is_object() && t.contains("uid") && t["uid"].is_string()) d->tapUIDs.push_back(t["uid"].get<std::string>());
        }
    }
    // One stream spec per tap UID, at the same index: three UIDs give three equal specs.
    std::vector<StreamSpec> tapStreams(d->tapUIDs.size(), StreamSpec{2, 0});
    w_->makeStreams(*d, tapStreams, true);
    // Ownership passes to the world here and d is empty afterwards, so the remaining steps use the
    // returned reference. The thread is started last, once the timeline and buffers it works with
    // have been set up.
    SimDevice& ref = w_->insertDevice(std::move(d));
    w_->resetTimeline(ref);
    w_->prepareBuffers(ref);
    w_->startThread(ref);
    *outDevice = ref.id;
    w_->notify(kSystemObjectID, kDevices);
    w_->publishDerived();
    return kNoError;
}

// Takes the lock twice: first to unhook the device and collect its threads, then, after the joins,
// to release what was retired. Between the two the device is already gone for other callers.
Status SimulatedAudioServer::destroyAggregateDevice(ObjectID id) {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(w_->mutex);
        if (auto s = w_->takeCallFault(ServerCall::destroyAggregateDevice)) return *s;
        SimDevice* d = w_->device(id);
        if (d == nullptr) return kBadObjectError;
        if (!d->aggregate) return kBadDeviceError;
        w_->stopThreads(threads, *d);
        w_->eraseDevice(id);
        w_->notify(kSystemObjectID, kDevices);
        // Sent under the old ID although the device has just been erased, so the notification
        // names the object that died and not just the changed device list.
        w_->notify(id, kDeviceIsAlive);
        w_->publishDerived();
    }
    // Joined with the mutex released: a thread that needed the mutex to finish would otherwise
    // never end and this call would hang. releaseRetired comes after the joins, when these threads
    // can no longer be using retired objects.
    for (auto& t : threads) t.join();
    std::lock_guard lock(w_->mutex);
    w_->releaseRetired();
    return kNoError;
}

std::optional<nlohmann::json> SimulatedAudioServer::aggregateDescription(ObjectID id) const {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(id);
    if (d == nullptr || !d->aggregate) return std::nullopt;
    // Gives back the JSON as passed to createAggregateDevice, including entries that were skipped
    // there.
    return d->description;
}

// ---------------------------------------------------------------------------------------------------
// IO callbacks

Status SimulatedAudioServer::createIOProcIDWithBlock(IOProcID* outID, ObjectID device, dispatch::Queue* queue,
                                                     IOBlock block) {
    (void)queue;  // blocks always run on the device's IO thread
    if (outID == nullptr || !block) return kParamError;
    std::lock_guard lock(w_->mutex);
    *outID = 0;
    if (auto s = w_->takeCallFault(ServerCall::createIOProc, device)) return *s;
    SimDevice* d = w_->device(device);
    if (d == nullptr) return kBadDeviceError;
    auto proc = std::make_unique<SimIOProc>();
    // The counter belongs to the world, not the device, so two devices don't hand out the same
    // callback ID.
    proc->id = w_->nextProcID++;
    proc->block = std::move(block);
    // One flag per stream, with 1 meaning in use, so a new callback starts with its streams
    // switched on. Two inputs and one output give inputOn {1, 1} and outputOn {1}; kIOStreamUsage
    // reads and writes these lists.
    proc->inputOn.assign(w_->streamsOf(*d, true).size(), 1);
    proc->outputOn.assign(w_->streamsOf(*d, false).size(), 1);
    *outID = proc->id;
    d->procs.push_back(std::move(proc));
    return kNoError;
}

namespace {
// Accepts a null device so that callers can pass a lookup result straight in. The pointer stays
// good until the callback is erased, so use it only while holding the mutex.
SimIOProc* findProc(SimDevice* d, IOProcID id) {
    if (d == nullptr) return nullptr;
    for (auto& p : d->procs) {
        if (p->id == id) return p.get();
    }
    return nullptr;
}
}  // namespace

Status SimulatedAudioServer::destroyIOProcID(ObjectID device, IOProcID id) {
    std::unique_ptr<SimIOProc> gone;  // released after the lock: its block may own engine state
    {
        std::lock_guard lock(w_->mutex);
        if (auto s = w_->takeCallFault(ServerCall::destroyIOProc, device)) return *s;
        SimDevice* d = w_->device(device);
        if (d == nullptr) return kBadDeviceError;
        auto it = std::find_if(d->procs.begin(), d->procs.end(), [id](const auto& p) { return p->id == id; });
        if (it == d->procs.end()) return kBadObjectError;
        // The callback is moved out before the erase, which then destroys just an empty pointer.
        // It need not have been stopped first, hence the publishDerived call that follows.
        gone = std::move(*it);
        d->procs.erase(it);
        w_->publishDerived();
    }
    return kNoError;
}

Status SimulatedAudioServer::deviceStart(ObjectID device, IOProcID id) {
    std::lock_guard lock(w_->mutex);
    if (auto s = w_->takeCallFault(ServerCall::deviceStart, device)) return *s;
    SimDevice* d = w_->device(device);
    if (d == nullptr) return kBadDeviceError;
    // An aggregate whose master has disappeared can't be started, though it can still be looked up
    // and destroyed.
    if (d->aggregate && w_->masterOf(*d) == nullptr) return kNotRunningError;
    SimIOProc* p = findProc(d, id);
    if (p == nullptr) return kBadObjectError;
    // Starts are not counted: a second start succeeds without changing anything or resetting the
    // overload countdown, and one stop undoes them both.
    if (!p->started) {
        p->started = true;
        if (d->overloadEvery > 0) d->overloadCountdown = d->overloadEvery;
        w_->publishDerived();
    }
    return kNoError;
}

Status SimulatedAudioServer::deviceStop(ObjectID device, IOProcID id) {
    std::lock_guard lock(w_->mutex);
    if (auto s = w_->takeCallFault(ServerCall::deviceStop, device)) return *s;
    SimIOProc* p = findProc(w_->device(device), id);
    // findProc returns null both for an unknown device and for an unknown callback, so the device
    // is looked up again to choose the right error.
    if (p == nullptr) return w_->device(device) == nullptr ? kBadDeviceError : kBadObjectError;
    if (p->started) {
        p->started = false;
        w_->publishDerived();
    }
    return kNoError;
}

size_t SimulatedAudioServer::ioProcCount(ObjectID device) const {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(device);
    // An unknown device gives 0, the same as a device without callbacks.
    return d == nullptr ? 0 : d->procs.size();
}

uint64_t SimulatedAudioServer::cyclesRun(ObjectID device) const {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(device);
    return d == nullptr ? 0 : d->cycles;
}

// ---------------------------------------------------------------------------------------------------
// The program's own sounds

Status SimulatedAudioServer::playSound(const std::vector<uint8_t>& wavData, const std::string& deviceUID,
                                       SoundID* outSound, float volume) {
    if (outSound == nullptr) return kParamError;
    std::lock_guard lock(w_->mutex);
    *outSound = 0;
    if (auto s = w_->takeCallFault(ServerCall::playSound)) return *s;
    SimDevice* d = w_->deviceByUID(deviceUID);
    // Sounds need a real device with outputs; an aggregate is refused even if it has some.
    if (d == nullptr || d->aggregate || !d->hasOutputs()) return kBadDeviceError;
    SourceSpec source;
    source.kind = SourceSpec::Kind::wav;
    source.data = wavData;
    source.loop = false;
    source.volume = volume;
    source.startHostSeconds = w_->hostSeconds(w_->hostNow());
    // The data is tried out before the current sound is touched, so bytes without audio return
    // kParamError and leave a sound that is already playing alone.
    SourceRenderer renderer(source);
    if (!renderer.hasAudio()) return kParamError;
    // The program's own process object is created by the first sound and reused by later ones.
    // With a start at 12.0 s and a delay of 0.5 s, ownListedFrom becomes 12.5; no delay means the
    // start time itself.
    SimProcess* own = w_->process(w_->ownProcess);
    if (own == nullptr) {
        auto p = std::make_unique<SimProcess>();
        p->id = w_->allocateID();
        p->own = true;
        p->spec.pid = int32_t(::getpid());
        p->spec.bundleID = "com.quillotone.app";
        p->spec.appName = "Quillotone";
        w_->ownProcess = p->id;
        w_->ownListedFrom = source.startHostSeconds + w_->ownProcessDelay.value_or(0);
        own = &w_->insertProcess(std::move(p));
        w_->notify(kSystemObjectID, kProcessObjectList);
    }
    own->spec.runningOutput = true;
    own->spec.outputDevices = {deviceUID};
    own->spec.source = source;
    // Swapping with a temporary frees the memory, where clear() could keep the capacity.
    std::vector<uint8_t>().swap(own->spec.source.data);  // the renderer holds the sound; the description keeps none of it
    // A start at 10.0 s and a length of 1.5 s give an end at 11.5 s. A renderer that reports no
    // length ends at its start time.
    own->soundEnd = source.startHostSeconds + renderer.length().value_or(0);
    // There is one renderer per process, so a new sound replaces the previous one. The new ID
    // makes the old one stale: stopSound refuses it and isSoundPlaying returns false for it.
    w_->sources[own->id] = std::move(renderer);
    *outSound = w_->nextSoundID++;
    w_->currentSound = *outSound;
    w_->publishDerived();
    return kNoError;
}

Status SimulatedAudioServer::stopSound(SoundID sound) {
    std::lock_guard lock(w_->mutex);
    SimProcess* own = w_->process(w_->ownProcess);
    if (sound == 0 || sound != w_->currentSound || own == nullptr) return kBadObjectError;
    // The earlier time wins, so a late stop can't prolong a sound. With an end at 11.5 s, stopping
    // at 10.7 gives 10.7 and stopping at 12.0 leaves 11.5. The ID stays current, so stopping twice
    // succeeds.
    own->soundEnd = std::min(own->soundEnd, w_->hostSeconds(w_->hostNow()));
    w_->publishDerived();
    return kNoError;
}

bool SimulatedAudioServer::isSoundPlaying(SoundID sound) {
    std::lock_guard lock(w_->mutex);
    SimProcess* own = w_->process(w_->ownProcess);
    return sound != 0 && sound == w_->currentSound && own != nullptr && w_->runningOutput(*own);
}

}  // namespace quill::hal
