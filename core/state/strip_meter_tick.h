#pragma once
// Meter ballistics of the channel strips: the peaks polled from the routes become displayed readings
// that jump up at once and fall back by a fixed factor per 0.05 s, with a red-zone glow each.

#include "core/rules/master_level.h"
#include "core/rules/meter_glow.h"

#include <functional>
#include <set>
#include <string>
#include <unordered_map>

namespace quill {

struct StripReading {
    float left = 0;
    float right = 0;
    MeterGlow glow;

    float level() const { return std::max(left, right); }
    std::vector<float> channels() const { return {left, right}; }
    static const StripReading silent;
    bool operator==(const StripReading&) const = default;
};

using StripReadings = std::unordered_map<std::string, StripReading>;
using StripPeaks = std::unordered_map<std::string, MasterLevel::Channels>;

namespace StripMeterTick {

// Linear; a strip whose louder channel is at or below it shows silence (about -66 dB).
inline constexpr float floor = 0.0005f;

// 0.82 per 0.05 s, for any polling interval.
float decay(double interval);
// The new readings: fresh peaks raise a strip at once, everything else decays; glows advance to `at`.
StripReadings step(const StripReadings& previous, const StripPeaks& fresh, float decay, double at);
// Keys whose display must be redrawn between two reading maps (a missing key reads as silent).
std::set<std::string> changedKeys(const StripReadings& from, const StripReadings& to);
// step() and changedKeys() in one pass, in place, for the poll that runs 20 times a second:
// `readings` becomes the new frame, and `changed` hears each key changedKeys() would name with its new
// reading (silent when it left), before the key leaves. Allocates only for keys new to the frame.
void advance(StripReadings& readings, const StripPeaks& fresh, float decay, double at,
             const std::function<void(const std::string&, const StripReading&)>& changed);

}  // namespace StripMeterTick

}  // namespace quill
