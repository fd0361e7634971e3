/*
 * Reduces a described device to the fields a notice carries, and maps its kind to and from a word.
 * A device with channels in both directions gives a single record, as an output.
 */
#include "core/hardware/device_arrival.h"

namespace quill {

std::optional<DeviceArrival> DeviceArrival::from(const AudioDevice& device) {
    if (device.isOutput()) return DeviceArrival{device.uid, device.name, Kind::output, device.transport};
    if (device.isInput()) return DeviceArrival{device.uid, device.name, Kind::input, device.transport};
    return std::nullopt;
}

std::string_view toWord(DeviceArrival::Kind kind) { return kind == DeviceArrival::Kind::output ? "output" : "input"; }

template <> std::optional<DeviceArrival::Kind> fromWord<DeviceArrival::Kind>(std::string_view word) {
    if (word == "output") return DeviceArrival::Kind::output;
    if (word == "input") return DeviceArrival::Kind::input;
    // Matching is exact, so "Output" is rejected too.
    return std::nullopt;
}

}  // namespace quill
