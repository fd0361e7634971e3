/*
 * Judges a route by comparing successive samples of its counters. RouteHealthTracker::record keeps
 * the last sample per key, asks classify for a level and decides from the time spent in a bad
 * level whether the caller should rebuild the route. ShowCounters is separate: it adds up the
 * growth of the same counters for display, measured from a baseline per key. Both depend on
 * samples of one key arriving in time order.
 */
#include "core/manager/route_health.h"

#include <cmath>

namespace quill {

std::string_view toWord(RouteHealthLevel level) {
    switch (level) {
    case RouteHealthLevel::good: return "good";
    case RouteHealthLevel::unsteady: return "unsteady";
    case RouteHealthLevel::dropping: return "dropping";
    }
    return "good";
}

template <> std::optional<RouteHealthLevel> fromWord<RouteHealthLevel>(std::string_view word) {
    // Going through toWord keeps both directions on one set of words; the match is exact, so
    // "Good" gives no level.
    for (auto level : {RouteHealthLevel::good, RouteHealthLevel::unsteady, RouteHealthLevel::dropping})
        if (toWord(level) == word) return level;
    return std::nullopt;
}

namespace RouteHealth {

namespace {

std::string wholeNumber(double value) {
    // llround has no defined result for infinity or NaN, so these print as 0.
    if (!std::isfinite(value)) return "0";
    return std::to_string(int64_t(std::llround(value)));
}

}  // namespace

bool inCallMode(const RouteHealthSample& s) {
    // A rate of 0 counts as unknown, not as a low one. A Bluetooth output at 16000 Hz is in call
    // mode, one at 48000 Hz is not.
    return s.bluetooth && s.deviceRate > 0 && s.deviceRate <= callModeMaxRate;
}

bool ratesDiffer(const RouteHealthSample& s) {
    return s.tapRate > 0 && s.deviceRate > 0 && std::fabs(s.tapRate - s.deviceRate) > 0.5;
}

std::string summary(const RouteHealthSample& s) {
    std::string text = "tap " + wholeNumber(s.tapRate) + " Hz, device " + wholeNumber(s.deviceRate) +
                       " Hz, buffer " + std::to_string(s.bufferFrames) + " frames, short cycles " +
                       std::to_string(s.shortCycles) + ", mismatches " + std::to_string(s.mismatches) +
                       ", overloads " + std::to_string(s.overloads);
    if (!s.clock.empty()) text += ", clock: " + s.clock;
    return text;
}

RouteHealthLevel classify(const std::optional<RouteHealthSample>& previous, const RouteHealthSample& current,
                          std::optional<double> lastIncrease) {
    if (!previous) return RouteHealthLevel::good;
    // An unchanged cycle count means the IO did not run between the two samples. The test is
    // skipped when either sample has no count.
    if (previous->cycles && current.cycles && *previous->cycles == *current.cycles) return RouteHealthLevel::dropping;
    if (rose(previous->shortCycles, current.shortCycles)) return RouteHealthLevel::dropping;
    if (rose(previous->mismatches, current.mismatches)) return RouteHealthLevel::dropping;
    if (rose(previous->overloads, current.overloads)) return RouteHealthLevel::unsteady;
    // Differing rates alone are no fault: they count as unsteady only within 10 s after a counter
    // last rose, which covers the samples that follow a disturbance.
    if (ratesDiffer(current) && lastIncrease && current.time - *lastIncrease <= lookback)
        return RouteHealthLevel::unsteady;
    return RouteHealthLevel::good;
}

}  // namespace RouteHealth

RouteHealthTracker::Update RouteHealthTracker::record(const RouteHealthSample& sample, const std::string& key) {
    const auto found = entries_.find(key);
    const Entry* entry = found == entries_.end() ? nullptr : &found->second;
    Update update;
    update.previousLevel = entry ? entry->level : RouteHealthLevel::good;

    std::optional<double> lastIncrease;
    if (entry) {
        const bool increased = RouteHealth::rose(entry->last.shortCycles, sample.shortCycles) ||
                               RouteHealth::rose(entry->last.mismatches, sample.mismatches) ||
                               RouteHealth::rose(entry->last.overloads, sample.overloads);
        // A rise in this very sample already counts as the last increase; otherwise the older time
        // is carried along. A key's first sample has nothing to compare with and leaves it empty.
        lastIncrease = increased ? std::optional<double>(sample.time) : entry->lastIncrease;
    }
    RouteHealthLevel level = RouteHealth::classify(entry ? std::optional(entry->last) : std::nullopt, sample,
                                                   lastIncrease);
    // Stays empty for a good level and in call mode, so the bad time starts afresh after either.
    std::optional<double> badSince;
    if (RouteHealth::inCallMode(sample)) {
        // Call mode is reported once and never healed: a rebuild cannot bring the music rate back.
        if (level == RouteHealthLevel::good) level = RouteHealthLevel::unsteady;
        update.enteredCallMode = !(entry && RouteHealth::inCallMode(entry->last));
    } else if (level != RouteHealthLevel::good) {
        // With samples bad at 100, 105 and 110 s, badSince stays 100 and the heal falls due at
        // 110. The next one for this key can come no earlier than 410.
        badSince = entry && entry->badSince ? *entry->badSince : sample.time;
        const auto healed = healedAt_.find(key);
        const bool cooled = healed == healedAt_.end() || sample.time - healed->second >= RouteHealth::healCooldown;
        if (sample.time - *badSince >= RouteHealth::healAfter && cooled) {
            update.shouldHeal = true;
            healedAt_[key] = sample.time;
            badSince = sample.time;
        }
    }
    update.level = level;
    entries_[key] = Entry{sample, level, badSince, lastIncrease};
    return update;
}

std::map<std::string, RouteHealthLevel> RouteHealthTracker::levels() const {
    std::map<std::string, RouteHealthLevel> out;
    for (const auto& [key, entry] : entries_) out[key] = entry.level;
    return out;
}

std::optional<RouteHealthLevel> RouteHealthTracker::level(const std::string& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.level;
}

void RouteHealthTracker::keep(const std::set<std::string>& only, double now) {
    std::erase_if(entries_, [&](const auto& item) { return !only.count(item.first); });
    // Heal times go by age, not by key: a route that is briefly gone during its rebuild must not
    // lose its cooldown and be healed again too early.
    std::erase_if(healedAt_, [&](const auto& item) { return now - item.second >= RouteHealth::healCooldown; });
}

std::set<std::string> RouteHealthTracker::callModeKeys() const {
    std::set<std::string> keys;
    for (const auto& [key, entry] : entries_)
        if (RouteHealth::inCallMode(entry.last)) keys.insert(key);
    return keys;
}

std::string RouteCounters::text() const {
    auto counted = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string out = counted(glitches, "glitch", "glitches") + ", " + counted(overloads, "overload", "overloads") +
                      ", " + counted(rebuilds, "rebuild", "rebuilds");
    if (limited > 0) out += ", " + counted(limited, "limiter cycle", "limiter cycles");
    return out + " since reset";
}

uint64_t ShowCounters::delta(std::optional<uint64_t> previous, uint64_t current) {
    if (!previous) return 0;
    if (current < *previous) return current;
    return current - *previous;
}

void ShowCounters::add(const RouteHealthSample& sample, const std::string& key) {
    RouteCounters& counts = counts_[key];
    // Without a baseline the sample adds nothing and just becomes the baseline, so counts gathered
    // before watching began are left out.
    if (const auto it = last_.find(key); it != last_.end()) {
        const Baseline& b = it->second;
        counts.glitches += delta(b.shortCycles, sample.shortCycles) + delta(b.mismatches, sample.mismatches);
        counts.overloads += delta(b.overloads, sample.overloads);
        counts.limited += delta(b.limited, sample.limited);
    }
    last_[key] = Baseline{sample.shortCycles, sample.mismatches, sample.overloads, sample.limited};
}

void ShowCounters::addRebuild(const std::string& key) {
    counts_[key].rebuilds += 1;
    // A zero baseline, unlike a missing one, makes the next sample count in full: 2 short cycles
    // in it add 2 glitches.
    last_[key] = Baseline{};
}

void ShowCounters::routeStarted(const std::string& key) { last_[key] = Baseline{}; }

}  // namespace quill
