/*
 * Checks how RouteDelays turns route keys, a sync switch, own delays in milliseconds and a latency
 * lookup in seconds into one delay in seconds per route.
 */
#include "core/manager/route_delays.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// Devices 1, 2 and 3 have 10, 30 and 20 ms of output latency.
double latency(uint32_t id) { return id * 0.010 + (id == 3 ? -0.010 : 0.0) + (id == 2 ? 0.010 : 0.0); }

// Both applications use speaker a, so a wait worked out per speaker instead of per application
// would show up in browser|a.
const std::vector<RouteDelayKey> keys = {
    {"player|a", "player", 1, "a"},
    {"player|b", "player", 2, "b"},
    {"player|c", "player", 3, "c"},
    {"browser|a", "browser", 1, "a"},
};

TEST(RouteDelays, AlignsEachApplicationsSpeakersAndAddsOwnDelays) {
    const auto delays = RouteDelays::routeDelays(keys, true, {{"a", 5}}, latency);
    EXPECT_NEAR(delays.at("player|a"), 0.020 + 0.005, 1e-9);  // waits for the slowest (b)
    EXPECT_NEAR(delays.at("player|b"), 0.0, 1e-9);
    EXPECT_NEAR(delays.at("player|c"), 0.010, 1e-9);
    EXPECT_NEAR(delays.at("browser|a"), 0.005, 1e-9);  // one output: only its own delay
}

TEST(RouteDelays, SyncOffKeepsOnlyOwnDelays) {
    const auto delays = RouteDelays::routeDelays(keys, false, {{"c", 1000}, {"b", 12}}, latency);
    // With sync off the 20 ms gap to b is ignored.
    EXPECT_EQ(delays.at("player|a"), 0.0);
    EXPECT_NEAR(delays.at("player|b"), 0.012, 1e-9);
    EXPECT_NEAR(delays.at("player|c"), 1.0, 1e-9);
    EXPECT_EQ(delays.at("browser|a"), 0.0);
}

TEST(RouteDelays, TotalIsCappedAtTheLongestRouteDelay) {
    const auto delays = RouteDelays::routeDelays({keys[0], keys[1]}, true, {{"a", 1000}}, [](uint32_t id) {
        return id == 2 ? 1.0 : 0.0;
    });
    // 1.0 s of alignment plus 1.0 s of own delay would be 2.0 s, which is cut to 1.5 s.
    EXPECT_NEAR(delays.at("player|a"), 1.5, 1e-9);
}

}  // namespace
}  // namespace quill
