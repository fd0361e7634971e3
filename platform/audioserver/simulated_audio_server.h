#pragma once
// The simulated audio server: a scriptable world of devices, process objects, process taps, private
// aggregate devices and block IO callbacks behind the AudioServer API. It is the platform for every
// test and for `make run`.
//
// Clocks. With Clock::manual nothing plays until renderCycles()/renderSeconds() is called, and then
// every device's IO runs on the calling thread in host-time order (deterministic). With
// Clock::realTime each device has an IO thread paced by its buffer size, which sleeps while nothing
// plays into the device or runs on it; what it records meanwhile is silence.
//
// Threads. Every call may come from any thread except from inside an IO block. Listeners are delivered
// asynchronously on the queue they were added with (the main queue when none was given).

#include "platform/audioserver/audio_server.h"
#include "platform/audioserver/recording.h"
#include "platform/audioserver/world_description.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill::hal {

inline constexpr ObjectID kAnyObject = 0xFFFFFFFFu;

enum class PropertyCall { has, size, get, set };
enum class Repeat { once, always };

// A scripted property fault. Addresses may use the wildcards of codes.h.
struct PropertyFault {
    enum class Kind {
        fail,         // the call returns `status`
        nullString,   // a string read succeeds with a null reference
        shrink,       // a read hands over `shrinkBytes` fewer bytes than the size query announced
        hide,         // the property does not exist ('who?'; has answers false)
        ignoreWrite,  // a write returns 0 but changes nothing
    };
    Kind kind = Kind::fail;
    ObjectID object = kAnyObject;
    PropertyAddress address{kSelectorWildcard, kScopeWildcard, kElementWildcard};
    PropertyCall call = PropertyCall::get;  // for `fail`: which call fails
    Status status = kUnspecifiedError;
    uint32_t shrinkBytes = 4;
    Repeat repeat = Repeat::always;
};

// The server calls a fault can make fail (beyond properties).
enum class ServerCall {
    createProcessTap, destroyProcessTap, createAggregateDevice, destroyAggregateDevice,
    createIOProc, destroyIOProc, deviceStart, deviceStop,
    addPropertyListener, playSound,
};

enum class TapPermission {
    granted,  // taps deliver the processes' sound
    refused,  // createProcessTap fails with the refusal status
    zeros,    // taps are made but deliver only silence
};

enum class Clock { manual, realTime };

struct TapInfo {
    ObjectID id = 0;
    TapDescription description;
};

class SimulatedAudioServer final : public AudioServer {
public:
    explicit SimulatedAudioServer(const WorldSpec& world = {}, Clock clock = Clock::manual);
    ~SimulatedAudioServer() override;
    SimulatedAudioServer(const SimulatedAudioServer&) = delete;
    SimulatedAudioServer& operator=(const SimulatedAudioServer&) = delete;

    // AudioServer.
    bool hasProperty(ObjectID object, const PropertyAddress& address) override;
    Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                               const void* qualifier, uint32_t* outSize) override;
    Status getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                           const void* qualifier, uint32_t* ioSize, void* data) override;
    Status setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                           const void* qualifier, uint32_t size, const void* data) override;
    Status addPropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                               ListenerBlock block) override;
    Status removePropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                                  const ListenerBlock& block) override;
    Status createProcessTap(const TapDescription& description, ObjectID* outTap) override;
    Status destroyProcessTap(ObjectID tap) override;
    Status createAggregateDevice(const nlohmann::json& description, ObjectID* outDevice) override;
    Status destroyAggregateDevice(ObjectID device) override;
    Status createIOProcIDWithBlock(IOProcID* outID, ObjectID device, dispatch::Queue* queue, IOBlock block) override;
    Status destroyIOProcID(ObjectID device, IOProcID id) override;
    Status deviceStart(ObjectID device, IOProcID id) override;
    Status deviceStop(ObjectID device, IOProcID id) override;
    uint64_t currentHostTime() override;
    std::string applicationName(int32_t pid) override;
    Status playSound(const std::vector<uint8_t>& wavData, const std::string& deviceUID, SoundID* outSound,
                     float volume = 1.0f) override;
    Status stopSound(SoundID sound) override;
    bool isSoundPlaying(SoundID sound) override;

    // ---- The world (each change fires the listeners of what it changed) ----
    ObjectID addDevice(const DeviceSpec& spec);
    bool removeDevice(ObjectID device);
    // The device vanishes and comes back at once under a new object id (same UID); returns the new id.
    ObjectID reconnectDevice(ObjectID device);
    ObjectID deviceID(const std::string& uid) const;  // 0 when absent
    std::vector<ObjectID> deviceIDs() const;          // physical and aggregate, in list order
    std::optional<DeviceSpec> deviceSpec(ObjectID device) const;  // physical devices, current settings
    void setDefaultOutput(ObjectID device);
    void setDefaultSystemOutput(ObjectID device);
    void setDefaultInput(ObjectID device);
    void setNominalRate(ObjectID device, double rate);
    void setBufferFrames(ObjectID device, uint32_t frames);
    void setVolume(ObjectID device, uint32_t element, float scalar);
    void setMute(ObjectID device, uint32_t element, bool muted);
    void setHearing(ObjectID device, double acousticDelay, float acousticGain);

    ObjectID addProcess(const ProcessSpec& spec);
    bool removeProcess(ObjectID process);
    ObjectID processID(int32_t pid) const;  // 0 when absent
    std::vector<ObjectID> processIDs() const;
    std::optional<ProcessSpec> processSpec(ObjectID process) const;
    void setProcessOutput(ObjectID process, bool running);
    // Opening or closing a microphone; `deviceUID` empty means the default input.
    void setProcessInput(ObjectID process, bool running, const std::string& deviceUID = {});
    void setProcessDevices(ObjectID process, const std::vector<std::string>& outputUIDs);
    // The user moves the process to an output in the desktop's own mixer (kProcessDesktopMove).
    void moveInDesktopMixer(ObjectID process, const std::string& outputUID);
    // A file of the server's own that cannot be written (kServerFileProblem); empty: none.
    void setFileProblem(const std::string& problem);
    // Something the server did outside the program's asking, for the user (kServerNotice).
    void postNotice(const std::string& text);
    void setProcessSource(ObjectID process, const SourceSpec& source);
    ObjectID ownProcessID() const;  // 0 until the program first plays a sound
    // The own process shows in the process list this long after its first sound starts (default at
    // once); none: it never shows.
    void setOwnProcessDelay(std::optional<double> seconds);
    // Runs a script of application launches and quits on the main queue, each step `at` seconds from
    // now. Steps still waiting when the server is destroyed do nothing.
    void runScript(const std::vector<ScriptStep>& steps);

    // ---- Faults ----
    uint64_t addFault(const PropertyFault& fault);
    uint64_t failProperty(ObjectID object, const PropertyAddress& address, PropertyCall call, Status status,
                          Repeat repeat = Repeat::always);
    uint64_t nullString(ObjectID object, const PropertyAddress& address, Repeat repeat = Repeat::always);
    uint64_t shrinkList(ObjectID object, const PropertyAddress& address, uint32_t bytes, Repeat repeat = Repeat::once);
    uint64_t hideProperty(ObjectID object, const PropertyAddress& address);
    uint64_t refuseDefaultOutput(Status status, Repeat repeat = Repeat::always);
    uint64_t ignoreDefaultOutput(Repeat repeat = Repeat::always);  // accepted, not taken
    uint64_t failCall(ServerCall call, Status status, Repeat repeat = Repeat::always);
    // The same for calls that name this device (IO procs, starting and stopping).
    uint64_t failCall(ServerCall call, ObjectID device, Status status, Repeat repeat = Repeat::always);
    void removeFault(uint64_t id);
    void clearFaults();

    void setTapPermission(TapPermission permission, Status refusal = kPermissionsError);
    // The next `cycles` IO cycles of the device deliver only `tapFrames` frames in each tap buffer.
    void scriptShortCycles(ObjectID device, uint32_t cycles, uint32_t tapFrames);
    // The device's IO runs no cycle for this long (its timeline goes on).
    void stallIO(ObjectID device, double seconds);
    // Processor-overload notifications ('over') on the device; `everyCycles` > 0 raises one every so
    // many IO cycles from now on (0 stops).
    void raiseOverload(ObjectID device, uint32_t times = 1);
    void setOverloadEvery(ObjectID device, uint32_t everyCycles);

    // ---- Clocks ----
    Clock clock() const;
    // Manual clock: runs IO until every device with a started IO callback has had `n` more cycles
    // (with none, `n` cycles of the fastest device); renderSeconds() runs everything due in that time.
    void renderCycles(uint32_t n);
    void renderSeconds(double seconds);

    // ---- Inspection ----
    // The last `seconds` of what an output device played (its first channels as the device has them).
    Recording recording(ObjectID device, double seconds) const;
    Recording recordingSince(ObjectID device, uint64_t hostTime) const;
    std::vector<TapInfo> taps() const;
    std::optional<nlohmann::json> aggregateDescription(ObjectID device) const;
    size_t ioProcCount(ObjectID device) const;
    size_t listenerCount() const;
    uint64_t cyclesRun(ObjectID device) const;  // IO cycles in which the device's callbacks ran

    struct World;  // the object model (simulated_world.h), opaque outside the server

private:
    std::unique_ptr<World> w_;
    std::shared_ptr<SimulatedAudioServer*> self_;  // held weakly by scripted steps
};

}  // namespace quill::hal
