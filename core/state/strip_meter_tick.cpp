#include "core/state/strip_meter_tick.h"

#include <cmath>

namespace quill {

const StripReading StripReading::silent{};

namespace StripMeterTick {

namespace {
float clean(float v) { return std::isfinite(v) && v >= 0 ? v : 0.0f; }
bool lingers(const MeterGlow& glow) { return glow.intensity > 0 || glow.clipped; }
}  // namespace

float decay(double interval) { return static_cast<float>(std::pow(0.82, interval * 20.0)); }

StripReadings step(const StripReadings& previous, const StripPeaks& fresh, float decay, double at) {
    StripReadings result;
    result.reserve(std::max(previous.size(), fresh.size()));
    for (const auto& [key, peaks] : fresh) {
        auto found = previous.find(key);
        const StripReading& before = found != previous.end() ? found->second : StripReading::silent;
        StripReading reading;
        reading.left = std::max(before.left * decay, clean(peaks.left));
        reading.right = std::max(before.right * decay, clean(peaks.right));
        if (!(reading.level() > floor)) reading.left = reading.right = 0;
        reading.glow = before.glow;
        reading.glow.update(reading.level(), at, MeterGlow::redZoneDB);
        if (reading.level() == 0 && !lingers(reading.glow)) continue;
        result.emplace(key, reading);
    }
    for (const auto& [key, before] : previous) {
        if (fresh.count(key) != 0) continue;
        StripReading reading;
        reading.glow = before.glow;
        reading.glow.update(0, at, MeterGlow::redZoneDB);
        if (lingers(reading.glow)) result.emplace(key, reading);
    }
    return result;
}

std::set<std::string> changedKeys(const StripReadings& from, const StripReadings& to) {
    std::set<std::string> changed;
    for (const auto& [key, reading] : to) {
        auto old = from.find(key);
        if (old == from.end() || !(old->second == reading)) changed.insert(key);
    }
    for (const auto& [key, reading] : from) {
        if (to.count(key) == 0 && !(reading == StripReading::silent)) changed.insert(key);
    }
    return changed;
}

}  // namespace StripMeterTick

}  // namespace quill
