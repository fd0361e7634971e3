#pragma once
// One health reading of one live route: the IO thread's running totals since the route started, the
// rates on both sides and the route's clock. The route manager compares successive readings.

#include <cstdint>
#include <optional>
#include <string>

namespace quill {

struct RouteHealthSample {
    double tapRate = 0;           // Hz
    double deviceRate = 0;        // nominal rate of the output device, Hz
    uint64_t shortCycles = 0;     // IO cycles that got fewer tap frames than the output asked for
    uint64_t mismatches = 0;      // IO cycles whose tap and output frame counts differed
    uint64_t overloads = 0;       // processor overloads the device reported
    uint64_t limited = 0;         // IO cycles in which the limiter worked heavily
    std::optional<uint64_t> cycles;  // IO cycles run
    uint32_t bufferFrames = 0;
    bool bluetooth = false;       // the output device is Bluetooth
    std::string clock;            // the route's clock description (may be empty)
    double time = 0;              // seconds of system uptime

    friend bool operator==(const RouteHealthSample&, const RouteHealthSample&) = default;
};

}  // namespace quill
