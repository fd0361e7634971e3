/*
 * Builds device descriptions and formats from separate property reads on the audio server.
 * describe() turns one device ID into a value, and the listings and lookups are built on it;
 * outputs() and announceable() start from allButAggregates() and then filter. format() follows its
 * own path, reading rate, buffer and latency from the device and the sample format from its first
 * output stream. As the reads are separate, a device can disappear between two of them, which is
 * why each has a fallback.
 */
#include "core/hardware/devices.h"

#include "core/hardware/property_fallback.h"
#include "core/hardware/device_format.h"
#include "core/hardware/names.h"
#include "core/hardware/text_case.h"

#include <algorithm>

namespace quill::Devices {

namespace {

using PropertyFallback::arrayOrEmpty;
using PropertyFallback::valueOr;

// The UID prefix is checked as well as the class, because a failed class read yields 0 and leaves
// isAggregate false.
bool isListedDevice(const AudioDevice& d) {
    return !d.isAggregate && !d.uid.starts_with(Names::aggregateUIDPrefix) && !isCallAppDevice(d);
}

}  // namespace

std::vector<AudioDevice> all() {
    std::vector<AudioDevice> devices;
    // An ID from this list may be gone by the time it is described; describe() then returns
    // nothing and the device is skipped.
    for (uint32_t id : arrayOrEmpty<uint32_t>(kSystemObject, CAProperty::address(hal::kDevices)))
        if (auto d = describe(id)) devices.push_back(std::move(*d));
    return devices;
}

std::optional<AudioDevice> describe(uint32_t deviceID) {
    auto uid = PropertyFallback::string(deviceID, CAProperty::address(hal::kDeviceUID));
    if (!uid) return std::nullopt;
    AudioDevice d;
    d.id = deviceID;
    d.uid = std::move(*uid);
    d.name = PropertyFallback::string(deviceID, CAProperty::address(hal::kObjectName)).value_or("(unnamed)");
    d.transport = transportName(valueOr<uint32_t>(deviceID, CAProperty::address(hal::kTransportType), 0));
    d.isAggregate = valueOr<uint32_t>(deviceID, CAProperty::address(hal::kObjectClass), 0) == hal::kClassAggregateDevice;
    d.outputChannels = channelCount(deviceID, hal::kScopeOutput);
    d.inputChannels = channelCount(deviceID, hal::kScopeInput);
    return d;
}

namespace {

// Every device but the aggregates, described. An aggregate is never listed, so only its class is read: with
// a route on every application, nearly all devices are the routes' own aggregates.
std::vector<AudioDevice> allButAggregates() {
    std::vector<AudioDevice> devices;
    for (uint32_t id : arrayOrEmpty<uint32_t>(kSystemObject, CAProperty::address(hal::kDevices))) {
        // A failed class read gives 0 and lets the device through to describe(), which reads the
        // class again; the callers' filter then tests that second result.
        if (valueOr<uint32_t>(id, CAProperty::address(hal::kObjectClass), 0) == hal::kClassAggregateDevice) continue;
        if (auto d = describe(id)) devices.push_back(std::move(*d));
    }
    return devices;
}

}  // namespace

std::vector<AudioDevice> outputs() {
    std::vector<AudioDevice> list = allButAggregates();
    std::erase_if(list, [](const AudioDevice& d) { return !(d.isOutput() && isListedDevice(d)); });
    return list;
}

std::vector<AudioDevice> announceable() {
    std::vector<AudioDevice> list = allButAggregates();
    std::erase_if(list, [](const AudioDevice& d) { return !((d.isOutput() || d.isInput()) && isListedDevice(d)); });
    return list;
}

// Both texts are lowercased before the search, so a pattern added here has to be in lower case to
// match.
bool isCallAppDevice(const AudioDevice& device) {
    const std::string name = TextCase::lowercased(device.name);
    const std::string uid = TextCase::lowercased(device.uid);
    return name.find("teams audio") != std::string::npos || uid.find("msloopbackdriver") != std::string::npos ||
           name.find("zoomaudiodevice") != std::string::npos || uid.find("zoomaudiodevice") != std::string::npos;
}

std::optional<AudioDevice> findByUID(std::string_view uid) {
    // The loop keeps the temporary list alive, so the match can be moved out of it. Every device
    // is described before the first comparison, which makes this a costly lookup for frequent use.
    for (auto& d : all())
        if (d.uid == uid) return std::move(d);
    return std::nullopt;
}

// Separate passes let a better match late in the list beat a weaker one before it: "speakers"
// picks "Speakers" even when "Desk Speakers" comes first. An empty fragment is contained in every
// name, so unless a name or UID is itself empty, the last pass returns the first device.
std::optional<AudioDevice> match(std::string_view fragment, const std::vector<AudioDevice>& devices) {
    const std::string wanted = TextCase::lowercased(fragment);
    for (const auto& d : devices)
        if (TextCase::lowercased(d.name) == wanted) return d;
    for (const auto& d : devices)
        if (d.uid == fragment) return d;
    for (const auto& d : devices)
        if (TextCase::lowercased(d.name).find(wanted) != std::string::npos) return d;
    return std::nullopt;
}

// Searches only the devices offered as outputs, so an aggregate or an input-only device is not
// found by this route, unlike with findByUID().
std::optional<AudioDevice> findByNameFragment(std::string_view fragment) { return match(fragment, outputs()); }

std::optional<AudioDevice> defaultOutput() {
    const uint32_t id = valueOr<uint32_t>(kSystemObject, CAProperty::address(hal::kDefaultOutputDevice), 0);
    // 0 is also the fallback for a failed read, so both cases end as no default device.
    if (id == 0) return std::nullopt;
    // The listing filter is not applied, so the result can be an aggregate or a call app's device
    // that outputs() leaves out.
    return describe(id);
}

double sampleRate(uint32_t deviceID) {
    return valueOr<double>(deviceID, CAProperty::address(hal::kNominalSampleRate), 0.0);
}

int channelCount(uint32_t deviceID, hal::FourCharCode scope) {
    // Variable-length data: read as exactly the announced bytes, then decoded.
    const auto bytes = arrayOrEmpty<uint8_t>(deviceID, CAProperty::address(hal::kStreamConfiguration, scope));
    int channels = 0;
    // Adds up the decoded entries: two entries of 2 channels each make 4.
    for (uint32_t n : hal::decodeStreamConfiguration(bytes.data(), bytes.size())) channels += int(n);
    return channels;
}

int streamCount(uint32_t deviceID, hal::FourCharCode scope) {
    return int(arrayOrEmpty<uint32_t>(deviceID, CAProperty::address(hal::kStreams, scope)).size());
}

std::optional<DeviceFormat> format(uint32_t deviceID, std::optional<std::string_view> transport) {
    using CAProperty::address;
    using CAProperty::has;
    // Presence of the property decides here, not a successful read. If the property exists but
    // reading it fails, a format with rate 0 is still returned, and the text functions treat that
    // rate as unknown.
    if (!has(deviceID, address(hal::kNominalSampleRate))) return std::nullopt;
    // A property the device lacks reads as 0 without asking.
    const auto framesIfPresent = [](uint32_t object, const hal::PropertyAddress& a) -> int64_t {
        // The server's 32-bit value is widened to 64 bits, so adding the latency parts later
        // cannot wrap.
        return has(object, a) ? valueOr<uint32_t>(object, a, 0) : 0;
    };

    DeviceFormat f;
    // Passing the transport saves a read. The word is taken unchecked and must be spelled as
    // transportName() spells it, because isBluetooth() compares it exactly.
    f.transport = transport ? std::string(*transport)
                            : transportName(valueOr<uint32_t>(deviceID, address(hal::kTransportType), 0));
    f.sampleRate = sampleRate(deviceID);
    f.channels = channelCount(deviceID, hal::kScopeOutput);
    f.bufferFrames = framesIfPresent(deviceID, address(hal::kBufferFrameSize));
    f.deviceLatencyFrames = framesIfPresent(deviceID, address(hal::kLatency, hal::kScopeOutput));
    f.safetyOffsetFrames = framesIfPresent(deviceID, address(hal::kSafetyOffset, hal::kScopeOutput));
    f.hasInput = channelCount(deviceID, hal::kScopeInput) > 0;

    const auto streams = arrayOrEmpty<uint32_t>(deviceID, address(hal::kStreams, hal::kScopeOutput));
    if (!streams.empty()) {
        // The first output stream stands for the device: with several streams, the latency and bit
        // depth of the others are not considered.
        const uint32_t stream = streams.front();
        // A stream is an object of its own, so its latency is asked with the stream's ID and adds
        // to the device latency read above.
        f.streamLatencyFrames = framesIfPresent(stream, address(hal::kLatency));
        if (has(stream, address(hal::kPhysicalFormat))) {
            // If this read fails, the bit depth stays 0 and formatText() leaves it out of the
            // caption.
            const auto physical = valueOr(stream, address(hal::kPhysicalFormat), hal::StreamBasicDescription{});
            f.bitsPerChannel = int(physical.bitsPerChannel);
            f.isFloat = (physical.formatFlags & hal::kFormatFlagIsFloat) != 0;
        }
    }
    return f;
}

// Other code compares these words, so changing one has effects elsewhere:
// DeviceFormat::isBluetooth(), and through it the call mode test, depends on "bluetooth" and
// "bluetooth-le".
std::string transportName(uint32_t transportCode) {
    switch (transportCode) {
    case hal::kTransportBuiltIn: return "built-in";
    case hal::kTransportUSB: return "usb";
    case hal::kTransportHDMI: return "hdmi";
    case hal::kTransportDisplayPort: return "displayport";
    case hal::kTransportThunderbolt: return "thunderbolt";
    case hal::kTransportFireWire: return "firewire";
    case hal::kTransportPCI: return "pci";
    case hal::kTransportBluetooth: return "bluetooth";
    case hal::kTransportBluetoothLE: return "bluetooth-le";
    case hal::kTransportAirPlay: return "airplay";
    case hal::kTransportVirtual: return "virtual";
    case hal::kTransportAggregate: return "aggregate";
    // Wired and wireless share one word, so the code cannot be recovered from the text.
    case hal::kTransportContinuityWired:
    case hal::kTransportContinuityWireless: return "continuity";
    default: return "other";
    }
}

}  // namespace quill::Devices
