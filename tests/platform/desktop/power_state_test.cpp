// The power-state stand-in: thermal zones, the platform profile and the readings tests set.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop/power_state.h"

namespace quill {
namespace {

// Builds a small tree laid out like Linux's /sys, checks what PowerState::readFrom makes of it as
// files are added, then checks that a reading set for tests is what PowerState::read returns.
TEST(PowerState, ReadsThermalZonesAndThePlatformProfile) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quill-power-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto write = [&root](const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text << "\n";
    };
    EXPECT_EQ(PowerState::readFrom(root.string()), PowerReading{});
    write("class/thermal/thermal_zone0/temp", "50000");
    write("class/thermal/thermal_zone0/trip_point_0_type", "passive");
    write("class/thermal/thermal_zone0/trip_point_0_temp", "70000");
    write("class/thermal/thermal_zone0/trip_point_1_type", "critical");
    write("class/thermal/thermal_zone0/trip_point_1_temp", "100000");
    // 50000 lies below both trip points, 70000 and 100000.
    EXPECT_EQ(PowerState::readFrom(root.string()).thermal, ThermalState::nominal);
    write("class/thermal/thermal_zone1/temp", "90000");
    write("class/thermal/thermal_zone1/trip_point_0_type", "hot");
    write("class/thermal/thermal_zone1/trip_point_0_temp", "85000");
    // Zone 0 is still nominal, but zone 1 at 90000 has passed its hot point of 85000, so the worse
    // zone decides.
    EXPECT_EQ(PowerState::readFrom(root.string()).thermal, ThermalState::serious);
    write("firmware/acpi/platform_profile", "low-power");
    EXPECT_TRUE(PowerState::readFrom(root.string()).lowPowerMode);
    fs::remove_all(root);

    PowerState::setForTesting(PowerReading{ThermalState::critical, false});
    EXPECT_EQ(PowerState::read().thermal, ThermalState::critical);
    // The set reading outlives this test unless cleared, and later tests in the process would see
    // it.
    PowerState::setForTesting(std::nullopt);
}

}  // namespace
}  // namespace quill
