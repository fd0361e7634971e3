#pragma once
// Per-route speaker delays: the outputs of one application are aligned by their latencies (when speaker
// sync is on) so all its speakers sound at once, and each device's own delay is added on top.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace quill {

struct AlignmentKey {
    std::string key;      // live-route key
    std::string bundle;   // lower-cased bundle identifier
    uint32_t deviceID = 0;
};

struct RouteDelayKey {
    std::string key;
    std::string bundle;
    uint32_t deviceID = 0;
    std::string deviceUID;
};

namespace RouteDelays {

using Latency = std::function<double(uint32_t deviceID)>;

// Live-route key -> automatic delay in seconds; an application on one output gets 0.
std::unordered_map<std::string, double> alignmentDelays(const std::vector<AlignmentKey>& keys, bool enabled,
                                                        const Latency& latency);
// Live-route key -> automatic plus own delay of the device (`manual`: device UID -> ms), in seconds.
std::unordered_map<std::string, double> routeDelays(const std::vector<RouteDelayKey>& keys, bool enabled,
                                                    const std::map<std::string, int>& manual, const Latency& latency);

}  // namespace RouteDelays

}  // namespace quill
