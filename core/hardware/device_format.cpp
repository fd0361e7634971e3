#include "core/hardware/device_format.h"

#include "core/hardware/joined.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quill {

namespace {

std::string formatted(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

constexpr std::string_view dot = " \xC2\xB7 ";  // " · "

}  // namespace

int64_t DeviceFormat::totalLatencyFrames() const {
    return std::max<int64_t>(0, deviceLatencyFrames) + std::max<int64_t>(0, safetyOffsetFrames) +
           std::max<int64_t>(0, streamLatencyFrames) + std::max<int64_t>(0, bufferFrames);
}

std::optional<double> DeviceFormat::latencyMilliseconds() const {
    if (!(sampleRate > 0)) return std::nullopt;
    return double(totalLatencyFrames()) / sampleRate * 1000;
}

bool DeviceFormat::isBluetooth() const { return transport == "bluetooth" || transport == "bluetooth-le"; }

bool DeviceFormat::isCallMode() const { return isBluetooth() && sampleRate > 0 && sampleRate < callModeBelowRate; }

std::string DeviceFormat::rateText(double rate) {
    if (!(rate > 0)) return "\xE2\x80\x94";  // "—"
    return formatted("%g kHz", std::round(rate / 1000 * 10) / 10);
}

std::string DeviceFormat::channelText(int64_t channels) {
    if (channels < 1) return "\xE2\x80\x94 ch";
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    return std::to_string(channels) + " ch";
}

std::optional<std::string> DeviceFormat::formatText() const {
    if (bitsPerChannel < 1) return std::nullopt;
    return std::to_string(bitsPerChannel) + (isFloat ? "-bit float" : "-bit");
}

std::string DeviceFormat::formatLine() const {
    std::vector<std::string> parts = {rateText(sampleRate), channelText(channels)};
    if (auto text = formatText()) parts.push_back(*text);
    return joined(parts, dot);
}

std::string DeviceFormat::latencyLine() const {
    std::vector<std::string> parts;
    if (bufferFrames >= 1) parts.push_back("Buffer " + std::to_string(bufferFrames));
    if (sampleRate > 0 && totalLatencyFrames() > 0)
        parts.push_back(formatted("%.1f ms", double(totalLatencyFrames()) / sampleRate * 1000));
    if (parts.empty()) return "Buffer \xE2\x80\x94";
    return joined(parts, dot);
}

std::string DeviceFormat::callModeLine() const {
    return "Call mode" + std::string(dot) + rateText(sampleRate) + " " + channelText(channels);
}

}  // namespace quill
