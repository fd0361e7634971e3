#pragma once
// Learns whether the system lets the program hear other applications: plays a test sound on an output,
// finds the program's own process among the audio server's processes and taps it through an ordinary
// route that plays silence. A refused tap means refused, sound through the tap means granted, and only
// silent frames mean the system still waits for the user. Main thread only; free of Qt, so it runs
// headless and under the sanitizers.
//
// Every run and every cancel raises the generation; each scheduled step carries the generation it
// belongs to and does nothing once that is no longer current, so late looks of a cancelled or older
// check are harmless.

#include "core/hardware/audio_device.h"
#include "core/route/route.h"
#include "core/rules/probe_reading.h"
#include "platform/audioserver/audio_server.h"
#include "platform/log/log.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quill {

class PermissionProbe : public std::enable_shared_from_this<PermissionProbe> {
public:
    // The audible chime on the output with this UID, or the near-silent probe tone on the user's own.
    struct Kind {
        static Kind chime(std::string uid) { return Kind{true, std::move(uid)}; }
        static Kind probe() { return Kind{false, {}}; }
        bool isChime = false;
        std::string uid;
    };
    using Done = std::function<void(const PermissionState&)>;

    static constexpr int maxLooks = 10;           // for our own process, 0.1 s apart
    static constexpr double lookInterval = 0.1;
    static constexpr double deadlineMargin = 0.2;  // after the sound's length
    static constexpr const char* noOutputText = "No output is connected, so there is nothing to play the check on.";
    static constexpr const char* noSoundText = "Quillotone couldn't make its test sound.";

    // The output the user hears as their own; by default the default output. The shell points it at
    // the route manager's personal default output at launch.
    static std::function<std::optional<std::string>()> personalOutputUID;
    static std::optional<std::string> defaultPersonalOutputUID();

    // Whether the audio server can refuse the program the sound of other applications; when it cannot,
    // a probe reports granted at once, without playing anything.
    static bool permissionNeeded();

    static std::shared_ptr<PermissionProbe> make();
    ~PermissionProbe();
    PermissionProbe(const PermissionProbe&) = delete;
    PermissionProbe& operator=(const PermissionProbe&) = delete;

    // Starts one check; ignored (done never called) while one runs. `done` is called once, on the main
    // thread, unless the check is cancelled; with no output at all it is called before run returns.
    void run(const Kind& kind, Done done);
    // Ends the current check at once without calling its done.
    void cancel();

    bool isRunning() const { return running_; }
    const ProbeReading& reading() const { return reading_; }
    // The verdict as the log prints it: the case name, inconclusive("text") for that case.
    static std::string printed(const PermissionState& state);

private:
    PermissionProbe();
    void attach(uint64_t g, const AudioDevice& destination, int attempt, bool endsEarly, double deadline, Done done);
    void watch(uint64_t g, bool endsEarly, double deadline, Done done);
    void finish(uint64_t g, const Done& done);
    void tearDown();
    std::optional<AudioDevice> personalDevice() const;

    bool running_ = false;
    hal::SoundID sound_ = 0;
    std::shared_ptr<Route> route_;
    ProbeReading reading_{false, true, 0, false, std::nullopt};
    uint64_t generation_ = 0;
    log::Logger log_{"setup"};
};

}  // namespace quill
