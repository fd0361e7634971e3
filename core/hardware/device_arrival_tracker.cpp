/*
 * Compares successive device lists with a remembered set and holds each difference back until it
 * has lasted the settle time. observe() only updates the two pending maps, while settled() applies
 * what is old enough to known_ and returns it. A device that is briefly missing therefore stays
 * known and causes no report. Both need times from the same clock.
 */
#include "core/hardware/device_arrival_tracker.h"

#include "core/hardware/text_case.h"

#include <algorithm>
#include <cmath>

namespace quill {

// NaN is tested separately because it compares false with everything: left in place, no change
// would ever settle.
DeviceArrivalTracker::DeviceArrivalTracker(const std::vector<DeviceArrival>& present, double settleSeconds)
    : settleSeconds_(std::isnan(settleSeconds) || settleSeconds < 0 ? 0 : settleSeconds) {
    for (const auto& d : present) known_.insert_or_assign(d.uid, d);
}

void DeviceArrivalTracker::observe(const std::vector<DeviceArrival>& present, double now) {
    std::map<std::string, DeviceArrival> current;
    for (const auto& d : present) current.insert_or_assign(d.uid, d);

    // Walks the list rather than the map, which would order arrivals by UID. If a UID occurs
    // twice, the second entry is skipped as already pending.
    for (const auto& d : present) {
        if (known_.count(d.uid) || pendingArrivals_.count(d.uid)) continue;
        pendingArrivals_.emplace(d.uid, Pending{d, now});
        arrivalOrder_.push_back(d.uid);
    }
    // Came and went before settling.
    std::erase_if(pendingArrivals_, [&](const auto& entry) { return !current.count(entry.first); });
    // Has to follow the erase above, because it keeps just the UIDs that are still pending.
    std::erase_if(arrivalOrder_, [&](const std::string& uid) { return !pendingArrivals_.count(uid); });

    // The device is no longer in the list, so its record comes from known_. The time of the first
    // absence is kept: missing since 20.0 with 1.5 s to settle, it is reported from 21.5.
    for (const auto& [uid, device] : known_)
        if (!current.count(uid) && !pendingDepartures_.count(uid)) pendingDepartures_.emplace(uid, Pending{device, now});
    // Came back before its departure settled.
    std::erase_if(pendingDepartures_, [&](const auto& entry) { return current.count(entry.first) > 0; });
}

std::vector<DeviceChange> DeviceArrivalTracker::settled(double now) {
    std::vector<DeviceChange> result;

    std::vector<DeviceArrival> arrived;
    for (const auto& uid : arrivalOrder_) {
        auto it = pendingArrivals_.find(uid);
        if (it != pendingArrivals_.end() && now - it->second.since >= settleSeconds_) arrived.push_back(it->second.device);
    }
    if (!arrived.empty()) {
        // Both containers are updated before arrived is moved into the result, as the loop still
        // needs its UIDs.
        for (const auto& d : arrived) {
            pendingArrivals_.erase(d.uid);
            known_.insert_or_assign(d.uid, d);
        }
        std::erase_if(arrivalOrder_, [&](const std::string& uid) { return !pendingArrivals_.count(uid); });
        result.push_back(DeviceChange::arrived(std::move(arrived)));
    }

    std::vector<DeviceArrival> departed;
    for (const auto& [uid, pending] : pendingDepartures_)
        if (now - pending.since >= settleSeconds_) departed.push_back(pending.device);
    if (!departed.empty()) {
        // The departures come out of the map in UID order, and the stable sort keeps that order
        // between devices whose names compare equal.
        std::stable_sort(departed.begin(), departed.end(), [](const DeviceArrival& a, const DeviceArrival& b) {
            return TextCase::localizedLess(a.name, b.name);
        });
        for (const auto& d : departed) {
            pendingDepartures_.erase(d.uid);
            known_.erase(d.uid);
        }
        result.push_back(DeviceChange::departed(std::move(departed)));
    }
    return result;
}

std::set<std::string> DeviceArrivalTracker::knownUIDs() const {
    std::set<std::string> uids;
    for (const auto& [uid, device] : known_) uids.insert(uid);
    return uids;
}

}  // namespace quill
