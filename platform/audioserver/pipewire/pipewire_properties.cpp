// The PipeWire server's properties: reads, writes and listeners, answered from the graph as the
// registry last showed it.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/audioserver/property_value.h"

#include <algorithm>
#include <cmath>

namespace quill::hal {

namespace {

using Impl = PipeWireAudioServer::Impl;
using Value = PropertyValue;

float cubeRootVolume(float linear) { return linear <= 0 ? 0.0f : std::cbrt(linear); }

// Twenty times the base-10 logarithm, so 0.5 gives about -6 dB. The zero test avoids taking the
// logarithm of zero, and the clamp keeps very small gains such as 0.00001 (-100 dB) at the same
// -96 floor that silence gets.
float decibels(float linear) { return linear <= 0 ? -96.0f : std::max(-96.0f, 20.0f * std::log10(linear)); }

// Answers for the system object by selector alone; scope and element are ignored. The caller must
// hold w.mutex. setWithLoop also calls this to tell a readable property that cannot be written
// from one that does not exist.
Status readSystem(const Impl& w, const PropertyAddress& a, uint32_t qualifierSize, const void* qualifier, Value& out) {
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassSystem); return kNoError;
        case kDevices: out = Value::list(w.deviceIDs()); return kNoError;
        case kDefaultOutputDevice:
        // Both output selectors read the same metadata key, so the system output always equals the
        // default output. The write path matches this by accepting a system output without storing
        // anything.
        case kDefaultSystemOutputDevice: out = Value::of(w.defaultDevice("default.audio.sink")); return kNoError;
        case kDefaultInputDevice: out = Value::of(w.defaultDevice("default.audio.source")); return kNoError;
        case kProcessObjectList: out = Value::list(w.processOrder); return kNoError;
        case kTapList: out = Value::list(w.tapOrder); return kNoError;
        case kServerFileProblem: out = Value::string(w.fileProblem.value_or(std::string())); return kNoError;
        // Reading leaves the notice in place; a write to the same selector removes it and exposes
        // the next one. An empty queue reads as an empty string, not as an error.
        case kServerNotice: out = Value::string(w.notices.empty() ? std::string() : w.notices.front()); return kNoError;
        case kTranslatePIDToProcessObject: {
            int32_t pid = 0;
            if (!readPropertyArgument(qualifierSize, qualifier, pid)) return kBadPropertySizeError;
            // Zero means no process object has this pid, and it is returned with kNoError, so
            // callers must test the value and not only the status.
            ObjectID found = 0;
            for (const auto& [key, id] : w.processByKey) {
                // One pid can have several entries that differ in app. The first match is kept
                // unless an entry with an empty app turns up, which wins in either order: with
                // {100, "a"} as object 5 and {100, ""} as object 6, pid 100 gives 6.
                if (key.pid == pid && (found == 0 || key.app.empty())) found = id;
            }
            out = Value::of(found);
            return kNoError;
        }
        default: return kUnknownPropertyError;
    }
}

// The value is laid out as an 8-byte proc ID, a 4-byte stream count at offset 8, then one 4-byte
// flag per stream after the header. The caller names the proc by placing its ID at the start of
// the buffer that will receive the answer.
Status readStreamUsage(const IOProc* proc, uint32_t streams, const PropertyAddress& a, uint32_t inSize,
                       const void* in, Value& out) {
    if (a.scope != kScopeInput && a.scope != kScopeOutput) return kUnknownPropertyError;
    // Sized before the input is looked at, because a size query has no proc ID to offer; its
    // length depends only on the stream count, for instance the header plus 8 bytes for two
    // streams.
    out.bytes.assign(kStreamUsageHeaderBytes + 4 * size_t(streams), 0);
    if (in == nullptr) return kNoError;  // a size query
    IOProcID procID = 0;
    if (!readPropertyArgument(inSize, in, procID)) return kBadPropertySizeError;
    // A proc ID that was readable but matches no proc on this device is a bad object, kept
    // distinct from the bad size reported just above.
    if (proc == nullptr || proc->id != procID) return kBadObjectError;
    std::memcpy(out.bytes.data(), &procID, 8);
    std::memcpy(out.bytes.data() + 8, &streams, 4);
    const auto& on = a.scope == kScopeInput ? proc->inputOn : proc->outputOn;
    for (uint32_t i = 0; i < streams; ++i) {
        // A stream with no stored flag counts as on. With stored flags {0} and three streams the
        // answer is 0, 1, 1, and a proc whose usage was never written reports every stream as
        // used.
        uint32_t flag = i < on.size() ? on[i] : 1;
        std::memcpy(out.bytes.data() + kStreamUsageHeaderBytes + 4 * i, &flag, 4);
    }
    return kNoError;
}

// A null result does not say what went wrong. readStreamUsage parses the argument again so that it
// can separate a size query, a bad size and an unknown proc.
const IOProc* procFor(const Impl& w, ObjectID device, uint32_t inSize, const void* in) {
    IOProcID id = 0;
    if (!readPropertyArgument(inSize, in, id)) return nullptr;
    return w.findProc(device, id);
}

// A physical device (a node) or one of our aggregates.
Status readDevice(const Impl& w, ObjectID id, const PropertyAddress& a, uint32_t inSize, const void* in, Value& out) {
    const Aggregate* agg = nullptr;
    if (auto it = w.aggregates.find(id); it != w.aggregates.end()) agg = &it->second;
    // Exactly one of agg and node is set, provided the caller has checked isDevice under the same
    // lock. The branches below dereference node without a test whenever agg is null, so that check
    // is a precondition.
    const PwNode* node = agg != nullptr ? nullptr : w.nodeByOID(id);
    // The node that supplies timing: the device itself, or the aggregate's master device. It is
    // null when no node has the master's UID, so each use below needs a fallback.
    const PwNode* clock = agg != nullptr ? w.deviceNodeByUID(agg->masterUID) : node;
    // Properties that differ by direction refuse the global scope instead of picking a side.
    bool scoped = a.scope == kScopeOutput || a.scope == kScopeInput;
    bool input = a.scope == kScopeInput;
    auto streamChannels = [&](bool in) {
        return in ? w.inputStreamChannels(id) : w.outputStreamChannels(id);
    };
    switch (a.selector) {
        case kObjectClass: out = Value::of(agg != nullptr ? kClassAggregateDevice : kClassDevice); return kNoError;
        case kDeviceUID: out = Value::string(agg != nullptr ? agg->uid : node->name()); return kNoError;
        case kObjectName: {
            if (agg != nullptr) {
                out = Value::string(agg->name);
                return kNoError;
            }
            // The first non-empty of description, nick and node name is used, so a device with
            // sparse properties still gets a label.
            std::string name = node->prop("node.description");
            if (name.empty()) name = node->prop("node.nick");
            if (name.empty()) name = node->name();
            out = Value::string(name);
            return kNoError;
        }
        case kTransportType: out = Value::of(agg != nullptr ? kTransportAggregate : w.transportOf(*node)); return kNoError;
        // A device that has gone is no longer found by isDevice, so the read fails with
        // kBadObjectError before it gets here; this selector never reports 0.
        case kDeviceIsAlive: out = Value::of(uint32_t(1)); return kNoError;
        case kStreamConfiguration:
            if (!scoped) return kUnknownPropertyError;
            out.bytes = encodeStreamConfiguration(streamChannels(input));
            return kNoError;
        case kStreams: {
            std::vector<ObjectID> ids;
            if (agg != nullptr) {
                // An aggregate lists its master device's own stream IDs rather than copies, and
                // readStream resolves them through the node. A direction with no channels is left
                // out, and the global scope lists output before input.
                if (clock != nullptr && a.scope != kScopeInput && w.channels(*clock, true) > 0) ids.push_back(clock->outputStream);
                if (clock != nullptr && a.scope != kScopeOutput && w.channels(*clock, false) > 0) ids.push_back(clock->inputStream);
                // Tap streams count as inputs, so only the output scope omits them. They follow
                // the master's input stream, and they are listed even when the master is absent.
                if (a.scope != kScopeOutput) ids.insert(ids.end(), agg->tapStreams.begin(), agg->tapStreams.end());
            } else {
                if (a.scope != kScopeInput && w.channels(*node, true) > 0) ids.push_back(node->outputStream);
                if (a.scope != kScopeOutput && w.channels(*node, false) > 0) ids.push_back(node->inputStream);
            }
            out = Value::list(ids);
            return kNoError;
        }
        // An aggregate runs at its master's rate and falls back to the graph's rate while the
        // master is absent.
        case kNominalSampleRate: out = Value::of(clock != nullptr ? w.rateOf(*clock) : w.graphRate()); return kNoError;
        case kAvailableNominalSampleRates: {
            std::vector<ValueRange> ranges;
            // Each allowed rate is a single point, expressed as a range of no width: 48000 becomes
            // {48000, 48000}.
            for (double r : w.allowedRates()) ranges.push_back({r, r});
            out = Value::list(ranges);
            return kNoError;
        }
        case kBufferFrameSize:
            // Zero in bufferFrames means no size was set for this aggregate, so it follows the
            // graph's quantum, as a physical device does.
            out = Value::of(agg != nullptr && agg->bufferFrames != 0 ? agg->bufferFrames : w.quantum());
            return kNoError;
        case kBufferFrameSizeRange: out = Value::of(w.quantumRange()); return kNoError;
        case kLatency:
        case kSafetyOffset: {
            if (!scoped) return kUnknownPropertyError;
            const char* key = a.selector == kLatency ? "latency.internal.rate" : "api.alsa.headroom";
            uint32_t frames = 0;
            // strtoul yields 0 for text that does not start with a number, so an empty property
            // reads as zero frames, as does an aggregate without its master.
            if (clock != nullptr) frames = uint32_t(std::strtoul(clock->prop(key).c_str(), nullptr, 10));
            out = Value::of(frames);
            return kNoError;
        }
        case kIsRunningSomewhere: out = Value::of(uint32_t(w.running(id) ? 1 : 0)); return kNoError;
        // Any scope other than input is answered as output. An aggregate always answers 0, and
        // testing agg first matters because node is null for one.
        case kCanBeDefaultDevice:
        case kCanBeDefaultSystemDevice: {
            // A default the user configured is never overridden: while one is in effect no device can be
            // made the default by us. Nor can one whose name PipeWire's JSON cannot hold.
            bool can = agg == nullptr && w.channels(*node, !input) > 0 && w.configuredDefault(!input).empty() &&
                       metadataNameValue(node->name()).has_value();
            out = Value::of(uint32_t(can ? 1 : 0));
            return kNoError;
        }
        case kVolumeScalar:
        case kVolumeDecibels:
        case kMute: {
            if (node == nullptr || !node->hasVolume) return kUnknownPropertyError;
            // A node has volume in one scope only: output if it has output channels, otherwise
            // input. A request in any other scope is an unknown property, even for a node with
            // channels both ways.
            FourCharCode scope = w.channels(*node, true) > 0 ? kScopeOutput : kScopeInput;
            // Element 0 stands for the whole device and elements 1 to N for its channels, so an
            // element equal to the number of volumes is still valid.
            if (a.scope != scope || a.element > node->volumes.size()) return kUnknownPropertyError;
            float linear = 0;
            if (a.element == 0) {
                // The whole-device volume is the loudest channel. With volumes {0.125, 1.0},
                // element 0 gives 1.0, while element 1 gives 0.125, read as scalar 0.5 or about
                // -18 dB. Mute ignores the element, since the node has a single mute flag.
                for (float v : node->volumes) linear = std::max(linear, v);
            } else {
                linear = node->volumes[a.element - 1];
            }
            if (a.selector == kVolumeScalar) out = Value::of(cubeRootVolume(linear));
            if (a.selector == kVolumeDecibels) out = Value::of(decibels(linear));
            if (a.selector == kMute) out = Value::of(uint32_t(node->mute ? 1 : 0));
            return kNoError;
        }
        case kIOStreamUsage: {
            // The global scope picks the output channels here, which does no harm to the answer,
            // because readStreamUsage rejects that scope before using the count.
            auto channels = streamChannels(a.scope == kScopeInput);
            return readStreamUsage(procFor(w, id, inSize, in), uint32_t(channels.size()), a, inSize, in, out);
        }
        case kProcessorOverload: out = Value::of(uint32_t(0)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

// The stream objects: each device node's two, and each aggregate's tap streams.
Status readStream(const Impl& w, ObjectID id, const PropertyAddress& a, Value& out) {
    double rate = 0;
    uint32_t channels = 0;
    bool found = false;
    for (const auto& [gid, n] : w.nodes) {
        // Nodes with an object ID of 0 are skipped, as in isStream, so they never match a stream
        // ID.
        if (n->oid == 0 || (n->outputStream != id && n->inputStream != id)) continue;
        rate = w.rateOf(*n);
        channels = w.channels(*n, n->outputStream == id);
        // A node's stream ID for a direction without channels ends as kBadObjectError, in line
        // with readDevice, which leaves such streams out of its list.
        found = channels > 0;
    }
    if (auto it = w.aggregateStreams.find(id); it != w.aggregateStreams.end()) {
        // The entry's first member is the owning aggregate's ID. at() throws if that aggregate is
        // missing, so an aggregate and its stream entries must be removed together under the
        // mutex.
        const Aggregate& agg = w.aggregates.at(it->second.first);
        const PwNode* m = w.deviceNodeByUID(agg.masterUID);
        // A tap stream takes the rate of the aggregate's master, whereas readTap describes the tap
        // itself at the graph's rate. Both describe two channels.
        rate = m != nullptr ? w.rateOf(*m) : w.graphRate();
        channels = 2;
        found = true;
    }
    if (!found) return kBadObjectError;
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassStream); return kNoError;
        case kLatency: out = Value::of(uint32_t(0)); return kNoError;
        case kPhysicalFormat:
        case kVirtualFormat: out = Value::of(describeLinearPCM(rate, channels, 32, true)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

Status readProcess(const Impl& w, ObjectID id, const PropertyAddress& a, Value& out) {
    // at() throws for an unknown ID, so callers must first find the object in processEntries under
    // the same lock, as read does.
    const ProcessEntry& e = w.processEntries.at(id);
    const ProcessKey& key = e.key;
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassProcess); return kNoError;
        case kProcessPID: out = Value::of(key.pid); return kNoError;
        case kProcessBundleID: out = Value::string(e.bundleID); return kNoError;
        case kProcessDesktopMove: out = Value::string(w.desktopMoveOf(key)); return kNoError;
        case kProcessIsRunningOutput: out = Value::of(uint32_t(w.processRunning(key, true) ? 1 : 0)); return kNoError;
        case kProcessIsRunningInput: out = Value::of(uint32_t(w.processRunning(key, false) ? 1 : 0)); return kNoError;
        case kProcessDevices: {
            std::vector<ObjectID> ids;
            // The global scope lists output devices and then input devices without removing
            // duplicates, so a device returned for both directions appears twice.
            if (a.scope != kScopeInput) ids = w.processDevices(key, true);
            if (a.scope != kScopeOutput) {
                for (ObjectID d : w.processDevices(key, false)) ids.push_back(d);
            }
            out = Value::list(ids);
            return kNoError;
        }
        default: return kUnknownPropertyError;
    }
}

Status readTap(const Impl& w, const Tap& t, const PropertyAddress& a, Value& out) {
    switch (a.selector) {
        case kObjectClass: out = Value::of(kClassTap); return kNoError;
        case kTapUID: out = Value::string(t.description.uuid); return kNoError;
        case kObjectName: out = Value::string(t.description.name); return kNoError;
        case kTapFormat: out = Value::of(describeLinearPCM(w.graphRate(), 2, 32, true)); return kNoError;
        default: return kUnknownPropertyError;
    }
}

// These are the same two lookups readDevice makes, which is why a true result guarantees that one
// of its pointers is set.
bool isDevice(const Impl& w, ObjectID object) { return w.aggregates.count(object) || w.nodeByOID(object) != nullptr; }

bool isStream(const Impl& w, ObjectID object) {
    if (w.aggregateStreams.count(object)) return true;
    for (const auto& [gid, n] : w.nodes) {
        if (n->oid != 0 && (n->outputStream == object || n->inputStream == object)) return true;
    }
    return false;
}

// Dispatches on the kind of object, with w.mutex held by the caller. An ID of no known kind gives
// kBadObjectError, while a known object asked for an unsupported selector gives
// kUnknownPropertyError. Only system properties see the qualifier, and only device properties see
// the input buffer.
Status read(const Impl& w, ObjectID object, const PropertyAddress& a, uint32_t qualifierSize, const void* qualifier,
            uint32_t inSize, const void* in, Value& out) {
    if (object == kSystemObjectID) return readSystem(w, a, qualifierSize, qualifier, out);
    if (isDevice(w, object)) return readDevice(w, object, a, inSize, in, out);
    if (w.processEntries.count(object)) return readProcess(w, object, a, out);
    if (auto it = w.taps.find(object); it != w.taps.end()) return readTap(w, it->second, a, out);
    if (isStream(w, object)) return readStream(w, object, a, out);
    return kBadObjectError;
}

}  // namespace

// Existence is tested by doing the read and dropping the value. The dummy pid gives the pid
// translation an argument of the right size, and the null input makes stream usage answer as a
// size query.
bool PipeWireAudioServer::hasProperty(ObjectID object, const PropertyAddress& address) {
    std::lock_guard lock(impl_->mutex);
    Value v;
    int32_t pid = 0;
    return read(*impl_, object, address, sizeof pid, &pid, 0, nullptr, v) == kNoError;
}

// Builds the whole value just to measure it. The lock is released on return, so a list may grow or
// shrink before the caller fetches the data.
Status PipeWireAudioServer::getPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                                const void* qualifier, uint32_t* outSize) {
    if (outSize == nullptr) return kParamError;
    std::lock_guard lock(impl_->mutex);
    Value v;
    Status s = read(*impl_, object, address, qualifierSize, qualifier, 0, nullptr, v);
    if (s != kNoError) return s;
    *outSize = v.size();
    return kNoError;
}

Status PipeWireAudioServer::getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                            const void* qualifier, uint32_t* ioSize, void* data) {
    if (ioSize == nullptr || data == nullptr) return kParamError;
    std::lock_guard lock(impl_->mutex);
    Value v;
    // The caller's buffer goes in as input too, because stream usage reads its proc ID from there.
    // The answer is built in v first, so the buffer is not overwritten while it is still being
    // read.
    Status s = read(*impl_, object, address, qualifierSize, qualifier, *ioSize, data, v);
    if (s != kNoError) return s;
    return copyPropertyValue(v, address, ioSize, data);
}

// ---------------------------------------------------------------------------------------------------
// Writes

namespace {

// Sends a request to the daemon and leaves the locally held values alone, so kNoError means the
// request was made, not that it has taken effect. That is why writers wait afterwards. The loop's
// lock must be held.
Status setMetadata(Impl& w, PwMetadata* m, const char* key, const char* type, const std::string& value) {
    if (m == nullptr || m->proxy == nullptr) return kNotRunningError;
    pw_metadata_set_property(reinterpret_cast<pw_metadata*>(m->proxy), PW_ID_CORE, key, type, value.c_str());
    (void)w;
    return kNoError;
}

// A write, with the loop's lock held; `wait` tells whether the caller is to sync after it.
Status setWithLoop(Impl& w, ObjectID object, const PropertyAddress& address, uint32_t size, const void* data, bool& wait) {
    Status result = kNoError;
    std::optional<std::pair<std::string, std::string>> awaited;  // a default's key and the name written
    {
        // The mutex is taken inside the loop's lock, and code needing both must keep that order to
        // avoid a deadlock. It covers only this block, so reads are not shut out by it when
        // awaitDefault begins.
        std::lock_guard lock(w.mutex);
        if (object == kSystemObjectID) {
            switch (address.selector) {
                case kDefaultOutputDevice:
                case kDefaultSystemOutputDevice:
                case kDefaultInputDevice: {
                    ObjectID id = 0;
                    bool output = address.selector != kDefaultInputDevice;
                    if (!readPropertyArgument(size, data, id)) {
                        result = kBadPropertySizeError;
                        break;
                    }
                    PwNode* n = w.nodeByOID(id);
                    if (n == nullptr) {
                        // An aggregate exists but has no PipeWire node to name as the default, so
                        // it is refused as illegal rather than reported as a bad object.
                        result = w.aggregates.count(id) ? kIllegalOperationError : kBadObjectError;
                        break;
                    }
                    // A device must have channels in the direction asked for; a microphone without
                    // outputs cannot become the default output.
                    if (w.channels(*n, output) == 0) {
                        result = kIllegalOperationError;
                        break;
                    }
                    // Alert sounds follow the default output here: 'sOut' has nothing of its own to set.
                    if (address.selector == kDefaultSystemOutputDevice) break;
                    // Only the default in effect moves; the user's configured choice is theirs, and while
                    // one is in effect another device is refused.
                    std::string configured = w.configuredDefault(output);
                    // Naming the device the user has already configured passes on to the write;
                    // only a different one is refused.
                    if (!configured.empty() && configured != n->name()) {
                        result = kIllegalOperationError;
                        break;
                    }
                    const char* current = output ? "default.audio.sink" : "default.audio.source";
                    // A device whose name PipeWire's JSON cannot hold cannot be named as the default.
                    const auto value = metadataNameValue(n->name());
                    if (!value) {
                        result = kIllegalOperationError;
                        break;
                    }
                    // The previous default is looked up before the write so that tellKeeper can be
                    // given both the old and the new name. It stays empty if no default is known.
                    std::string before;
                    if (w.defaults) {
                        if (auto it = w.defaults->values.find(current); it != w.defaults->values.end())
                            before = metadataName(it->second);
                    }
                    result = setMetadata(w, w.defaults.get(), current, "Spa:String:JSON", *value);
                    if (result == kNoError) {
                        // Set only once the request has been made, so a refused write never waits.
                        // Names are kept instead of the node pointer because they are used after
                        // the mutex is released.
                        awaited = {current, n->name()};
                        if (output) w.tellKeeper(before, n->name());
                    }
                    break;
                }
                case kServerNotice:
                    // Any write acknowledges the front notice; the data is not examined. With
                    // notices A and B, a read gives A, and after one write it gives B. With none
                    // left the write still succeeds.
                    if (!w.notices.empty()) w.notices.erase(w.notices.begin());
                    break;
                default: {
                    Value v;
                    // A trial read picks the error: a property that can be read is refused as not
                    // writable, and otherwise the read's own error is passed on.
                    Status s = readSystem(w, address, 0, nullptr, v);
                    result = s == kNoError ? kIllegalOperationError : s;
                }
            }
        } else if (auto e = w.processEntries.find(object); e != w.processEntries.end() && address.selector == kProcessDesktopMove) {
            // Taken notice of: the process's streams may be moved again.
            std::erase_if(w.desktopMoves, [&](const auto& m) {
                auto n = w.nodes.find(m.first);
                // Drops the moves of this process's nodes, along with those of nodes that have
                // left the graph. The missing-node test must come first, since it guards the
                // dereference of n.
                return n == w.nodes.end() || w.keyOf(*n->second) == e->second.key;
            });
            // Links are reconciled only while connected, but the moves are forgotten either way.
            if (w.connected) w.reconcileLinks();
        } else if (isDevice(w, object)) {
            Aggregate* agg = nullptr;
            if (auto it = w.aggregates.find(object); it != w.aggregates.end()) agg = &it->second;
            switch (address.selector) {
                case kNominalSampleRate: {
                    double rate = 0;
                    if (!readPropertyArgument(size, data, rate)) {
                        result = kBadPropertySizeError;
                        break;
                    }
                    // An aggregate takes its rate from its master device, so it has none of its
                    // own to set.
                    if (agg != nullptr) {
                        result = kIllegalOperationError;
                        break;
                    }
                    auto allowed = w.allowedRates();
                    // Rates match within half a hertz, and the value sent is rounded: 44100.3 is
                    // accepted as 44100 and written as "44100".
                    if (std::none_of(allowed.begin(), allowed.end(), [rate](double r) { return std::fabs(r - rate) < 0.5; })) {
                        result = kUnsupportedFormatError;
                        break;
                    }
                    // Already at this rate, so nothing is sent and wait stays false. The node
                    // lookup cannot be null here, because isDevice held and the object is not an
                    // aggregate.
                    if (std::fabs(w.rateOf(*w.nodeByOID(object)) - rate) < 0.5) break;
                    // The graph runs at one rate: asking for it moves every device of the graph.
                    result = setMetadata(w, w.settings.get(), "clock.force-rate", "",
                                         std::to_string(int64_t(std::llround(rate))));
                    wait = result == kNoError;
                    break;
                }
                case kBufferFrameSize: {
                    uint32_t frames = 0;
                    if (!readPropertyArgument(size, data, frames)) {
                        result = kBadPropertySizeError;
                        break;
                    }
                    ValueRange range = w.quantumRange();
                    // Both ends of the range are allowed. The check comes before the split between
                    // devices and aggregates, so an out-of-range size is illegal for either.
                    if (frames < range.minimum || frames > range.maximum) {
                        result = kIllegalOperationError;
                        break;
                    }
                    if (agg == nullptr) {
                        // A device's period belongs to the whole graph; only our own nodes choose theirs.
                        result = frames == w.quantum() ? kNoError : kUnsupportedOperationError;
                        break;
                    }
                    // Listeners hear only of a real change; writing the same size again is silent.
                    // notify is called with w.mutex held, so it must not try to take it again.
                    if (agg->bufferFrames != frames) {
                        agg->bufferFrames = frames;
                        w.notify(object, kBufferFrameSize);
                    }
                    break;
                }
                case kIOStreamUsage: {
                    if (address.scope != kScopeInput && address.scope != kScopeOutput) {
                        result = kUnknownPropertyError;
                        break;
                    }
                    // The header must be known to be present before the two copies below read the
                    // proc ID and the count from it.
                    if (data == nullptr || size < kStreamUsageHeaderBytes) {
                        result = kBadPropertySizeError;
                        break;
                    }
                    IOProcID procID = 0;
                    uint32_t n = 0;
                    std::memcpy(&procID, data, 8);
                    std::memcpy(&n, static_cast<const uint8_t*>(data) + 8, 4);
                    // The product is computed as size_t because n comes from the caller. In 32
                    // bits a count of 0x40000000 would wrap to 0 and pass with only a header; with
                    // a 64-bit size_t it is refused.
                    if (size < kStreamUsageHeaderBytes + 4 * size_t(n)) {
                        result = kBadPropertySizeError;
                        break;
                    }
                    IOProc* proc = w.findProc(object, procID);
                    if (proc == nullptr) {
                        result = kBadObjectError;
                        break;
                    }
                    bool in = address.scope == kScopeInput;
                    size_t streams = (in ? w.inputStreamChannels(object) : w.outputStreamChannels(object)).size();
                    auto& on = in ? proc->inputOn : proc->outputOn;
                    // All streams start as on, then the flags supplied replace them. With three
                    // streams and flags {0, 1} the result is {0, 1, 1}; flags beyond the stream
                    // count are ignored.
                    on.assign(streams, 1);
                    for (uint32_t i = 0; i < n && i < streams; ++i) {
                        std::memcpy(&on[i], static_cast<const uint8_t*>(data) + kStreamUsageHeaderBytes + 4 * i, 4);
                    }
                    break;
                }
                default: {
                    Value v;
                    // Volume and mute end here as well: where they can be read, writing them gives
                    // kIllegalOperationError.
                    Status s = readDevice(w, object, address, 0, nullptr, v);
                    result = s == kNoError ? kIllegalOperationError : s;
                }
            }
        } else {
            // Streams, taps and the remaining process properties are read-only, and an unknown
            // object is reported as kBadObjectError by the read.
            Value v;
            Status s = read(w, object, address, 0, nullptr, 0, nullptr, v);
            result = s == kNoError ? kIllegalOperationError : s;
        }
    }
    // A write is seen by the next read. The "default" metadata belongs to the session manager, whose
    // answer comes after the daemon's: a default is waited for until it reads as written (bounded).
    if (awaited) w.awaitDefault(awaited->first, awaited->second, 1.0);
    // The outcome of the wait does not alter the result, so success means the request was
    // accepted, even if the new default has not shown up in time.
    return result;
}

}  // namespace

Status PipeWireAudioServer::setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                            const void* qualifier, uint32_t size, const void* data) {
    (void)qualifierSize;
    (void)qualifier;
    bool wait = false;
    const Status result = impl_->withLoop([&] { return setWithLoop(*impl_, object, address, size, data, wait); });
    // Only a sample rate write sets wait. The sync comes after withLoop has returned, so the
    // loop's lock taken for the write is no longer held while waiting for the daemon.
    if (wait) sync(1.0);
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Listeners

Status PipeWireAudioServer::addPropertyListener(ObjectID object, const PropertyAddress& address,
                                                dispatch::Queue* queue, ListenerBlock block) {
    if (!block) return kParamError;
    std::lock_guard lock(impl_->mutex);
    Impl& w = *impl_;
    // The object must exist at this moment, but the selector is not checked, so listening for a
    // property the object lacks succeeds.
    if (object != kSystemObjectID && !isDevice(w, object) && !w.processEntries.count(object) && !w.taps.count(object) &&
        !isStream(w, object))
        return kBadObjectError;
    // The alive flag is shared so that a queued delivery can still consult it after this entry is
    // erased. Registering the same listener twice makes two entries.
    w.listeners.push_back({object, address, queue, std::move(block), std::make_shared<std::atomic<bool>>(true)});
    return kNoError;
}

Status PipeWireAudioServer::removePropertyListener(ObjectID object, const PropertyAddress& address,
                                                   dispatch::Queue* queue, const ListenerBlock& block) {
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->listeners;
    for (auto it = list.begin(); it != list.end(); ++it) {
        // All four parts must match, and only the first match is removed, so a listener added
        // twice needs two removals. The object is not looked up, which lets listeners be removed
        // after it has gone.
        if (it->object == object && it->address == address && it->queue == queue && it->block == block) {
            it->alive->store(false);  // a delivery already queued is dropped too
            // Erasing invalidates the iterator, so the flag is cleared before this and the
            // function returns straight after.
            list.erase(it);
            return kNoError;
        }
    }
    return kUnknownPropertyError;
}

}  // namespace quill::hal
