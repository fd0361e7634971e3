#pragma once
// A device worth an arrival or departure notice, and the change the arrival tracker reports.

#include "core/hardware/audio_device.h"
#include "core/hardware/hash_combine.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

template <typename E> std::optional<E> fromWord(std::string_view word);

struct DeviceArrival {
    enum class Kind { output, input };

    std::string uid;
    std::string name;
    Kind kind = Kind::output;
    std::string transport;  // a transport word

    // Output when the device has output channels, else input when it has input channels, else none.
    static std::optional<DeviceArrival> from(const AudioDevice& device);

    friend bool operator==(const DeviceArrival&, const DeviceArrival&) = default;
};

std::string_view toWord(DeviceArrival::Kind kind);
template <> std::optional<DeviceArrival::Kind> fromWord<DeviceArrival::Kind>(std::string_view word);

// Devices that arrived or departed, reported together.
struct DeviceChange {
    enum class Kind { arrived, departed };
    Kind kind = Kind::arrived;
    std::vector<DeviceArrival> devices;

    static DeviceChange arrived(std::vector<DeviceArrival> devices) { return {Kind::arrived, std::move(devices)}; }
    static DeviceChange departed(std::vector<DeviceArrival> devices) { return {Kind::departed, std::move(devices)}; }

    friend bool operator==(const DeviceChange&, const DeviceChange&) = default;
};

}  // namespace quill

template <>
struct std::hash<quill::DeviceArrival> {
    size_t operator()(const quill::DeviceArrival& a) const {
        return quill::hashFields(a.uid, a.name, static_cast<int>(a.kind), a.transport);
    }
};
