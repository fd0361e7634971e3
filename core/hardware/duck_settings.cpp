/*
 * Decodes and applies the settings for lowering other applications while a trigger one plays. JSON
 * is read leniently into a limited depth. triggerActive reduces the process list to a yes or no,
 * targetDB turns that into a level, slew moves the current level towards it and factor makes it a
 * linear gain. None of these functions keeps state, so the caller holds the current level between
 * steps and asks mayDuck which applications may be lowered.
 */
#include "core/hardware/duck_settings.h"

#include "core/hardware/text_case.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quill {

namespace {

// Clamped in double precision so that a huge stored number never overflows on its way to a float.
double clampedDepth(double depth) {
    if (!std::isfinite(depth)) return DuckSettings::defaultDepthDB;
    return std::max(std::min(depth, double(DuckSettings::maxDepthDB)), double(DuckSettings::minDepthDB));
}

// The double whose shortest decimal form is the float's own, so that 12.1f is written as 12.1.
double shortestDouble(float value) {
    // A float's shortest form takes at most 15 characters, so there is room for the terminator
    // that strtod needs and to_chars does not write.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return value;
    *end = '\0';
    return std::strtod(buf, nullptr);
}

}  // namespace

DuckSettings::DuckSettings(bool enabled, std::vector<std::string> triggers, float depthDB)
    : enabled(enabled), triggers(std::move(triggers)), depthDB(clamped(depthDB)) {}

float DuckSettings::clamped(float depthDB) { return float(clampedDepth(depthDB)); }

bool DuckSettings::isTrigger(std::string_view bundleID) const {
    return std::any_of(triggers.begin(), triggers.end(),
                       [&](const std::string& t) { return TextCase::equalIgnoringCase(t, bundleID); });
}

void from_json(const nlohmann::json& j, DuckSettings& settings) {
    const auto& object = j.get_ref<const nlohmann::json::object_t&>();  // throws unless an object
    // Filled separately and moved over at the end: a throw leaves the caller's settings untouched,
    // and a missing key resets its field instead of keeping the old value.
    DuckSettings out;
    if (auto it = object.find("enabled"); it != object.end() && it->second.is_boolean())
        out.enabled = it->second.get<bool>();
    if (auto it = object.find("triggers"); it != object.end() && it->second.is_array()) {
        const auto& list = it->second;
        // All or nothing: one entry that is not a string leaves the whole list empty.
        if (std::all_of(list.begin(), list.end(), [](const nlohmann::json& e) { return e.is_string(); }))
            for (const auto& e : list) out.triggers.push_back(e.get<std::string>());
    }
    if (auto it = object.find("depthDB"); it != object.end() && it->second.is_number())
        out.depthDB = float(clampedDepth(it->second.get<double>()));
    settings = std::move(out);
}

void to_json(nlohmann::json& j, const DuckSettings& settings) {
    j = nlohmann::json{{"enabled", settings.enabled},
                       {"triggers", settings.triggers},
                       {"depthDB", shortestDouble(settings.depthDB)}};
}

namespace Duck {

bool triggerActive(const std::vector<std::string>& triggers, const std::vector<AudioProcess>& processes) {
    if (triggers.empty() || processes.empty()) return false;
    for (const auto& p : processes) {
        if (!p.isRunningOutput) continue;
        for (const auto& t : triggers)
            if (TextCase::equalIgnoringCase(p.bundleID, t)) return true;
    }
    return false;
}

float targetDB(bool active, float depthDB) { return active ? -DuckSettings::clamped(depthDB) : 0.0f; }

float slew(float currentDB, float targetDB, double seconds) {
    // Without a usable level or time step the level jumps to the target, or to 0 dB when the
    // target itself is not finite. Written as !(seconds > 0) so that NaN is caught too.
    if (!std::isfinite(currentDB) || !std::isfinite(targetDB) || !(seconds > 0))
        return std::isfinite(targetDB) ? targetDB : 0.0f;
    // With seconds at 0.025 a fall is at most 3.75 dB and a rise 0.5 dB. From 0 to -12 the level
    // passes -3.75, -7.5 and -11.25, then max stops it at -12 on the fourth call.
    if (targetDB < currentDB) return std::max(float(currentDB - attackDBPerSecond * seconds), targetDB);
    return std::min(float(currentDB + releaseDBPerSecond * seconds), targetDB);
}

float factor(float db) {
    if (!std::isfinite(db) || db >= 0) return 1.0f;
    return std::pow(10.0f, db / 20.0f);
}

bool mayDuck(std::string_view bundleID, const DuckSettings& settings, const Exclusions& exclusions) {
    if (bundleID.empty()) return false;
    // Only the protected list is asked, so hiding an application does not by itself exempt it from
    // ducking.
    if (exclusions.isProtected(bundleID)) return false;
    return !settings.isTrigger(bundleID);
}

}  // namespace Duck

}  // namespace quill
