/*
 * Gathers one frame's input for the visuals engine and passes the engine's plan on to listeners.
 * input() bundles the settings, the snapshot, the hue offset and a cached power reading; after the
 * drawing, afterFrame() compares the plan with the last published values and, on a change, queues
 * publish(), which emits the signals.
 */
#include "app/visuals/visuals_runtime.h"

#include <QPointer>

#include <cmath>

#include "core/rules/glow_palette.h"
#include "platform/dispatch/dispatch.h"

namespace quill {

VisualsRuntime::VisualsRuntime(PowerReader powerReader, QObject* parent)
    : QObject(parent), powerReader_(powerReader ? std::move(powerReader) : PowerReader(PowerState::read)) {}

bool VisualsRuntime::lowPower(double now) {
    // Asked at 5.0, a call at 5.9 returns the cached answer and one at 6.1 asks again.
    if (now - lastPressureCheck > 1.0) {
        lastPressureCheck = now;
        lowPowerCached = PowerState::wantsLowPower(powerReader_());
    }
    return lowPowerCached;
}

std::optional<double> VisualsRuntime::glowHue(const VisualSettings& settings, bool glowActive, double hueDegrees) {
    if (!settings.followGlow || !glowActive) return std::nullopt;
    // A hue 90 degrees above the resting gold gives 0.25; one below it gives a negative offset,
    // which is not wrapped.
    return (hueDegrees - GlowPalette::goldHue) / 360;
}

VisualInput VisualsRuntime::input(const VisualSettings& settings, const VisualsSnapshot& snapshot,
                                  std::optional<double> hue, bool fullScreen, bool porcelain, double now) {
    VisualInput in;
    in.settings = settings;
    in.snapshot = snapshot;
    in.fullScreen = fullScreen;
    in.lowPower = lowPower(now);
    in.glowHue = hue;
    in.porcelain = porcelain;
    return in;
}

VisualInput VisualsRuntime::input(const VisualSettings& settings, const MeterStore& meters, const MusicGlowDriver* glow,
                                  bool fullScreen, bool porcelain, double now) {
    const std::optional<double> hue =
        glow ? glowHue(settings, glow->state().active, glow->state().hue) : std::nullopt;
    return input(settings, meters.visuals(), hue, fullScreen, porcelain, now);
}

void VisualsRuntime::afterFrame(double) {
    const VisualFramePlan& plan = engine.plan();
    if (plan.scale == scale_ && plan.framesPerSecond == framesPerSecond_) return;
    // The queued turn may run after this object is gone, hence the weak pointer. The values are
    // copied because the plan can change before then.
    QPointer<VisualsRuntime> weak(this);
    const double scale = plan.scale;
    const int rate = plan.framesPerSecond;
    dispatch::mainQueue().async([weak, scale, rate] {
        if (weak) weak->publish(scale, rate);
    });
}

void VisualsRuntime::publish(double scale, int framesPerSecond) {
    // Compared again because several frames may queue the same change before the first turn runs.
    // The member is set before the signal, so a listener that reads scale() sees the new value.
    if (scale != scale_) {
        scale_ = scale;
        emit scaleChanged(scale);
    }
    if (framesPerSecond != framesPerSecond_) {
        framesPerSecond_ = framesPerSecond;
        emit framesPerSecondChanged(framesPerSecond);
    }
}

}  // namespace quill
