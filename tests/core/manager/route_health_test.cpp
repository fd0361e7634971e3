/*
 * Checks the health logic on hand-made samples. RouteHealth::classify judges one sample against
 * the one before it; RouteHealthTracker keeps a memory per key of bad spells, heals and call mode;
 * ShowCounters turns running totals into counts since a reset. Time enters only as a number, so
 * the order and spacing of the samples decide the outcome.
 */
#include "core/manager/route_health.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// Cycles, short cycles and overloads are running totals, so they mean something only against an
// earlier sample. Both rates start equal, so a rate difference appears only where a test sets one.
RouteHealthSample sample(double time, uint64_t cycles, uint64_t shortCycles = 0, uint64_t overloads = 0) {
    RouteHealthSample s;
    s.tapRate = 48000;
    s.deviceRate = 48000;
    s.cycles = cycles;
    s.shortCycles = shortCycles;
    s.overloads = overloads;
    s.bufferFrames = 512;
    s.time = time;
    return s;
}

TEST(RouteHealth, ClassificationRules) {
    using L = RouteHealthLevel;
    const RouteHealthSample prev = sample(0, 100);
    struct Case {
        const char* name;
        std::optional<RouteHealthSample> previous;
        RouteHealthSample current;
        std::optional<double> lastIncrease;
        L level;
    };
    RouteHealthSample mismatch = sample(1, 200);
    mismatch.mismatches = 1;
    // Taken at 12 s, so a last increase at 1.0 lies 11 s back and no longer counts, while one at
    // 7.0 lies 5 s back and makes the differing rates unsteady.
    RouteHealthSample differ = sample(12, 200);
    differ.tapRate = 44100;
    RouteHealthSample noCycles = sample(1, 0);
    // A missing cycle count is not a stall: it reads good, whereas 100 followed by 100 reads
    // dropping.
    noCycles.cycles.reset();
    const Case cases[] = {
        {"first sample", std::nullopt, sample(1, 100, 5, 5), std::nullopt, L::good},
        {"IO stalled", prev, sample(1, 100), std::nullopt, L::dropping},
        {"short cycles rose", prev, sample(1, 200, 1), std::nullopt, L::dropping},
        {"mismatches rose", prev, mismatch, std::nullopt, L::dropping},
        {"overloads rose", prev, sample(1, 200, 0, 1), std::nullopt, L::unsteady},
        {"rates differ, quiet for more than 10 s", prev, differ, 1.0, L::good},
        {"rates differ, overload 5 s ago", prev, differ, 7.0, L::unsteady},
        {"rates differ, never an increase", prev, differ, std::nullopt, L::good},
        {"no cycle counts to compare", prev, noCycles, std::nullopt, L::good},
    };
    for (const auto& c : cases) EXPECT_EQ(RouteHealth::classify(c.previous, c.current, c.lastIncrease), c.level) << c.name;
}

TEST(RouteHealth, SummaryText) {
    RouteHealthSample s = sample(0, 1, 2, 3);
    // The text rounds rates to whole hertz, so 44099.6 becomes 44100.
    s.tapRate = 44099.6;
    s.mismatches = 4;
    EXPECT_EQ(RouteHealth::summary(s),
              "tap 44100 Hz, device 48000 Hz, buffer 512 frames, short cycles 2, mismatches 4, overloads 3");
    s.clock = "speaker clock";
    EXPECT_TRUE(RouteHealth::summary(s).ends_with("overloads 3, clock: speaker clock"));
}

TEST(RouteHealthTracker, OverloadThenSteadyAgain) {
    RouteHealthTracker tracker;
    auto u = tracker.record(sample(0, 100), "k");
    EXPECT_EQ(u, (RouteHealthTracker::Update{RouteHealthLevel::good, RouteHealthLevel::good, false, false}));
    u = tracker.record(sample(1, 200, 0, 1), "k");
    EXPECT_EQ(u.level, RouteHealthLevel::unsteady);
    EXPECT_EQ(u.previousLevel, RouteHealthLevel::good);
    EXPECT_EQ(tracker.entries().at("k").badSince, 1.0);
    EXPECT_EQ(tracker.entries().at("k").lastIncrease, 1.0);
    // The overload total stays at 1, so nothing rose. The level returns to good and badSince is
    // cleared, so a later bad spell has to last its full ten seconds.
    u = tracker.record(sample(2, 300, 0, 1), "k");
    EXPECT_EQ(u.level, RouteHealthLevel::good);
    EXPECT_EQ(u.previousLevel, RouteHealthLevel::unsteady);
    EXPECT_FALSE(tracker.entries().at("k").badSince.has_value());
    EXPECT_EQ(tracker.level("k"), RouteHealthLevel::good);
    // An unknown key has no level at all, which differs from good.
    EXPECT_FALSE(tracker.level("other").has_value());
}

TEST(RouteHealthTracker, HealsOnceAfterTenBadSecondsThenWaitsFiveMinutes) {
    RouteHealthTracker tracker;
    tracker.record(sample(0, 100), "k");
    std::vector<double> heals;
    // Stalled from t = 1: the IO never runs again.
    for (double t = 1; t <= 400; t += 1)
        if (tracker.record(sample(t, 100), "k").shouldHeal) heals.push_back(t);
    // Bad since 1, so the first heal comes at 1 + 10 = 11. The route stays bad, and the next heal
    // waits for 11 + 300 = 311.
    EXPECT_EQ(heals, (std::vector<double>{11, 311}));
    // Pruning keeps a heal time younger than 300 s even when the key is gone.
    tracker.keep({}, 320);
    EXPECT_TRUE(tracker.entries().empty());
    EXPECT_EQ(tracker.healedAt().count("k"), 1u);
    // The last heal was at 311. At 320 it is 9 s old and kept, so a key that returns cannot heal
    // again early; at 611 it is exactly 300 s old and forgotten.
    tracker.keep({}, 611);
    EXPECT_TRUE(tracker.healedAt().empty());
}

TEST(RouteHealthTracker, BluetoothCallModeIsUnsteadyNotedOnceAndNeverHealed) {
    RouteHealthTracker tracker;
    auto bt = [](double t, uint64_t cycles) {
        RouteHealthSample s = sample(t, cycles);
        s.bluetooth = true;
        // Both rates are equal, so the unsteady level below does not come from a rate difference.
        s.deviceRate = 16000;
        s.tapRate = 16000;
        return s;
    };
    auto u = tracker.record(bt(0, 100), "k");
    EXPECT_EQ(u.level, RouteHealthLevel::unsteady);
    EXPECT_TRUE(u.enteredCallMode);
    bool healed = false, enteredAgain = false;
    for (double t = 1; t < 100; ++t) {
        u = tracker.record(bt(t, 100), "k");  // even a stalled IO in call mode is not healed
        healed = healed || u.shouldHeal;
        enteredAgain = enteredAgain || u.enteredCallMode;
    }
    EXPECT_FALSE(healed);
    EXPECT_FALSE(enteredAgain);
    // Call mode holds back the heal, not the level: the stalled cycles still read as dropping.
    EXPECT_EQ(u.level, RouteHealthLevel::dropping);
    EXPECT_EQ(tracker.callModeKeys(), (std::set<std::string>{"k"}));
}

TEST(ShowCounters, CountsFromBaselinesAndRestartedCounters) {
    ShowCounters counters;
    RouteHealthSample s = sample(0, 1, 5, 2);
    s.mismatches = 1;
    counters.add(s, "k");  // baseline only
    EXPECT_EQ(counters.counts().at("k"), RouteCounters{});
    s = sample(1, 2, 7, 3);
    s.mismatches = 2;
    s.limited = 4;
    counters.add(s, "k");
    // The fields are glitches, overloads, rebuilds and limiter cycles. Glitches add short cycles
    // and mismatches, (7 - 5) + (2 - 1) = 3; overloads rise from 2 to 3, and the limiter from 0 to
    // 4.
    EXPECT_EQ(counters.counts().at("k"), (RouteCounters{3, 1, 0, 4}));
    counters.addRebuild("k");  // the new route starts from zero
    counters.add(sample(2, 1, 1, 0), "k");
    // One short cycle on the new route lifts the glitches from 3 to 4, and its zero overloads take
    // nothing away.
    EXPECT_EQ(counters.counts().at("k"), (RouteCounters{4, 1, 1, 4}));
    counters.add(sample(3, 1, 0, 0), "k");  // fell below the baseline: restarted, adds the new value
    EXPECT_EQ(counters.counts().at("k").glitches, 4u);
    // With no earlier value nothing is counted; a lower value means a restart and counts in full;
    // a higher one counts the difference.
    EXPECT_EQ(ShowCounters::delta(std::nullopt, 9), 0u);
    EXPECT_EQ(ShowCounters::delta(10, 3), 3u);
    EXPECT_EQ(ShowCounters::delta(3, 10), 7u);
    counters.reset();
    EXPECT_TRUE(counters.counts().empty());
    // The last totals survive the reset as baselines, so the next sample adds only what has risen
    // since.
    EXPECT_EQ(counters.last().count("k"), 1u);
}

TEST(RouteCounters, Text) {
    // The limiter part is left out at zero, while the other three are written even then. Only a
    // count of exactly 1 takes the singular.
    EXPECT_EQ((RouteCounters{1, 0, 2, 0}).text(), "1 glitch, 0 overloads, 2 rebuilds since reset");
    EXPECT_EQ((RouteCounters{2, 1, 1, 1}).text(),
              "2 glitches, 1 overload, 1 rebuild, 1 limiter cycle since reset");
    EXPECT_EQ((RouteCounters{0, 0, 0, 3}).text(), "0 glitches, 0 overloads, 0 rebuilds, 3 limiter cycles since reset");
}

TEST(RouteHealthLevel, Words) {
    for (auto level : {RouteHealthLevel::good, RouteHealthLevel::unsteady, RouteHealthLevel::dropping})
        EXPECT_EQ(fromWord<RouteHealthLevel>(toWord(level)), level);
    // Words are matched with their case, so a capitalised one gives no level.
    EXPECT_FALSE(fromWord<RouteHealthLevel>("Good").has_value());
}

}  // namespace
}  // namespace quill
