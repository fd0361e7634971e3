/*
 * Checks the choices RouteBudget makes and the back-off arithmetic of RouteFailure without a
 * server or a manager. RouteBudget decides which keys fit a budget, when an untapped process calls
 * for a rebuild, and whether a live route still matches what is wanted. Times are passed in as
 * plain seconds, so a wait can be tested right at its edge without running a clock.
 */
#include "core/manager/route_budget.h"
#include "core/manager/route_failure.h"

#include <gtest/gtest.h>

#include <climits>

namespace quill {
namespace {

using Keys = std::vector<std::string>;

TEST(RouteBudget, ChoosesLiveThenPlayingThenTheRestInWantedOrder) {
    struct Case {
        const char* name;
        std::vector<BudgetCandidate> wanted;
        std::unordered_set<std::string> live;
        int budget;
        Keys chosen;
    };
    // Results are ordered by rank first and wanted order second. With b live, a playing, c idle
    // and a budget of 2, the answer is b, then a, and c is left out.
    const Case cases[] = {
        {"everything fits", {{"a", false}, {"b", true}, {"c", false}}, {}, 100, {"a", "b", "c"}},
        {"live before playing", {{"a", true}, {"b", false}, {"c", false}}, {"b"}, 2, {"b", "a"}},
        {"live beyond the budget is deferred", {{"a", false}, {"b", false}, {"c", false}}, {"a", "b", "c"}, 2,
         {"a", "b"}},
        {"playing before idle", {{"a", false}, {"b", true}, {"c", true}}, {}, 2, {"b", "c"}},
        {"zero budget", {{"a", true}}, {"a"}, 0, {}},
        {"negative budget", {{"a", true}}, {}, -3, {}},
        {"nothing wanted, negative budget", {}, {}, -1, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RouteBudget::chooseWithinBudget(c.wanted, c.live, c.budget), c.chosen) << c.name;
}

TEST(RouteBudget, ChoosesAHundredOfTwoHundredWithLiveOnesKept) {
    std::vector<BudgetCandidate> wanted;
    std::unordered_set<std::string> live;
    for (int i = 0; i < 200; ++i) {
        // The 100 even keys play, and five of them are also live. That leaves 95 playing keys, k0
        // to k188, for the 90 places after the live ones, so k180 to k188 lose out although they
        // play.
        wanted.push_back({"k" + std::to_string(i), i % 2 == 0});
        if (i >= 190) live.insert("k" + std::to_string(i));
    }
    const Keys chosen = RouteBudget::chooseWithinBudget(wanted, live, 100);
    ASSERT_EQ(chosen.size(), 100u);
    EXPECT_EQ(chosen.front(), "k190");         // the ten live keys first
    EXPECT_EQ(chosen[10], "k0");               // then playing ones in order
    EXPECT_EQ(chosen.back(), "k178");          // 90 playing keys: k0, k2 ... k178
}

TEST(RouteBudget, ProcessRebuildWaitsTwoSecondsAndFiveBetweenRebuilds) {
    const std::set<uint32_t> tapped = {10};
    const std::vector<ProcessState> group = {{10, true}, {11, true}};
    // First seen missing: no rebuild yet, first-missing stamped.
    EXPECT_EQ(RouteBudget::processRebuildDue(tapped, group, std::nullopt, std::nullopt, 100.0),
              (ProcessRebuildDecision{false, 100.0}));
    // 1.9 s after the first sighting is too early, while exactly 2.0 s is enough: the limit is
    // inclusive.
    EXPECT_FALSE(RouteBudget::processRebuildDue(tapped, group, 100.0, std::nullopt, 101.9).rebuild);
    EXPECT_EQ(RouteBudget::processRebuildDue(tapped, group, 100.0, std::nullopt, 102.0),
              (ProcessRebuildDecision{true, 100.0}));
    // Rebuilt at 102 and still missing: settled again at 104, but the cool-down holds until 107.
    EXPECT_FALSE(RouteBudget::processRebuildDue(tapped, group, 102.0, 102.0, 105.0).rebuild);
    // The cool-down counts from the last rebuild at 102, so 4.9 s is refused and exactly 5.0 s
    // passes.
    EXPECT_FALSE(RouteBudget::processRebuildDue(tapped, group, 102.0, 102.0, 106.9).rebuild);
    EXPECT_TRUE(RouteBudget::processRebuildDue(tapped, group, 102.0, 102.0, 107.0).rebuild);
}

TEST(RouteBudget, AMissingProcessThatDoesNotPlayNeverRebuilds) {
    const std::vector<ProcessState> group = {{10, true}, {11, false}};
    // Process 11 has been missing for 450 s, yet the default decision comes back and the old stamp
    // of 50.0 is not carried on.
    EXPECT_EQ(RouteBudget::processRebuildDue({10}, group, 50.0, std::nullopt, 500.0), ProcessRebuildDecision{});
}

TEST(RouteBudget, RouteMatchesComparesDeviceMuteModeAndTheSetOfProcesses) {
    AudioProcess a, b;
    a.objectID = 10;
    b.objectID = 11;
    // Object ids compare as a set, so neither their order nor the repeated 10 matters.
    EXPECT_TRUE(RouteBudget::routeMatches("dac", MuteMode::never, {11, 10, 10}, "dac", MuteMode::never, {a, b}));
    EXPECT_FALSE(RouteBudget::routeMatches("dac", MuteMode::never, {10}, "dac", MuteMode::never, {a, b}));
    EXPECT_FALSE(RouteBudget::routeMatches("dac", MuteMode::always, {10, 11}, "dac", MuteMode::never, {a, b}));
    EXPECT_FALSE(RouteBudget::routeMatches("DAC", MuteMode::never, {10, 11}, "dac", MuteMode::never, {a, b}));
}

TEST(RouteFailure, BacksOffThreeSixTwelveUpToAMinute) {
    RouteFailure failure;
    std::vector<double> waits;
    for (int i = 0; i < 8; ++i) {
        // The start time stays fixed, so only the failure count drives the wait: it doubles from 3
        // s, and the sixth value, 96, is cut to 60.
        failure.failed(1000.0);
        waits.push_back(failure.nextTry - 1000.0);
    }
    EXPECT_EQ(waits, (std::vector<double>{3, 6, 12, 24, 48, 60, 60, 60}));
}

TEST(RouteFailure, ManyFailuresNeitherOverflowTheWaitNorTheCount) {
    for (int count : {31, 32, 33, 64, 1000, INT_MAX}) EXPECT_EQ(RouteFailure::delaySeconds(count), 60.0) << count;
    // The count already has the largest int value, where one more increment would overflow. It
    // stays there, and the next try still moves to 10 + 60 = 70.
    RouteFailure failure{INT_MAX, 0};
    failure.failed(10.0);
    EXPECT_EQ(failure.count, INT_MAX);
    EXPECT_EQ(failure.nextTry, 70.0);
}

}  // namespace
}  // namespace quill
