/*
 * Derives latency, the call mode test and display strings from the numbers of one device format.
 * The captions are joined from small pieces such as rateText() and channelText(), and summary()
 * puts the format line, buffer, latency and any call mode explanation into one paragraph. Values
 * that are zero or below count as unknown and appear as a dash or are left out. The functions keep
 * no state and do not query the audio server.
 */
#include "core/hardware/device_format.h"

#include "core/equalizer/equalizer.h"
#include "core/hardware/joined.h"
#include "core/hardware/text_case.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quill {

namespace {

// The format must consume exactly one double; output beyond 63 characters is cut off.
std::string formatted(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

constexpr std::string_view dot = " \xC2\xB7 ";  // " · "

}  // namespace

int64_t DeviceFormat::totalLatencyFrames() const {
    // Each part is clamped separately so that a negative one cannot reduce the others: 128, -5, 0
    // and 512 give 640.
    return std::max<int64_t>(0, deviceLatencyFrames) + std::max<int64_t>(0, safetyOffsetFrames) +
           std::max<int64_t>(0, streamLatencyFrames) + std::max<int64_t>(0, bufferFrames);
}

std::optional<double> DeviceFormat::latencyMilliseconds() const {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates,
    // before the division.
    if (!(sampleRate > 0)) return std::nullopt;
    // For example, 960 frames at 48000 Hz are 20 ms.
    return double(totalLatencyFrames()) / sampleRate * 1000;
}

bool DeviceFormat::isBluetooth() const { return transport == "bluetooth" || transport == "bluetooth-le"; }

// An unreadable rate is 0 and must not pass for a low one. A Bluetooth device at 16000 Hz is in
// call mode, one at exactly 44100 Hz is not.
bool DeviceFormat::isCallMode() const { return isBluetooth() && sampleRate > 0 && sampleRate < callModeBelowRate; }

std::string DeviceFormat::rateText(double rate) {
    if (!(rate > 0)) return "\xE2\x80\x94";  // "—"
    // Rounds to one decimal, and %g drops a trailing zero: 44100 gives "44.1 kHz", 48000 gives "48
    // kHz".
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
    // A 24-bit integer stereo device at 48000 Hz reads "48 kHz · Stereo · 24-bit"; with no known
    // bit depth the last part is missing.
    std::vector<std::string> parts = {rateText(sampleRate), channelText(channels)};
    if (auto text = formatText()) parts.push_back(*text);
    return joined(parts, dot);
}

std::string DeviceFormat::latencyLine() const {
    std::vector<std::string> parts;
    if (bufferFrames >= 1) parts.push_back("Buffer " + std::to_string(bufferFrames));
    // The rate test guards the division. A 512-frame buffer with 960 frames in total at 48000 Hz
    // gives "Buffer 512 · 20.0 ms".
    if (sampleRate > 0 && totalLatencyFrames() > 0)
        parts.push_back(formatted("%.1f ms", double(totalLatencyFrames()) / sampleRate * 1000));
    if (parts.empty()) return "Buffer \xE2\x80\x94";
    return joined(parts, dot);
}

std::string DeviceFormat::callModeLine() const {
    return "Call mode" + std::string(dot) + rateText(sampleRate) + " " + channelText(channels);
}

std::vector<std::string> DeviceFormat::skippedBandLabels() const {
    std::vector<std::string> labels;
    if (!(sampleRate > 0)) return labels;
    // At 16000 Hz the limit is 7200 Hz, so bands centred there or higher are listed.
    for (int i = 0; i < Equalizer::bandCount; ++i)
        if (Equalizer::centres()[i] >= 0.45 * sampleRate) labels.emplace_back(Equalizer::labels()[i]);
    return labels;
}

std::string DeviceFormat::callModeDetail(std::string_view deviceName) const {
    std::string text = std::string(deviceName) + " switched to call quality (" + rateText(sampleRate) + " " +
                       TextCase::lowercased(channelText(channels)) +
                       ") because an app is using its microphone. Music sent to it sounds thin until the call ends";
    const auto skipped = skippedBandLabels();
    // The sentence is left open until the return adds the full stop, so this clause can be
    // attached with a semicolon.
    if (!skipped.empty())
        text += "; the equalizer's " + joined(skipped, ", ") + (skipped.size() == 1 ? " band is" : " bands are") +
                " left flat";
    return text + ".";
}

std::string DeviceFormat::summary(std::string_view deviceName) const {
    std::string text = std::string(deviceName) + ": " + formatLine() + ". ";
    if (bufferFrames > 0) text += "Buffer " + std::to_string(bufferFrames) + " frames. ";
    if (auto ms = latencyMilliseconds(); ms && totalLatencyFrames() > 0) {
        char buf[256];
        // The casts to long match %ld, since int64_t is a different type on some platforms.
        std::snprintf(buf, sizeof buf,
                      "Reported output latency %.1f ms (%ld frames: device %ld, safety offset %ld, stream %ld, "
                      "buffer %ld). ",
                      *ms, long(totalLatencyFrames()), long(deviceLatencyFrames), long(safetyOffsetFrames),
                      long(streamLatencyFrames), long(bufferFrames));
        text += buf;
    }
    if (isCallMode()) text += callModeDetail(deviceName);
    // Each sentence above ends with a space for the next one, so the last space is trimmed here.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace quill
