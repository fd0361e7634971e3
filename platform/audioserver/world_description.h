#pragma once
// The simulated world as plain values: devices, processes and their sound sources. A world comes from
// JSON (the demo world, test fixtures) or is built in code; SimulatedAudioServer turns it into objects.

#include "platform/audioserver/audio_server.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill::hal {

struct StreamSpec {
    uint32_t channels = 2;
    uint32_t latencyFrames = 0;  // the stream's own latency ('ltnc' on the stream)
};

// What a process plays. Every kind is a pure function of time, so taps and devices that render the
// same moment hear the same samples.
struct SourceSpec {
    enum class Kind { silence, tone, noise, wav, music };
    Kind kind = Kind::silence;
    float amplitude = 0.25f;    // peak of tone and music, level of noise
    double frequency = 440.0;   // tone
    uint32_t seed = 1;          // noise and music
    std::string path;           // wav: a file (resolved against the world file's folder)
    std::vector<uint8_t> data;  // wav: in-memory data (wins over path)
    bool loop = true;           // wav: start again at the end
    double startHostSeconds = 0;  // wav: host time of the first frame (set by the server for one-shots)
    float volume = 1.0f;          // wav: playback volume (the program's own sounds)
};

const char* toWord(SourceSpec::Kind kind);
std::optional<SourceSpec::Kind> sourceKindFromWord(const std::string& word);

struct DeviceSpec {
    std::string uid;
    std::string name;
    FourCharCode transport = kTransportBuiltIn;
    std::vector<StreamSpec> outputStreams;
    std::vector<StreamSpec> inputStreams;
    double sampleRate = 48000;
    std::vector<ValueRange> sampleRates;  // available nominal rates; empty means just sampleRate
    uint32_t bitsPerChannel = 32;          // physical format of the streams
    bool isFloat = true;
    uint32_t bufferFrames = 512;
    ValueRange bufferFrameRange{14, 4096};
    uint32_t outputLatency = 0;  // 'ltnc' and 'saft' per scope, in frames
    uint32_t inputLatency = 0;
    uint32_t outputSafetyOffset = 0;
    uint32_t inputSafetyOffset = 0;
    bool canBeDefault = true;        // 'dflt'
    bool canBeDefaultSystem = true;  // 'sflt'
    std::vector<uint32_t> volumeElements;  // output-scope elements with 'volm', 'vold' and 'mute'
    float volume = 0.75f;                  // scalar 0...1, the same on every element at start
    bool muted = false;
    // How the microphones hear this device: after this delay and with this gain.
    double acousticDelay = 0.01;
    float acousticGain = 0.5f;
    // Whether the device's input streams hear the outputs (a microphone).
    bool hearsOutputs = false;
    float inputNoise = 0.0005f;  // noise level of what the inputs capture
    // Call mode (Bluetooth): while a process records from this device its output drops to this rate
    // and channel count.
    double callModeRate = 16000;
    uint32_t callModeChannels = 1;

    uint32_t outputChannels() const;
    uint32_t inputChannels() const;
    bool isBluetooth() const { return transport == kTransportBluetooth || transport == kTransportBluetoothLE; }
};

// How a running application shows itself on the desktop: with a window and Dock icon (regular), as an
// accessory without one, or not at all (a background-only program, never listed as an application).
enum class ActivationPolicy { regular, accessory, prohibited };

const char* toWord(ActivationPolicy policy);
std::optional<ActivationPolicy> activationPolicyFromWord(const std::string& word);

struct ProcessSpec {
    int32_t pid = 0;
    std::string bundleID;
    std::string appName;  // the running application's name; empty for a background process
    ActivationPolicy activation = ActivationPolicy::regular;
    std::string desktopFile;  // its application's .desktop file (a path); empty when it has none
    bool runningOutput = false;
    bool runningInput = false;
    std::vector<std::string> outputDevices;  // UIDs it renders to; empty follows the default output
    std::string inputDevice;                 // UID it records from; empty follows the default input
    SourceSpec source;
    float gain = 1.0f;
};

// What a world file may ask for. Values outside these bounds are refused with the offending key named,
// so a hostile or mistaken file cannot make the server exhaust memory or read for ever.
namespace WorldLimits {
inline constexpr uint64_t maxWorldFileBytes = uint64_t(16) << 20;
inline constexpr uint64_t maxWavFileBytes = uint64_t(256) << 20;
inline constexpr int maxNesting = 32;               // arrays and objects inside one another
inline constexpr uint32_t maxChannels = 256;        // per stream, and per scope of a device
inline constexpr uint32_t maxStreams = 64;          // per scope of a device
inline constexpr double minRate = 1000;             // Hz
inline constexpr double maxRate = 768000;           // Hz
inline constexpr uint32_t maxBufferFrames = 65536;  // frames per IO cycle
inline constexpr uint32_t maxLatencyFrames = 1'000'000;
inline constexpr uint32_t maxBitsPerChannel = 64;
inline constexpr size_t maxVolumeElements = 64;
}  // namespace WorldLimits

// A scripted launch or quit of an application, `at` seconds after the script starts.
struct ScriptStep {
    enum class Kind { launch, quit };
    double at = 0;
    Kind kind = Kind::launch;
    ProcessSpec process;  // launch: the process that appears
    int32_t pid = 0;      // quit: the process that goes
};

struct WorldSpec {
    std::vector<DeviceSpec> devices;
    std::vector<ProcessSpec> processes;
    std::vector<ScriptStep> script;
    std::string defaultOutput;  // UIDs; empty picks the first output device
    std::string defaultSystemOutput;
    std::string defaultInput;
};

// Reading a world from JSON. Throws std::runtime_error with the offending key on malformed input or a
// value outside WorldLimits, and when a WAV source is not a regular file within the size bound.
// Relative WAV paths are resolved against `baseFolder`. loadWorld also refuses a world file that is
// not a regular file, too large, or nested too deeply.
WorldSpec worldFromJSON(const nlohmann::json& json, const std::string& baseFolder = {});
WorldSpec loadWorld(const std::string& path);
// The demo world that `make run` plays (built in); its .desktop files live in the source tree.
WorldSpec demoWorld();
const char* demoWorldFolder();
const char* demoWorldJSON();

// "bltn" <-> code; four characters exactly.
std::optional<FourCharCode> fourCharCode(const std::string& text);
std::string fourCharText(FourCharCode code);

}  // namespace quill::hal
