#pragma once
// Our own API for the audio server: objects with properties addressed by (selector, scope, element),
// listeners delivered on a queue, process taps, private aggregate devices and block IO callbacks.
// One server per process; the simulated server implements it for tests and `make run`.

#include "platform/audioserver/codes.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quill::dispatch { class Queue; }

namespace quill::hal {

struct PropertyAddress {
    FourCharCode selector = 0;
    FourCharCode scope = kScopeGlobal;
    uint32_t element = kElementMain;
    friend bool operator==(const PropertyAddress&, const PropertyAddress&) = default;
};

// One buffer of interleaved 32-bit float samples (or, in property data, only the channel count).
struct AudioBuffer {
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// A view of buffers, as the IO callback sees them. The memory belongs to whoever made the view.
struct AudioBufferList {
    uint32_t numberBuffers = 0;
    AudioBuffer* buffers = nullptr;
};

// Property data of 'slay' (stream configuration): a 32-bit buffer count, 4 bytes of padding, then that
// many AudioBuffer records (16 bytes each, data always null).
std::vector<uint8_t> encodeStreamConfiguration(const std::vector<uint32_t>& channelsPerBuffer);
// Channel counts per buffer; empty when the bytes are too short for the count they announce.
std::vector<uint32_t> decodeStreamConfiguration(const uint8_t* bytes, size_t size);

struct StreamBasicDescription {
    double sampleRate = 0;
    FourCharCode formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
};

struct ValueRange {
    double minimum = 0;
    double maximum = 0;
};

struct AudioTimeStamp {
    double sampleTime = 0;
    uint64_t hostTime = 0;  // nanoseconds of the server's host clock
    double rateScalar = 1;
    uint32_t flags = 0;
};

// Property data of 'suse' (IO stream usage), read and written as raw bytes: the IO proc id (8 bytes),
// the stream count (4 bytes), then one 32-bit on-flag per stream. The proc id selects whose usage.
inline constexpr size_t kStreamUsageHeaderBytes = 12;

using IOProcID = uint64_t;  // 0 = none
using SoundID = uint64_t;   // 0 = none

// The IO block: runs on the device's real-time IO thread. It must not allocate, lock, log or call the
// server. `input` holds the device's own input streams followed by each tap's buffer; `output` the
// device's output streams, to be filled (they arrive zeroed).
using IOBlock = std::function<void(const AudioTimeStamp& now, const AudioBufferList& input,
                                   const AudioTimeStamp& inputTime, AudioBufferList& output,
                                   const AudioTimeStamp& outputTime)>;

// A property listener. Identity is the shared pointer: remove with the very block that was added.
using ListenerFunction = std::function<void(uint32_t count, const PropertyAddress* addresses)>;
using ListenerBlock = std::shared_ptr<const ListenerFunction>;
inline ListenerBlock makeListener(ListenerFunction f) {
    return std::make_shared<const ListenerFunction>(std::move(f));
}

// A string property's value is handed to the caller as an owned reference (8 bytes of property data);
// the caller releases it. A read may succeed and still hand over a null reference.
struct ServerString { std::string text; };
using StringRef = ServerString*;
inline void releaseString(StringRef s) { delete s; }

// A process tap: a private stereo mixdown of the listed process objects.
struct TapDescription {
    std::vector<ObjectID> processes;
    bool stereoMixdown = true;
    std::string name;
    std::string uuid;  // text form, upper-case hex with dashes
    bool isPrivate = true;
    int32_t muteBehavior = kTapMutedWhenTapped;
    bool processRestoreEnabled = false;
};

class AudioServer {
public:
    virtual ~AudioServer() = default;

    // Properties. Qualifier data is optional (size 0 and null when absent).
    virtual bool hasProperty(ObjectID object, const PropertyAddress& address) = 0;
    virtual Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                       const void* qualifier, uint32_t* outSize) = 0;
    // *ioSize is the room in `data` on entry and the bytes written on return.
    virtual Status getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                   const void* qualifier, uint32_t* ioSize, void* data) = 0;
    virtual Status setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                   const void* qualifier, uint32_t size, const void* data) = 0;

    // Listeners fire (asynchronously, on `queue`) when a listened property of the object changes.
    virtual Status addPropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                                       ListenerBlock block) = 0;
    virtual Status removePropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                                          const ListenerBlock& block) = 0;

    // Process taps and private aggregate devices.
    virtual Status createProcessTap(const TapDescription& description, ObjectID* outTap) = 0;
    virtual Status destroyProcessTap(ObjectID tap) = 0;
    // The description dictionary: "name", "uid", "private", "stacked", "master",
    // "subdevices" [{"uid"}], "taps" [{"uid", "drift", "drift quality"}].
    virtual Status createAggregateDevice(const nlohmann::json& description, ObjectID* outDevice) = 0;
    virtual Status destroyAggregateDevice(ObjectID device) = 0;

    // Block IO callbacks on any device. A null queue runs the block on the IO thread itself.
    virtual Status createIOProcIDWithBlock(IOProcID* outID, ObjectID device, dispatch::Queue* queue,
                                           IOBlock block) = 0;
    virtual Status destroyIOProcID(ObjectID device, IOProcID id) = 0;
    virtual Status deviceStart(ObjectID device, IOProcID id) = 0;
    virtual Status deviceStop(ObjectID device, IOProcID id) = 0;

    // The host clock.
    virtual uint64_t currentHostTime() = 0;
    static double hostTimeToSeconds(uint64_t hostTime) { return double(hostTime) * 1e-9; }
    static uint64_t secondsToHostTime(double seconds) { return seconds <= 0 ? 0 : uint64_t(seconds * 1e9 + 0.5); }

    // The application display name of a running process, empty when unknown (the one call the engine
    // makes of the desktop for process names).
    virtual std::string applicationName(int32_t pid) = 0;

    // Sound playback on a chosen output (test chime, strum, beep): the program's own process plays the
    // in-memory WAV data (RIFF, PCM 16-bit or 32-bit float) once on the device with that UID, and shows
    // up as a process object meanwhile, at `volume` (the data stays as given). kParamError when the
    // data cannot be read, kBadDeviceError when no such output exists.
    virtual Status playSound(const std::vector<uint8_t>& wavData, const std::string& deviceUID, SoundID* outSound,
                             float volume = 1.0f) {
        (void)wavData; (void)deviceUID; (void)outSound; (void)volume;
        return kUnsupportedOperationError;
    }
    virtual Status stopSound(SoundID sound) { (void)sound; return kUnsupportedOperationError; }
    virtual bool isSoundPlaying(SoundID sound) { (void)sound; return false; }

    // Whether this server may refuse to let the program hear other applications (a tap refused for want
    // of permission). The simulated server can, when its script says so; a server that never asks leaves
    // the program nothing to request and no settings to open.
    virtual bool canRefuseTaps() const { return true; }

    // The applications (lower-cased bundle identifiers) whose sound the program takes off their own
    // output whenever they play. A server whose session manager places a new stream before the program
    // hears of it keeps a place ready for each, so that no new stream of theirs starts elsewhere; the
    // simulated server tells the program of each stream before it plays and needs none.
    virtual void setRoutedApplications(const std::set<std::string>& bundleIDs) { (void)bundleIDs; }

    // The program is ending: every call from now on, and the server's own end, return within `seconds`
    // altogether, whatever the server's daemon does (the first deadline set stands). Any thread.
    virtual void leaveWithin(double seconds) { (void)seconds; }
};

// The process-wide server. install() once at start (or per test); it must outlive its use.
void install(std::shared_ptr<AudioServer> server);
AudioServer& server();
std::shared_ptr<AudioServer> sharedServer();
// leaveWithin() on the installed server, when there is one. Any thread.
void leaveWithin(double seconds);

}  // namespace quill::hal
