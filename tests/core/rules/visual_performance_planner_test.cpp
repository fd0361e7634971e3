/*
 * Checks how drawing quality is lowered when frames come late or cost too much, and raised again
 * once they are quick and cheap. The drive helper feeds a planner made-up frame intervals and
 * build costs on a simulated clock, so 60 s of frames need no waiting. Between calls the planner
 * keeps its plan, running averages, the time of its last decision and the start of a quick spell.
 * Several tests set or read that state directly.
 */
#include "core/rules/visual_performance_planner.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quill;

namespace {

using Mode = VisualPerformance;
// One frame at the views' ceiling of 15 a second, about 66.7 ms.
constexpr double capped = 1.0 / VisualFramePlan::maxFramesPerSecond;

TEST(VisualPerformancePlannerTest, InitialPlans) {
    struct Case {
        Mode mode;
        double pixels;
        bool lowPower;
        VisualFramePlan plan;
    };
    // A plan lists quality, halos, scale and frames per second. Automatic mode starts a picture of
    // 5e6 pixels at scale 0.75 but keeps 4e6 at full scale, while best mode ignores the size. The
    // low-power flag overrides even best mode.
    const std::vector<Case> cases{
        {Mode::automatic, 5e6, false, {1, true, 0.75, 60}},
        {Mode::best, 5e6, false, {1, true, 1, 60}},
        {Mode::automatic, 4e6, false, {1, true, 1, 60}},
        {Mode::automatic, 5e6, true, {0.6, false, 0.5, 30}},
        {Mode::best, 1e6, true, {0.6, false, 0.5, 30}},
        {Mode::lowPower, 1e6, false, {0.6, false, 0.5, 30}},
    };
    for (const auto& c : cases) EXPECT_EQ(VisualPerformancePlanner::initialPlan(c.mode, c.pixels, c.lowPower), c.plan);
    // The default plan asks for 60 frames, yet its period is held at the 15-frame cap. A plan of
    // 10 frames is slower than the cap and keeps its own 0.1 s.
    EXPECT_DOUBLE_EQ(VisualFramePlan{}.framePeriod(), capped);
    EXPECT_DOUBLE_EQ((VisualFramePlan{1, true, 1, 10}).framePeriod(), 0.1);
}

// Frames arrive every `every` seconds with the given build cost; returns each distinct plan seen.
std::vector<VisualFramePlan> drive(VisualPerformancePlanner& planner, double every, double buildCost, double seconds,
                                   Mode mode = Mode::automatic, double pixels = 2e6, double start = 0) {
    // The starting plan is stored first, so a size of 1 means the plan never changed. Each new
    // plan is compared only with the one before, so a plan that returns later is listed again.
    std::vector<VisualFramePlan> plans{planner.plan};
    for (double now = start; now < start + seconds; now += every) {
        planner.record(every, buildCost, now, mode, pixels, false);
        if (!(planner.plan == plans.back())) plans.push_back(planner.plan);
    }
    return plans;
}

TEST(VisualPerformancePlannerTest, LateFramesWalkDownTheWholeLadderAndStayAtTheBottom) {
    VisualPerformancePlanner planner;
    // 8 frames a second: late even against the capped 15-frame period.
    const auto plans = drive(planner, 0.125, 0.002, 30);
    const std::vector<double> qualities{1, 0.85, 0.7, 0.55, 0.4, 0.35};
    // Six qualities, then halos off, then two smaller scales. Quality drops by 0.15 a step, and
    // the last step stops at the floor: 0.4 - 0.15 would be 0.25, so 0.35 is used.
    ASSERT_EQ(plans.size(), 9u);
    for (std::size_t i = 0; i < qualities.size(); ++i) {
        EXPECT_NEAR(plans[i].quality, qualities[i], 1e-9) << i;
        EXPECT_TRUE(plans[i].halos);
        EXPECT_EQ(plans[i].scale, 1);
    }
    EXPECT_EQ(plans[6], (VisualFramePlan{0.35, false, 1, 60}));
    EXPECT_EQ(plans[7], (VisualFramePlan{0.35, false, 0.75, 60}));
    EXPECT_EQ(plans[8], (VisualFramePlan{0.35, false, 0.5, 60}));
}

TEST(VisualPerformancePlannerTest, FramesOnTimeAtTheCappedRateNeverSinkAndClimbBack) {
    // The views draw at most 15 frames a second; such frames are on time, not late.
    VisualPerformancePlanner steady;
    EXPECT_EQ(drive(steady, capped, 0.002, 60).size(), 1u);
    EXPECT_EQ(steady.plan, VisualFramePlan{});

    // From the bottom of the ladder, 2 s of quick and cheap decisions per rung bring it all back.
    VisualPerformancePlanner low;
    low.reset({0.35, false, 0.5, 60});
    const auto plans = drive(low, capped, 0.002, 60);
    EXPECT_EQ(plans.back(), VisualFramePlan{});
    // Quality climbs first, by the same 0.15: 0.35, 0.5, 0.65, 0.8, 0.95, then 1.
    EXPECT_NEAR(plans[1].quality, 0.5, 1e-9);
    EXPECT_EQ(plans.size(), 1u + 5 + 1 + 2);  // five quality rungs, halos, two scales

    // A large picture in automatic mode climbs only to the 0.75 scale.
    VisualPerformancePlanner large;
    large.reset({1, true, 0.5, 60});
    drive(large, capped, 0.002, 20, Mode::automatic, 5e6);
    EXPECT_EQ(large.plan.scale, 0.75);
}

TEST(VisualPerformancePlannerTest, ExpensiveFramesInBestModeLowerOnlyQuality) {
    VisualPerformancePlanner planner;
    // These frames arrive on time, so it is the 20 ms build cost alone that lowers the quality.
    drive(planner, capped, 0.02, 30, Mode::best);
    EXPECT_EQ(planner.plan, (VisualFramePlan{0.35, true, 1, 60}));
    // Best mode also restores scale and halos at once.
    VisualPerformancePlanner lowered;
    lowered.reset({0.5, false, 0.5, 30});
    // A single call at time 0 is enough: this correction doesn't wait for a quick spell.
    lowered.record(capped, 0.002, 0, Mode::best, 1e6, false);
    EXPECT_TRUE(lowered.plan.halos);
    EXPECT_EQ(lowered.plan.scale, 1);
    EXPECT_EQ(lowered.plan.framesPerSecond, 60);
}

TEST(VisualPerformancePlannerTest, AveragesIgnoreStallsAndNegativeCosts) {
    VisualPerformancePlanner planner;
    planner.record(0.3, -0.5, 0, Mode::automatic, 1e6, false);
    EXPECT_DOUBLE_EQ(planner.interval, 1.0 / 60);
    // The negative cost was skipped, not counted as 0, which would have given 0.0036 already. The
    // 0.3 s stall left the interval average untouched in the same way.
    EXPECT_DOUBLE_EQ(planner.cost, 0.004);
    planner.record(0.1, 0.0, 0.1, Mode::automatic, 1e6, false);
    // Each sample moves the average a tenth of the way: from 0.0167 towards 0.1 gives 0.025.
    EXPECT_DOUBLE_EQ(planner.interval, 1.0 / 60 + (0.1 - 1.0 / 60) * 0.1);
    EXPECT_DOUBLE_EQ(planner.cost, 0.0036);
    // Recording more often than every 0.5 s only updates the averages.
    EXPECT_EQ(planner.lastDecision, 0);
    planner.record(0.2, 0.5, 0.4, Mode::automatic, 1e6, false);
    EXPECT_EQ(planner.plan, VisualFramePlan{});
    EXPECT_EQ(planner.lastDecision, 0);
}

TEST(VisualPerformancePlannerTest, QuickButNotCheapFramesHoldThePlan) {
    VisualPerformancePlanner planner;
    planner.reset({0.7, true, 1, 60});
    // A spell is marked as running since second 3, so the -1 at the end shows that frames of
    // middling cost cancel it.
    planner.quickSince = 3;
    const auto plans = drive(planner, capped, 0.007, 10);
    EXPECT_EQ(plans.size(), 1u);
    EXPECT_EQ(planner.quickSince, -1);
}

TEST(VisualPerformancePlannerTest, LowPowerForcesTheLowPlan) {
    VisualPerformancePlanner planner;
    planner.quickSince = 1;
    planner.record(capped, 0.001, 5, Mode::automatic, 1e6, true);
    EXPECT_EQ(planner.plan, (VisualFramePlan{0.6, false, 0.5, 30}));
    EXPECT_EQ(planner.quickSince, -1);
    planner.reset(VisualPerformancePlanner::initialPlan(Mode::automatic, 1e6, false));
    // Equality covers the averages and times too, so reset must clear the whole state and not just
    // replace the plan.
    EXPECT_EQ(planner, VisualPerformancePlanner{});
}

}  // namespace
