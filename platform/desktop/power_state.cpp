/*
 * Reads heat and power profile from small text files under a sysfs root and reduces them to one
 * PowerReading. The hottest thermal zone decides the thermal state, and a file that is missing or
 * unreadable counts as nominal or as no power saving. A reading set for tests takes precedence,
 * and with it no file is touched.
 */
#include "platform/desktop/power_state.h"

#include "platform/files/bounded_file.h"

#include <filesystem>
#include <sstream>
#include <mutex>

namespace quill::PowerState {

namespace {

std::mutex overrideMutex;
std::optional<PowerReading> overrideReading;

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    const FileBytes read = readBoundedFile(file, 64u << 10);
    if (!read.bytes) return std::nullopt;
    std::istringstream in(*read.bytes);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

std::optional<long long> number(const std::filesystem::path& file) {
    const std::optional<std::string> line = firstLine(file);
    if (!line || line->empty()) return std::nullopt;
    // stoll throws on text without a leading number and on values out of range; both count as no
    // reading.
    try {
        return std::stoll(*line);
    } catch (...) {
        return std::nullopt;
    }
}

// One zone's state: its temperature against its passive, hot and critical trip points.
ThermalState zoneState(const std::filesystem::path& zone) {
    const std::optional<long long> temperature = number(zone / "temp");
    if (!temperature) return ThermalState::nominal;
    ThermalState state = ThermalState::nominal;
    // Trip points are numbered without gaps from 0, so the first missing type file ends the
    // search. At 85000 with passive at 80000 and hot at 90000, the zone is fair.
    for (int i = 0; i < 32; ++i) {
        const std::string prefix = "trip_point_" + std::to_string(i) + "_";
        const std::optional<std::string> type = firstLine(zone / (prefix + "type"));
        if (!type) break;
        const std::optional<long long> trip = number(zone / (prefix + "temp"));
        // A trip point at zero or below is taken as unset; otherwise each zone would seem to have
        // reached it.
        if (!trip || *trip <= 0 || *temperature < *trip) continue;
        ThermalState reached = ThermalState::nominal;
        if (*type == "critical") reached = ThermalState::critical;
        else if (*type == "hot") reached = ThermalState::serious;
        else if (*type == "passive") reached = ThermalState::fair;
        if (reached > state) state = reached;
    }
    return state;
}

}  // namespace

PowerReading readFrom(const std::string& sysRoot) {
    namespace fs = std::filesystem;
    PowerReading reading;
    std::error_code error;
    const fs::path thermal = fs::path(sysRoot) / "class" / "thermal";
    // A missing thermal folder sets the error instead of throwing, so the loop is skipped and the
    // state stays nominal.
    for (fs::directory_iterator it(thermal, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("thermal_zone", 0) != 0) continue;
        const ThermalState state = zoneState(it->path());
        if (state > reading.thermal) reading.thermal = state;
    }
    const std::optional<std::string> profile = firstLine(fs::path(sysRoot) / "firmware" / "acpi" / "platform_profile");
    reading.lowPowerMode = profile && (*profile == "low-power" || *profile == "quiet");
    return reading;
}

PowerReading read() {
    {
        // The lock ends with this block, so the slower file reads happen without it.
        std::lock_guard lock(overrideMutex);
        if (overrideReading) return *overrideReading;
    }
    return readFrom("/sys");
}

void setForTesting(std::optional<PowerReading> reading) {
    std::lock_guard lock(overrideMutex);
    overrideReading = reading;
}

}  // namespace quill::PowerState
