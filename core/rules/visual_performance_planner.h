#pragma once
// The visualiser adapts its cost to the machine: the frame plan is the current recipe for a frame,
// and the planner folds each frame's interval and build cost into running averages and, at most
// twice a second, lowers or raises the plan one rung (quality, then halos, then render scale).
// Time comes in as an argument.

#include <array>

#include "core/rules/visual_settings.h"

namespace quill {

struct VisualFramePlan {
    // The highest rate at which the visualiser views and the Now Playing animation draw, whatever
    // the plan asks.
    static constexpr int maxFramesPerSecond = 15;

    double quality = 1;  // multiplier of the scenes' detail, 0.35...1
    bool halos = true;
    double scale = 1;          // render scale, one of the planner's scales
    int framesPerSecond = 60;  // 60, or 30 on low power

    // Seconds between frames as actually drawn: the plan's rate, capped.
    double framePeriod() const;

    friend bool operator==(const VisualFramePlan&, const VisualFramePlan&) = default;
};

struct VisualPerformancePlanner {
    // Thresholds on the averaged interval, stated for frames drawn at 60 a second; they are judged
    // against the period the views really draw at (see record).
    static constexpr double lateInterval = 0.021;
    static constexpr double quickInterval = 0.0175;
    static constexpr double referencePeriod = 1.0 / 60;
    static constexpr double costBudget = 0.01;
    static constexpr double cheapCost = 0.005;
    static constexpr double minimumQuality = 0.35;
    static constexpr std::array<double, 3> scales{1.0, 0.75, 0.5};
    static constexpr double largePixelCount = 4'000'000;

    VisualFramePlan plan;
    double interval = referencePeriod;  // running average of the frame interval, seconds
    double cost = 0.004;                // running average of the frame build cost, seconds
    double lastDecision = -1;
    double quickSince = -1;  // since when frames have been quick, or -1

    static VisualFramePlan initialPlan(VisualPerformance mode, double pixels, bool lowPower);
    void reset(const VisualFramePlan& to);
    void record(double frameInterval, double buildCost, double now, VisualPerformance mode, double pixels,
                bool lowPower);

    friend bool operator==(const VisualPerformancePlanner&, const VisualPerformancePlanner&) = default;
};

}  // namespace quill
