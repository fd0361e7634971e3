#pragma once
// The banner of settled device changes: devices that arrived, devices that left (each with the
// sentence of what it meant for the applications) and outputs that dropped to call quality.

#include "app/model/app_entry.h"
#include "core/hardware/device_arrival.h"
#include "core/state/uuid.h"

#include <functional>
#include <string>
#include <vector>

namespace quill {

struct DeviceAlert {
    static constexpr double showSeconds = 8;

    struct Departure {
        DeviceArrival device;
        std::string text;
        bool operator==(const Departure&) const = default;
    };
    using DepartureText = std::function<std::string(const DeviceArrival&)>;

    Uuid id = Uuid::random();
    double shownAt = 0;  // uptime in seconds when the alert was made; merging does not move it
    std::vector<DeviceArrival> arrived;
    std::vector<Departure> departed;
    std::vector<CallModeNote> callMode;

    DeviceAlert(const DeviceChange& change, const DepartureText& departureText, double now);
    DeviceAlert(const std::vector<CallModeNote>& notes, double now);

    DeviceAlert merging(const DeviceChange& change, const DepartureText& departureText) const;
    DeviceAlert merging(const std::vector<CallModeNote>& notes) const;

    bool isExpired(double now) const { return now - shownAt > showSeconds; }
    bool isEmpty() const { return arrived.empty() && departed.empty() && callMode.empty(); }
    std::vector<DeviceArrival> newOutputs() const;

    std::string title() const;
    std::vector<std::string> lines() const;
    std::string spoken() const;

    // shownAt takes no part.
    bool operator==(const DeviceAlert& o) const {
        return id == o.id && arrived == o.arrived && departed == o.departed && callMode == o.callMode;
    }

private:
    void add(const DeviceChange& change, const DepartureText& departureText);
    void add(const std::vector<CallModeNote>& notes);
};

}  // namespace quill
