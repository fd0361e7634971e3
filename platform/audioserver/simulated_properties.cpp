// The simulated server's properties: reads, writes and listeners.
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/audioserver/property_value.h"
#include "platform/audioserver/simulated_world.h"

#include <algorithm>
#include <cmath>

namespace quill::hal {

namespace {

using Value = PropertyValue;

// Converts a linear volume to decibels with a floor of -96: 1.0 gives 0 dB, 0.1 gives -20 dB. Zero
// and below are caught first because the logarithm has no finite value there.
float decibelsFor(float scalar) {
    if (scalar <= 0) return -96.0f;
    return std::max(-96.0f, 20.0f * std::log10(scalar));
}

// The inverse of decibelsFor, with -96 and below mapped to exactly 0 so that silence survives a
// round trip. -20 dB gives 0.1, and +6 dB would give about 2 but is clamped to 1.
float scalarFor(float decibels) {
    if (decibels <= -96.0f) return 0;
    return std::clamp(std::pow(10.0f, decibels / 20.0f), 0.0f, 1.0f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Property reads

namespace {

using World = SimulatedAudioServer::World;

// Looks at the selector alone; scope and element make no difference for the system object. The
// qualifier matters just for the PID translation.
Status readSystem(const World& w, const PropertyAddress& a, uint32_t qualifierSize, const void* qualifier, Value& out) {
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassSystem); return kNoError;
        case kDevices: out = Value::list(w.deviceOrder); return kNoError;
        case kDefaultOutputDevice: out = Value::of(w.defaultOutput); return kNoError;
        case kDefaultSystemOutputDevice: out = Value::of(w.defaultSystemOutput); return kNoError;
        case kDefaultInputDevice: out = Value::of(w.defaultInput); return kNoError;
        case kProcessObjectList: out = Value::list(w.listedProcesses()); return kNoError;
        case kTapList: out = Value::list(w.tapOrder); return kNoError;
        case kServerFileProblem: out = Value::string(w.fileProblem); return kNoError;
        // Shows the oldest notice without removing it, and an empty string when there is none. A
        // write to the same property drops it and brings up the next.
        case kServerNotice: out = Value::string(w.notices.empty() ? std::string() : w.notices.front()); return kNoError;
        case kTranslatePIDToProcessObject: {
            int32_t pid = 0;
            if (!readPropertyArgument(qualifierSize, qualifier, pid)) return kBadPropertySizeError;
            ObjectID found = 0;
            // Several process objects can share a PID, and the first listed one wins. If none is
            // listed the answer is object 0 with kNoError, so callers must test the ID and not
            // just the status.
            for (ObjectID id : w.processesWithPID(pid)) {
                if (w.isListed(id)) {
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

// Builds a header followed by one 32-bit flag per stream of the scope. The callback is named by
// the ID at the start of the caller's input buffer, so a real read needs that buffer filled in
// beforehand.
Status readStreamUsage(const World& w, const SimDevice& d, const PropertyAddress& a, uint32_t inSize, const void* in,
                       Value& out) {
    if (a.scope != kScopeInput && a.scope != kScopeOutput) return kUnknownPropertyError;
    bool input = a.scope == kScopeInput;
    auto streams = w.streamsOf(d, input);
    uint32_t n = uint32_t(streams.size());
    // Sized and zeroed before the input is looked at, so that a size query gets the full length
    // without naming a callback. Two streams need the header plus 8 bytes.
    out.bytes.assign(kStreamUsageHeaderBytes + 4 * size_t(n), 0);
    if (in == nullptr) return kNoError;  // a size query
    IOProcID procID = 0;
    if (!readPropertyArgument(inSize, in, procID)) return kBadPropertySizeError;
    const SimIOProc* proc = nullptr;
    for (const auto& p : d.procs) {
        if (p->id == procID) proc = p.get();
    }
    // An ID that belongs to another device ends up here too, since just this device's callbacks
    // were searched.
    if (proc == nullptr) return kBadObjectError;
    std::memcpy(out.bytes.data(), &procID, 8);
    std::memcpy(out.bytes.data() + 8, &n, 4);
    const auto& on = input ? proc->inputOn : proc->outputOn;
    for (uint32_t i = 0; i < n; ++i) {
        // A stream beyond the end of the stored list counts as in use, which matches the default
        // set when the callback was created.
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
    // Rates, latencies, safety offsets and the buffer range are taken from the master when there
    // is one, because an aggregate runs on its master's clock. Without a master the device answers
    // for itself.
    const SimDevice& clockDevice = m != nullptr ? *m : d;
    switch (a.selector) {
        case kObjectClass: out = Value::of(d.aggregate ? kClassAggregateDevice : kClassDevice); return kNoError;
        case kDeviceUID: out = Value::string(d.spec.uid); return kNoError;
        case kObjectName: out = Value::string(d.spec.name); return kNoError;
        case kTransportType: out = Value::of(d.spec.transport); return kNoError;
        // A constant is enough here: a destroyed device is no longer found by its ID, so a read of
        // it doesn't get this far.
        case kDeviceIsAlive: out = Value::of(uint32_t(1)); return kNoError;
        // Needs an input or output scope, as the layout lists the channel count of each stream in
        // one direction. Two stereo streams encode {2, 2}.
        case kStreamConfiguration: {
            if (!scoped) return kUnknownPropertyError;
            std::vector<uint32_t> channels;
            for (const SimStream* s : w.streamsOf(d, input)) channels.push_back(s->spec.channels);
            out.bytes = encodeStreamConfiguration(channels);
            return kNoError;
        }
        // A scope that is neither input nor output lists both directions, outputs first and then
        // inputs.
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
        // The size is the device's own, while the range below comes from the clock device, which
        // is also the range writeDevice checks against.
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
        // Aggregates answer 0 whatever their streams. For the input scope having inputs is enough;
        // otherwise the device needs outputs and the flag that goes with the selector.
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
            // The volume map decides which elements have controls, for mute as well. An element
            // that isn't in it reads as an unknown property, so hasProperty reports no control
            // there.
            auto v = d.volume.find(a.element);
            if (v == d.volume.end()) return kUnknownPropertyError;
            if (a.selector == kVolumeScalar) out = Value::of(v->second);
            if (a.selector == kVolumeDecibels) out = Value::of(decibelsFor(v->second));
            // at() throws for a missing key, so an element added to volume must get an entry in
            // mute too.
            if (a.selector == kMute) out = Value::of(uint32_t(d.mute.at(a.element) ? 1 : 0));
            return kNoError;
        }
        case kIOStreamUsage: return readStreamUsage(w, d, a, inSize, in, out);
        // Reads as 0 whatever has happened, so the value can't be used to count overloads.
        case kProcessorOverload: out = Value::of(uint32_t(0)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

// The caller must have found the ID in streamOwner, since at() throws otherwise. The owner is
// dereferenced unchecked, so a device's entries must leave streamOwner together with the device.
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
        // The physical format has the hardware's own sample layout, except on an aggregate, which
        // reports 32-bit float. The virtual format below is 32-bit float for both, at the same
        // rate and channel count.
        case kPhysicalFormat:
            out = Value::of(d->aggregate ? describeLinearPCM(rate, s->spec.channels, 32, true)
                                         : describeLinearPCM(rate, s->spec.channels, d->spec.bitsPerChannel, d->spec.isFloat));
            return kNoError;
        case kVirtualFormat: out = Value::of(describeLinearPCM(rate, s->spec.channels, 32, true)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

Status readProcess(const World& w, const SimProcess& p, const PropertyAddress& a, Value& out) {
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassProcess); return kNoError;
        case kProcessPID: out = Value::of(p.spec.pid); return kNoError;
        case kProcessBundleID: out = Value::string(p.spec.bundleID); return kNoError;
        case kProcessDesktopMove: out = Value::string(p.desktopMove); return kNoError;
        case kProcessIsRunningOutput: out = Value::of(uint32_t(w.runningOutput(p) ? 1 : 0)); return kNoError;
        case kProcessIsRunningInput: out = Value::of(uint32_t(p.spec.runningInput ? 1 : 0)); return kNoError;
        // Outputs come first, then the recording device. A scope that is neither input nor output
        // gets both parts.
        case kProcessDevices: {
            std::vector<ObjectID> ids;
            if (a.scope != kScopeInput) ids = w.openOutputDevices(p);
            // The recording device counts just while the process is running input, and is left out
            // when recordDevice finds none.
            if (a.scope != kScopeOutput && p.spec.runningInput) {
                if (ObjectID in = w.recordDevice(p)) ids.push_back(in);
            }
            out = Value::list(ids);
            return kNoError;
        }
        default: return kUnknownPropertyError;
    }
}

// The first tapped process that renders to a device decides the rate, then the default output,
// then 48000. If the first process is silent and the second plays on a 44100 Hz device, the result
// is 44100 even with a 48000 Hz default output.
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
        // A tap reports two channels of 32-bit float whatever its processes play; the rate alone
        // varies, and it is worked out anew on each read.
        case kTapFormat: out = Value::of(describeLinearPCM(tapRate(w, t), 2, 32, true)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

// The one entry point for reads, shared by hasProperty, getPropertyDataSize and getPropertyData,
// so the three agree on what exists. Input data goes to devices alone, where kIOStreamUsage needs
// it; the qualifier goes to the system object alone.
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

// Does a complete read and throws the value away, so a property exists exactly when reading it
// would work. A hide or fail fault makes it look absent.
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
    // Just hide and fail are asked for here; the kinds that alter a value are left to
    // getPropertyData.
    if (auto f = w_->takeFault(object, address, PropertyCall::size, {PropertyFault::Kind::hide, PropertyFault::Kind::fail}))
        return f->kind == PropertyFault::Kind::hide ? kUnknownPropertyError : f->status;
    Value v;
    // Passing no input makes kIOStreamUsage answer with its full size. The qualifier is passed on,
    // because the PID translation fails without one even when just the size is wanted.
    Status s = read(*w_, object, address, qualifierSize, qualifier, 0, nullptr, v);
    if (s != kNoError) return s;
    *outSize = v.size();
    return kNoError;
}

Status SimulatedAudioServer::getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                             const void* qualifier, uint32_t* ioSize, void* data) {
    if (ioSize == nullptr || data == nullptr) return kParamError;
    std::lock_guard lock(w_->mutex);
    // All four kinds are handled in this call: hide and fail return at once, while nullString and
    // shrink let the read go ahead and change how the value is copied out.
    auto fault = w_->takeFault(object, address, PropertyCall::get,
                               {PropertyFault::Kind::hide, PropertyFault::Kind::fail, PropertyFault::Kind::nullString,
                                PropertyFault::Kind::shrink});
    if (fault && fault->kind == PropertyFault::Kind::hide) return kUnknownPropertyError;
    if (fault && fault->kind == PropertyFault::Kind::fail) return fault->status;
    Value v;
    // The caller's buffer serves as input and output: kIOStreamUsage takes the callback ID from
    // it. The answer is built in v first, so the input has been read before the copy below
    // overwrites it.
    Status s = read(*w_, object, address, qualifierSize, qualifier, *ioSize, data, v);
    if (s != kNoError) return s;
    // Other faults, or none, withhold 0 bytes. A shrink fault with shrinkBytes 4 asks
    // copyPropertyValue to hold back 4.
    size_t withheld = fault && fault->kind == PropertyFault::Kind::shrink ? fault->shrinkBytes : 0;
    return copyPropertyValue(v, address, ioSize, data, withheld,
                             fault && fault->kind == PropertyFault::Kind::nullString);
}

// ---------------------------------------------------------------------------------------------------
// Property writes

namespace {

// slot is the world's own field for this default, passed by reference so that one function serves
// the three selectors. The checks come first, so a refused device leaves the old default in place.
Status writeDefault(World& w, ObjectID& slot, FourCharCode selector, uint32_t size, const void* data, bool output) {
    ObjectID id = 0;
    if (!readPropertyArgument(size, data, id)) return kBadPropertySizeError;
    const SimDevice* d = w.device(id);
    if (d == nullptr) return kBadObjectError;
    if (d->aggregate || (output ? !(d->hasOutputs() && d->spec.canBeDefault) : !d->hasInputs()))
        return kIllegalOperationError;
    w.setDefaultDevice(slot, id, selector);
    return kNoError;
}

// Takes the same layout that readStreamUsage produces: callback ID, stream count, then the flags
// after the header.
Status writeStreamUsage(World& w, SimDevice& d, const PropertyAddress& a, uint32_t size, const void* data) {
    if (a.scope != kScopeInput && a.scope != kScopeOutput) return kUnknownPropertyError;
    if (data == nullptr || size < kStreamUsageHeaderBytes) return kBadPropertySizeError;
    IOProcID procID = 0;
    uint32_t n = 0;
    std::memcpy(&procID, data, 8);
    std::memcpy(&n, static_cast<const uint8_t*>(data) + 8, 4);
    // The count comes from the caller, so the buffer must be shown to hold that many flags before
    // they are read. The product is formed in size_t because a 32-bit one could wrap: a count of
    // 0x40000000 times 4 would become 0.
    if (size < kStreamUsageHeaderBytes + 4 * size_t(n)) return kBadPropertySizeError;
    for (auto& p : d.procs) {
        if (p->id != procID) continue;
        auto& on = a.scope == kScopeInput ? p->inputOn : p->outputOn;
        size_t streams = w.streamsOf(d, a.scope == kScopeInput).size();
        // The list is first reset to one enabled flag per stream, then overwritten as far as the
        // data goes. With three streams, a single flag of 0 gives {0, 1, 1}; with five flags the
        // last two are ignored.
        on.assign(streams, 1);
        for (uint32_t i = 0; i < n && i < streams; ++i) {
            // Copies four raw bytes into the list, so the elements of inputOn and outputOn must
            // stay 32 bits wide. memcpy also copes with a buffer that isn't aligned.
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
            if (!readPropertyArgument(size, data, rate)) return kBadPropertySizeError;
            // An aggregate's rate is its master's, so it can't be set here; the write has to go to
            // the master device.
            if (d.aggregate) return kIllegalOperationError;
            // Half a hertz of slack on both ends absorbs rounding. A range of exactly 44100
            // accepts 44099.6 but refuses 44099.
            bool offered = std::any_of(d.spec.sampleRates.begin(), d.spec.sampleRates.end(), [rate](const ValueRange& r) {
                return rate >= r.minimum - 0.5 && rate <= r.maximum + 0.5;
            });
            if (!offered) return kUnsupportedFormatError;
            // Tested after the range, so in call mode an unsupported rate still gets
            // kUnsupportedFormatError and an offered one is refused with kIllegalOperationError.
            if (d.callMode) return kIllegalOperationError;
            d.normalRate = rate;
            w.applyRate(d, rate);
            return kNoError;
        }
        case kBufferFrameSize: {
            uint32_t frames = 0;
            if (!readPropertyArgument(size, data, frames)) return kBadPropertySizeError;
            const SimDevice* m = w.masterOf(d);
            // Uses the master's range where there is one, as the read does. If that is 64 to 4096,
            // a request for 32 is refused and not rounded up.
            ValueRange range = (m != nullptr ? *m : d).spec.bufferFrameRange;
            if (frames < range.minimum || frames > range.maximum) return kIllegalOperationError;
            // Writing the current size succeeds without rebuilding buffers or waking listeners.
            // Otherwise the new size is stored before prepareBuffers runs and the notification
            // goes out last.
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
            // This test also protects the maps: operator[] below would otherwise create a control
            // for an element the device doesn't have.
            if (a.scope != kScopeOutput || !d.volume.count(a.element)) return kUnknownPropertyError;
            if (a.selector == kMute) {
                uint32_t m = 0;
                if (!readPropertyArgument(size, data, m)) return kBadPropertySizeError;
                // Listeners hear of real changes alone. A nonzero value counts as muted, so
                // writing 2 to a muted element does nothing.
                if (d.mute[a.element] != (m != 0)) {
                    d.mute[a.element] = m != 0;
                    w.notify(d.id, kMute, kScopeOutput, a.element);
                }
                return kNoError;
            }
            float v = 0;
            if (!readPropertyArgument(size, data, v)) return kBadPropertySizeError;
            // Both selectors end up as one stored linear value from 0 to 1. A scalar of 1.7 is
            // stored as 1.0, and -20 dB as 0.1.
            float scalar = a.selector == kVolumeScalar ? std::clamp(v, 0.0f, 1.0f) : scalarFor(v);
            if (d.volume[a.element] != scalar) {
                d.volume[a.element] = scalar;
                // Both views of the stored value are announced, whichever one was written, because
                // a listener may be registered for either.
                w.notify(d.id, kVolumeScalar, kScopeOutput, a.element);
                w.notify(d.id, kVolumeDecibels, kScopeOutput, a.element);
            }
            return kNoError;
        }
        case kIOStreamUsage: return writeStreamUsage(w, d, a, size, data);
        // A trial read picks the error: a property that can be read but not written gives
        // kIllegalOperationError, while an unknown one keeps the error of the read.
        default: {
            Value v;
            Status s = readDevice(w, d, a, 0, nullptr, v);
            return s == kNoError ? kIllegalOperationError : s;
        }
    }
}

}  // namespace

// Faults come first, then the system object, devices and the one writable process property. What
// is left, such as streams and taps, is read-only and reaches the trial read at the end.
Status SimulatedAudioServer::setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                             const void* qualifier, uint32_t size, const void* data) {
    (void)qualifierSize;
    (void)qualifier;
    std::lock_guard lock(w_->mutex);
    auto fault = w_->takeFault(object, address, PropertyCall::set,
                               {PropertyFault::Kind::hide, PropertyFault::Kind::fail, PropertyFault::Kind::ignoreWrite});
    if (fault && fault->kind == PropertyFault::Kind::hide) return kUnknownPropertyError;
    if (fault && fault->kind == PropertyFault::Kind::fail) return fault->status;
    // Reports success although nothing was stored and no listener was told, so a caller notices
    // just by reading the value back.
    if (fault && fault->kind == PropertyFault::Kind::ignoreWrite) return kNoError;
    if (object == kSystemObjectID) {
        switch (address.selector) {
            case kDefaultOutputDevice:
                return writeDefault(*w_, w_->defaultOutput, kDefaultOutputDevice, size, data, true);
            case kDefaultSystemOutputDevice:
                return writeDefault(*w_, w_->defaultSystemOutput, kDefaultSystemOutputDevice, size, data, true);
            case kDefaultInputDevice:
                return writeDefault(*w_, w_->defaultInput, kDefaultInputDevice, size, data, false);
            // A write means the front notice has been dealt with; the data passed is ignored.
            // Writing with no notices left succeeds too.
            case kServerNotice:
                if (!w_->notices.empty()) w_->notices.erase(w_->notices.begin());
                return kNoError;
            default: {
                Value v;
                Status s = readSystem(*w_, address, 0, nullptr, v);
                return s == kNoError ? kIllegalOperationError : s;
            }
        }
    }
    if (SimDevice* d = w_->device(object)) return writeDevice(*w_, *d, address, size, data);
    // A write clears the pending text whatever data is passed, so the value can't be set to
    // something else from here.
    if (SimProcess* p = w_->process(object); p != nullptr && address.selector == kProcessDesktopMove) {
        p->desktopMove.clear();
        return kNoError;
    }
    Value v;
    Status s = read(*w_, object, address, 0, nullptr, 0, nullptr, v);
    return s == kNoError ? kIllegalOperationError : s;
}

// ---------------------------------------------------------------------------------------------------
// Listeners

Status SimulatedAudioServer::addPropertyListener(ObjectID object, const PropertyAddress& address,
                                                 dispatch::Queue* queue, ListenerBlock block) {
    // An empty block is refused at once, since a delivery would have nothing to call.
    if (!block) return kParamError;
    std::lock_guard lock(w_->mutex);
    if (auto s = w_->takeCallFault(ServerCall::addPropertyListener)) return *s;
    // The object must exist, but the address isn't checked, so a listener for a property the
    // object lacks is accepted.
    if (object != kSystemObjectID && !w_->device(object) && !w_->process(object) && !w_->tap(object) &&
        !w_->streamOwner.count(object))
        return kBadObjectError;
    // The alive flag is held by a shared pointer so that it can outlive this entry. Duplicates
    // aren't filtered: adding the same listener twice makes two entries, which need two removals.
    w_->listeners.push_back({object, address, queue, std::move(block), std::make_shared<std::atomic<bool>>(true)});
    return kNoError;
}

Status SimulatedAudioServer::removePropertyListener(ObjectID object, const PropertyAddress& address,
                                                    dispatch::Queue* queue, const ListenerBlock& block) {
    std::lock_guard lock(w_->mutex);
    for (auto it = w_->listeners.begin(); it != w_->listeners.end(); ++it) {
        // Object, address, queue and block must match what was registered, so callers have to keep
        // the block they added. Just the first match goes, and without one the result is
        // kUnknownPropertyError.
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
