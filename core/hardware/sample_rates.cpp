/*
 * Reads a device's nominal rate and offered ranges into a plain RateDevice, sorts a list of those
 * by what a switch to a target rate would mean for each, and words the outcome as one sentence.
 * describe and setNominalRate deal with the device itself; the other functions work on values
 * alone. plan changes nothing: whoever sets the rates hands the same items back to summary,
 * together with the names of the devices that failed.
 */
#include "core/hardware/sample_rates.h"

#include "core/hardware/devices.h"
#include "core/hardware/joined.h"
#include "core/hardware/property_fallback.h"
#include "core/hardware/route_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quill::SampleRates {

RateDevice describe(const AudioDevice& device) {
    RateDevice d{device.uid, device.name, RouteClock::transportIsBluetooth(device.id, device.transport),
                 Devices::sampleRate(device.id), {}};
    // A range with its bounds reversed, or with a NaN bound, fails this test and is left out. With
    // no range left, supports answers false for every rate.
    for (const auto& r : PropertyFallback::arrayOrEmpty<hal::ValueRange>(
             device.id, CAProperty::address(hal::kAvailableNominalSampleRates)))
        if (r.minimum <= r.maximum) d.ranges.push_back(r);
    return d;
}

void setNominalRate(uint32_t deviceID, double rate) {
    CAProperty::setValue(deviceID, CAProperty::address(hal::kNominalSampleRate), rate);
}

bool supports(double rate, const std::vector<hal::ValueRange>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const hal::ValueRange& r) {
        return r.minimum - 0.5 <= rate && rate <= r.maximum + 0.5;
    });
}

std::vector<RatePlanItem> plan(const std::vector<RateDevice>& devices, double target) {
    std::vector<RatePlanItem> items;
    items.reserve(devices.size());
    for (const auto& d : devices) {
        RateAction action = RateAction::unsupported;
        // The order of the tests matters. A Bluetooth device already at the target counts as
        // already, and one at another rate is never marked set, even if its ranges hold the
        // target. A current rate of 47999.6 is 0.4 Hz off 48000, so it needs no switch.
        if (std::abs(d.current - target) < 0.5)
            action = RateAction::already;
        else if (d.bluetooth)
            action = RateAction::bluetooth;
        else if (supports(target, d.ranges))
            action = RateAction::set;
        items.push_back({d.uid, d.name, d.current, action});
    }
    return items;
}

std::string label(double rate) {
    if (!std::isfinite(rate) || !(rate > 0)) return "?";
    const double k = rate / 1000;
    char buf[64];
    const double whole = std::round(k);
    // Rates within 50 Hz of a whole kilohertz lose the decimal: 11025 gives 11.025 and prints
    // "11k", while 44100 is 0.1 away from 44 and prints "44.1k".
    if (std::abs(k - whole) <= 0.05)
        std::snprintf(buf, sizeof buf, "%.0fk", whole);
    else
        std::snprintf(buf, sizeof buf, "%.1fk", k);
    return buf;
}

std::optional<std::string> showSafetyNote(std::string_view transport) {
    if (transport == "bluetooth" || transport == "bluetooth-le")
        return "Bluetooth: not show-safe (adds delay, can drop out, drops to call quality when a mic opens).";
    return std::nullopt;
}

std::string summary(const std::vector<RatePlanItem>& items, const std::vector<std::string>& failed) {
    const std::string target = label(showRate);
    // Failures are matched by name, not uid, so the list must hold the names exactly as the items
    // carry them.
    const auto hasFailed = [&](const std::string& name) {
        return std::find(failed.begin(), failed.end(), name) != failed.end();
    };
    std::vector<std::string> switched, already, cannot;
    for (const auto& item : items) {
        if (item.action == RateAction::set && !hasFailed(item.name))
            switched.push_back(item.name + " " + label(item.current) + " \xE2\x86\x92 " + target);
        if (item.action == RateAction::already) already.push_back(item.name);
        if (item.action == RateAction::bluetooth)
            cannot.push_back(item.name + " (Bluetooth, " + label(item.current) + ")");
    }
    // A second pass, so that Bluetooth outputs come before the unsupported ones whatever order the
    // items are in.
    for (const auto& item : items)
        if (item.action == RateAction::unsupported)
            cannot.push_back(item.name + " (no " + target + ", " + label(item.current) + ")");

    std::vector<std::string> lines;
    if (!switched.empty()) lines.push_back("Switched: " + joined(switched, ", "));
    if (!already.empty()) lines.push_back("Already " + target + ": " + joined(already, ", "));
    if (!cannot.empty()) lines.push_back("Cannot change: " + joined(cannot, ", "));
    if (!failed.empty()) lines.push_back("Failed: " + joined(failed, ", "));
    // Reached only when both arguments are empty, since an item marked set that is not listed as
    // switched has its name in the failed list.
    if (lines.empty()) return "Set All Outputs to " + target + ": no outputs";
    return "Set All Outputs to " + target + ". " + joined(lines, ". ") + ".";
}

}  // namespace quill::SampleRates
