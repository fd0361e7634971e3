#include "core/rules/visual_performance_planner.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

constexpr VisualFramePlan lowPowerPlan{0.6, false, 0.5, 30};

}  // namespace

double VisualFramePlan::framePeriod() const {
    const int rate = framesPerSecond > 0 ? std::min(framesPerSecond, maxFramesPerSecond) : maxFramesPerSecond;
    return 1.0 / rate;
}

VisualFramePlan VisualPerformancePlanner::initialPlan(VisualPerformance mode, double pixels, bool lowPower) {
    if (mode == VisualPerformance::lowPower || lowPower) return lowPowerPlan;
    const bool large = mode == VisualPerformance::automatic && pixels > largePixelCount;
    return VisualFramePlan{1, true, large ? 0.75 : 1.0, 60};
}

void VisualPerformancePlanner::reset(const VisualFramePlan& to) {
    *this = VisualPerformancePlanner{};
    plan = to;
}

void VisualPerformancePlanner::record(double frameInterval, double buildCost, double now, VisualPerformance mode,
                                      double pixels, bool lowPower) {
    if (std::isfinite(frameInterval) && frameInterval > 0 && frameInterval < 0.25) {
        interval += (frameInterval - interval) * 0.1;
    }
    if (std::isfinite(buildCost) && buildCost >= 0) cost += (buildCost - cost) * 0.1;

    if (mode == VisualPerformance::lowPower || lowPower) {
        plan = lowPowerPlan;
        quickSince = -1;
        return;
    }
    plan.framesPerSecond = 60;
    if (mode == VisualPerformance::best) {
        plan.scale = 1;
        plan.halos = true;
    }

    if (now - lastDecision < 0.5) return;
    lastDecision = now;

    // The views never draw faster than the capped rate, so an interval is late or quick relative to
    // that period; judged against 60 frames a second every plan would sink to the bottom and stay.
    const double period = plan.framePeriod();
    const double late = lateInterval / referencePeriod * period;
    const double quick = quickInterval / referencePeriod * period;
    const bool automatic = mode == VisualPerformance::automatic;

    if (interval > late || cost > costBudget) {
        quickSince = -1;
        if (plan.quality > 0.351) {
            plan.quality = std::max(plan.quality - 0.15, minimumQuality);
        } else if (plan.halos && automatic) {
            plan.halos = false;
        } else if (automatic) {
            if (plan.scale == 1.0) plan.scale = 0.75;
            else if (plan.scale == 0.75) plan.scale = 0.5;
        }
        return;
    }
    if (interval < quick && cost < cheapCost) {
        if (quickSince < 0) quickSince = now;
        if (now - quickSince < 2) return;
        quickSince = now;
        if (plan.quality < 1) {
            plan.quality = std::min(plan.quality + 0.15, 1.0);
        } else if (!plan.halos) {
            plan.halos = true;
        } else if (plan.scale == 0.75 || plan.scale == 0.5) {
            const double limit = automatic && pixels > largePixelCount ? 0.75 : 1.0;
            const double larger = plan.scale == 0.75 ? 1.0 : 0.75;
            if (larger <= limit) plan.scale = larger;
        }
        return;
    }
    quickSince = -1;
}

}  // namespace quill
