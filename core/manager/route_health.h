#pragma once
// Route health: successive readings of a route's IO counters become a level (good, unsteady,
// dropping), show counters for the console, and a heal-once rule that rebuilds a route which has stayed
// bad for 10 s, at most once every 300 s. Pure rules and value types; times come in with the samples.

#include "core/route/route_health_sample.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quill {

enum class RouteHealthLevel { good, unsteady, dropping };

std::string_view toWord(RouteHealthLevel level);
template <typename E> std::optional<E> fromWord(std::string_view word);
template <> std::optional<RouteHealthLevel> fromWord<RouteHealthLevel>(std::string_view word);

namespace RouteHealth {

inline constexpr double lookback = 10;
inline constexpr double healAfter = 10;
inline constexpr double healCooldown = 300;
inline constexpr double callModeMaxRate = 32000;
inline constexpr std::string_view callModeExplanation =
    "Bluetooth headset in call mode (its microphone is in use): music quality is reduced";

inline bool rose(uint64_t previous, uint64_t current) { return current > previous; }
// A Bluetooth output running at a call-mode rate.
bool inCallMode(const RouteHealthSample& sample);
// Both rates known and more than 0.5 Hz apart.
bool ratesDiffer(const RouteHealthSample& sample);
std::string summary(const RouteHealthSample& sample);

RouteHealthLevel classify(const std::optional<RouteHealthSample>& previous, const RouteHealthSample& current,
                          std::optional<double> lastIncrease);

}  // namespace RouteHealth

// Per-key memory of the classification: the last sample, the level and since when the route is bad.
class RouteHealthTracker {
public:
    struct Entry {
        RouteHealthSample last;
        RouteHealthLevel level = RouteHealthLevel::good;
        std::optional<double> badSince;
        std::optional<double> lastIncrease;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Update {
        RouteHealthLevel level = RouteHealthLevel::good;
        RouteHealthLevel previousLevel = RouteHealthLevel::good;
        bool shouldHeal = false;
        bool enteredCallMode = false;
        friend bool operator==(const Update&, const Update&) = default;
    };

    Update record(const RouteHealthSample& sample, const std::string& key);
    std::map<std::string, RouteHealthLevel> levels() const;
    std::optional<RouteHealthLevel> level(const std::string& key) const;
    // Drops the entries of other keys and the heal times that are 300 s old or older.
    void keep(const std::set<std::string>& only, double now);
    std::set<std::string> callModeKeys() const;

    const std::map<std::string, Entry>& entries() const { return entries_; }
    const std::map<std::string, double>& healedAt() const { return healedAt_; }

private:
    std::map<std::string, Entry> entries_;
    std::map<std::string, double> healedAt_;
};

struct RouteCounters {
    uint64_t glitches = 0;
    uint64_t overloads = 0;
    uint64_t rebuilds = 0;
    uint64_t limited = 0;

    uint64_t total() const { return glitches + overloads + rebuilds + limited; }
    // "1 glitch, 0 overloads, 2 rebuilds since reset"
    std::string text() const;
    friend bool operator==(const RouteCounters&, const RouteCounters&) = default;
};

// Glitches, overloads, rebuilds and limiter cycles per route since the user last reset them.
class ShowCounters {
public:
    struct Baseline {
        uint64_t shortCycles = 0;
        uint64_t mismatches = 0;
        uint64_t overloads = 0;
        uint64_t limited = 0;
        friend bool operator==(const Baseline&, const Baseline&) = default;
    };

    // 0 without a previous value; the current value when it fell (the counter restarted).
    static uint64_t delta(std::optional<uint64_t> previous, uint64_t current);

    void add(const RouteHealthSample& sample, const std::string& key);
    void addRebuild(const std::string& key);
    void routeStarted(const std::string& key);
    void reset() { counts_.clear(); }

    const std::map<std::string, RouteCounters>& counts() const { return counts_; }
    const std::map<std::string, Baseline>& last() const { return last_; }

private:
    std::map<std::string, RouteCounters> counts_;
    std::map<std::string, Baseline> last_;
};

}  // namespace quill
