// Ducking under calls: a 25 ms timer moves one shared duck level and writes it into every route.

#include "core/manager/route_manager.h"

#include "core/hardware/processes.h"
#include "core/route/route.h"

namespace quill {

// Settings changes and timer ticks meet in duckTick(), which picks a target, steps duckDB_ towards
// it and has applyDuck() pass the resulting factor to the live routes. The settings are read from
// the store at each use, so a tick picks up a change by itself. A route is lowered only if its
// saved preference opts in and Duck::mayDuck() agrees.
DuckSettings RouteManager::duckSettings() const { return settings_->file().duck.value_or(DuckSettings{}); }

void RouteManager::setDuck(const DuckSettings& duck) {
    // A depth out of range (or not a number) never reaches the file or the level.
    DuckSettings clamped = duck;
    clamped.depthDB = DuckSettings::clamped(duck.depthDB);
    settings_->setDuck(clamped);
    // A full counter makes the next tick run detection at once instead of waiting out the
    // interval.
    duckTicks_ = Duck::ticksPerDetection;
    updateDuckTimer();
    tellChanged();
}

void RouteManager::updateDuckTimer() {
    // Switched off at a level of -6, the timer stays until the level is back at 0; stopping sooner
    // would leave routes lowered.
    if (!duckSettings().enabled && !(duckDB_ < 0)) {
        if (duckTimer_) duckTimer_->cancel();
        duckTimer_.reset();
        return;
    }
    if (duckTimer_) return;
    // A strong capture would let the timer, which the manager owns, keep the manager alive.
    std::weak_ptr<RouteManager> weak = weakSelf();
    duckTimer_ = dispatch::RepeatingTimer::start(dispatch::mainQueue(), Duck::tick, [weak] {
        if (auto self = weak.lock()) self->duckTick();
    });
}

void RouteManager::duckTick() {
    const DuckSettings duck = duckSettings();
    if (++duckTicks_ >= Duck::ticksPerDetection) {
        duckTicks_ = 0;
        // Between detections the last answer stands, so the process list is not fetched on each
        // tick.
        duckTriggerActive_ = duck.enabled && !isPaused_ && !isSuspended_ &&
                             Duck::triggerActive(duck.triggers, Processes::all(exclusions()));
    }
    const float target = Duck::targetDB(duckTriggerActive_, DuckSettings::clamped(duck.depthDB));
    const float level = Duck::slew(duckDB_, target, Duck::tick);
    if (level != duckDB_) {
        const bool crossedZero = (duckDB_ == 0) != (level == 0);
        duckDB_ = level;
        applyDuck();
        // Listeners hear of leaving or reaching zero and of arriving at the target, not of the
        // steps between.
        if (crossedZero || level == target) tellChanged();
    }
    updateDuckTimer();
}

void RouteManager::applyDuck() {
    const DuckSettings duck = duckSettings();
    const Exclusions excl = exclusions();
    const float factor = Duck::factor(duckDB_);
    for (const auto& [k, route] : live_) {
        const auto saved = settings_->preference(route->bundleID());
        // Routes that do not qualify are still written, with 1.0, so one that has just opted out
        // returns to full level.
        const bool ducked = saved && saved->duck.value_or(false) && Duck::mayDuck(route->bundleID(), duck, excl);
        route->setDuckFactor(ducked ? factor : 1.0f);
    }
}

void RouteManager::setDuckable(std::string_view bundleID, bool duckable) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return;
    if (duckable) {
        if (!Duck::mayDuck(bundleID, duckSettings(), exclusions())) return;
        pref->duck = true;
    } else {
        pref->duck.reset();
    }
    settings_->set(*pref, exclusions(), false);
    applyDuck();
    tellChanged();
}

bool RouteManager::isDuckable(std::string_view bundleID) const {
    const auto pref = settings_->preference(bundleID);
    return pref && pref->duck.value_or(false) && Duck::mayDuck(bundleID, duckSettings(), exclusions());
}

}  // namespace quill
