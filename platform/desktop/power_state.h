#pragma once
// The machine's power state: how hot it runs and whether a power-saving profile is on. Read from
// /sys where the kernel offers it (thermal zones and their trip points, the ACPI platform profile),
// otherwise nominal. Tests set the readings.

#include <optional>
#include <string>

namespace quill {

enum class ThermalState { nominal, fair, serious, critical };

struct PowerReading {
    ThermalState thermal = ThermalState::nominal;
    bool lowPowerMode = false;
    friend bool operator==(const PowerReading&, const PowerReading&) = default;
};

namespace PowerState {

// The current reading: the one set for tests when there is one, else the system's.
PowerReading read();
// Replaces the system's reading until cleared with an absent value.
void setForTesting(std::optional<PowerReading> reading);
// The reading found under a /sys root (a folder holding class/thermal and firmware/acpi).
PowerReading readFrom(const std::string& sysRoot);
// The visualiser saves power when the machine runs hot or a power-saving profile is on.
inline bool wantsLowPower(const PowerReading& r) {
    return r.thermal == ThermalState::serious || r.thermal == ThermalState::critical || r.lowPowerMode;
}

}  // namespace PowerState
}  // namespace quill
