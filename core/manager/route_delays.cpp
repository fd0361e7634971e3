/*
 * Works out how long each wanted route must wait before it plays. routeDelays copies its keys into
 * the smaller form that alignmentDelays takes, which evens out the latencies among the outputs of
 * one application; the device's own delay is then added to that result. Nothing is stored here,
 * and latencies come in through a callback.
 */
#include "core/manager/route_delays.h"

#include "core/route/dsp/alignment.h"

namespace quill::RouteDelays {

std::unordered_map<std::string, double> alignmentDelays(const std::vector<AlignmentKey>& keys, bool enabled,
                                                        const Latency& latency) {
    std::unordered_map<std::string, double> delays;
    // Seeding with 0 gives a key its entry even when sync is off or its application has a single
    // output.
    for (const auto& k : keys) delays[k.key] = 0;
    if (!enabled) return delays;
    std::map<std::string, std::vector<const AlignmentKey*>> groups;
    for (const auto& k : keys) groups[k.bundle].push_back(&k);
    for (const auto& [bundle, group] : groups) {
        if (group.size() < 2) continue;
        std::vector<double> latencies;
        latencies.reserve(group.size());
        // Latencies follow the group's order, so aligned[i] belongs to group[i].
        for (const auto* k : group) latencies.push_back(latency(k->deviceID));
        const std::vector<double> aligned = Alignment::delays(latencies);
        for (size_t i = 0; i < group.size() && i < aligned.size(); ++i) delays[group[i]->key] = aligned[i];
    }
    return delays;
}

std::unordered_map<std::string, double> routeDelays(const std::vector<RouteDelayKey>& keys, bool enabled,
                                                    const std::map<std::string, int>& manual, const Latency& latency) {
    std::vector<AlignmentKey> alignment;
    alignment.reserve(keys.size());
    for (const auto& k : keys) alignment.push_back({k.key, k.bundle, k.deviceID});
    const auto automatic = alignmentDelays(alignment, enabled, latency);
    std::unordered_map<std::string, double> totals;
    for (const auto& k : keys) {
        const auto a = automatic.find(k.key);
        const auto m = manual.find(k.deviceUID);
        // The automatic part is in seconds, the manual part in milliseconds.
        totals[k.key] = Alignment::totalDelay(a == automatic.end() ? 0.0 : a->second, m == manual.end() ? 0 : m->second);
    }
    return totals;
}

}  // namespace quill::RouteDelays
