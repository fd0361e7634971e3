#pragma once
// Reports devices that arrived or left once they have stayed present or absent for the settle time:
// arrivals in the order first seen, departures sorted by name. A plain value: the owner feeds it the
// devices present now with the time (seconds of uptime) and asks what has settled.

#include "core/hardware/device_arrival.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quill {

class DeviceArrivalTracker {
public:
    static constexpr double defaultSettleSeconds = 1.5;

    // The given devices are taken as present and never reported as arrivals.
    explicit DeviceArrivalTracker(const std::vector<DeviceArrival>& present = {},
                                  double settleSeconds = defaultSettleSeconds);

    void observe(const std::vector<DeviceArrival>& present, double now);
    // Nothing, one arrived change, one departed change, or arrived followed by departed.
    std::vector<DeviceChange> settled(double now);

    std::set<std::string> knownUIDs() const;
    int pendingArrivalCount() const { return int(pendingArrivals_.size()); }
    double settleSeconds() const { return settleSeconds_; }

private:
    struct Pending {
        DeviceArrival device;
        double since = 0;
    };

    double settleSeconds_;
    std::map<std::string, DeviceArrival> known_;
    std::map<std::string, Pending> pendingArrivals_;
    std::map<std::string, Pending> pendingDepartures_;
    std::vector<std::string> arrivalOrder_;
};

}  // namespace quill
