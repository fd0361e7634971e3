#pragma once
// One output device's format and latency as the audio server reports them, and every text the program
// shows about them (format caption, latency, call mode, the full description).

#include "platform/audioserver/codes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill {

struct DeviceFormat {
    // A Bluetooth device running below this rate has dropped to call quality.
    static constexpr double callModeBelowRate = 44100;

    double sampleRate = 0;  // 0 when unreadable
    int channels = 0;
    int bitsPerChannel = 0;  // of the first output stream's physical format
    bool isFloat = false;
    int64_t bufferFrames = 0;
    int64_t deviceLatencyFrames = 0;
    int64_t safetyOffsetFrames = 0;
    int64_t streamLatencyFrames = 0;
    std::string transport = "other";
    bool hasInput = false;

    int64_t totalLatencyFrames() const;
    std::optional<double> latencyMilliseconds() const;
    bool isBluetooth() const;
    bool isCallMode() const;
    // The equaliser bands left flat at this rate (centre at or above 0.45 of the rate).
    std::vector<std::string> skippedBandLabels() const;

    static std::string rateText(double rate);
    static std::string channelText(int64_t channels);
    std::optional<std::string> formatText() const;
    std::string formatLine() const;
    std::string latencyLine() const;
    std::string callModeLine() const;
    std::string callModeDetail(std::string_view deviceName) const;
    // The full description shown as the output module's help text.
    std::string summary(std::string_view deviceName) const;

    friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

namespace Devices {

// The (selector, scope) pairs whose change can alter a device's format.
inline constexpr std::array<std::pair<hal::FourCharCode, hal::FourCharCode>, 7> formatSelectors = {{
    {hal::kNominalSampleRate, hal::kScopeGlobal},
    {hal::kStreamConfiguration, hal::kScopeOutput},
    {hal::kStreamConfiguration, hal::kScopeInput},
    {hal::kStreams, hal::kScopeOutput},
    {hal::kBufferFrameSize, hal::kScopeGlobal},
    {hal::kLatency, hal::kScopeOutput},
    {hal::kSafetyOffset, hal::kScopeOutput},
}};

// Absent when the device has no nominal sample rate; every other failed read leaves its field at zero.
std::optional<DeviceFormat> format(uint32_t deviceID, std::optional<std::string_view> transport = std::nullopt);

}  // namespace Devices

}  // namespace quill
