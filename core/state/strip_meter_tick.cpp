#include "core/state/strip_meter_tick.h"

#include <cmath>

namespace quill {

const StripReading StripReading::silent{};

namespace StripMeterTick {

namespace {
float clean(float v) { return std::isfinite(v) && v >= 0 ? v : 0.0f; }
bool lingers(const MeterGlow& glow) { return glow.intensity > 0 || glow.clipped; }

// A strip's next reading from its previous one and its fresh peaks (none: 0 on both sides).
StripReading next(const StripReading& before, const MasterLevel::Channels* peaks, float decay, double at) {
    StripReading reading;
    if (peaks) {
        reading.left = std::max(before.left * decay, clean(peaks->left));
        reading.right = std::max(before.right * decay, clean(peaks->right));
        if (!(reading.level() > floor)) reading.left = reading.right = 0;
    }
    reading.glow = before.glow;
    reading.glow.update(reading.level(), at, MeterGlow::redZoneDB);
    return reading;
}

bool stays(const StripReading& reading) { return reading.level() != 0 || lingers(reading.glow); }

}  // namespace

float decay(double interval) { return static_cast<float>(std::pow(0.82, interval * 20.0)); }

StripReadings step(const StripReadings& previous, const StripPeaks& fresh, float decay, double at) {
    StripReadings result;
    result.reserve(std::max(previous.size(), fresh.size()));
    for (const auto& [key, peaks] : fresh) {
        auto found = previous.find(key);
        const StripReading reading = next(found != previous.end() ? found->second : StripReading::silent, &peaks, decay, at);
        if (stays(reading)) result.emplace(key, reading);
    }
    for (const auto& [key, before] : previous) {
        if (fresh.count(key) != 0) continue;
        const StripReading reading = next(before, nullptr, decay, at);
        if (stays(reading)) result.emplace(key, reading);
    }
    return result;
}

void advance(StripReadings& readings, const StripPeaks& fresh, float decay, double at,
             const std::function<void(const std::string&, const StripReading&)>& changed) {
    // A key that is neither in the old frame nor in the new one reads as silent in both, so a key
    // changed exactly when its reading, silent when absent, differs.
    size_t freshKept = 0;  // keys of `fresh` left in the frame
    for (const auto& [key, peaks] : fresh) {
        auto found = readings.find(key);
        const bool had = found != readings.end();
        const StripReading reading = next(had ? found->second : StripReading::silent, &peaks, decay, at);
        if (!stays(reading)) {
            if (!had) continue;
            if (!(found->second == StripReading::silent)) changed(key, StripReading::silent);
            readings.erase(found);
            continue;
        }
        ++freshKept;
        if (!had) {
            changed(key, reading);
            readings.emplace(key, reading);
        } else if (!(found->second == reading)) {
            found->second = reading;
            changed(key, reading);
        }
    }
    // Usually every strip in the frame had fresh peaks: then none is left to fade.
    if (freshKept == readings.size()) return;
    for (auto it = readings.begin(); it != readings.end();) {
        if (fresh.count(it->first) != 0) {
            ++it;
            continue;
        }
        const StripReading reading = next(it->second, nullptr, decay, at);
        if (stays(reading)) {
            if (!(it->second == reading)) {
                it->second = reading;
                changed(it->first, reading);
            }
            ++it;
        } else {
            if (!(it->second == StripReading::silent)) changed(it->first, StripReading::silent);
            it = readings.erase(it);
        }
    }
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
