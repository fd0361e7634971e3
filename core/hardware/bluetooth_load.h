#pragma once
// Who is holding each Bluetooth output awake: whether the server says it runs, which applications have
// it open, how many of our routes play to it; and the one line the events log gets about it.

#include "core/hardware/audio_device.h"
#include "core/hardware/audio_process.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill {

struct BluetoothHolder {
    std::string name;  // an application's display name
    bool playing = false;
    friend bool operator==(const BluetoothHolder&, const BluetoothHolder&) = default;
};

struct BluetoothStream {
    std::string name;
    bool running = false;
    std::vector<BluetoothHolder> holders;  // one per display name
    int routes = 0;
    friend bool operator==(const BluetoothStream&, const BluetoothStream&) = default;
};

namespace BluetoothLoad {

// One stream per Bluetooth output among the devices, in their order. `routesTo` counts the live routes
// that play to a device id; it is called once per Bluetooth output.
std::vector<BluetoothStream> read(const std::vector<AudioDevice>& devices, const std::vector<AudioProcess>& processes,
                                  const std::function<int(uint32_t)>& routesTo);
bool isRunningSomewhere(uint32_t deviceID);
// Absent for no streams.
std::optional<std::string> summary(const std::vector<BluetoothStream>& streams);

}  // namespace BluetoothLoad

}  // namespace quill
