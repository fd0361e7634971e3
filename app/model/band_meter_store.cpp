/*
 * Turns the levels of one target route into two moving meters, one for the band levels and one for
 * the spectrum. setTarget() resets both and starts a repeating timer on the main queue; each
 * tick() asks the manager for levels, advances copies of the meters by the uptime passed since the
 * last poll and emits a signal only for what changed. Clearing the target stops the timer, and a
 * poll without levels puts the meters to rest while polling goes on.
 */
#include "app/model/band_meter_store.h"

#include "core/equalizer/equalizer.h"
#include "core/manager/route_manager.h"

#include <algorithm>

namespace quill {

BandMeterStore::BandMeterStore(std::shared_ptr<RouteManager> manager, QObject* parent)
    : QObject(parent), manager_(std::move(manager)) {}

BandMeterStore::~BandMeterStore() {
    // The timer's callback holds a bare this, so it must be cancelled before the store goes away.
    if (timer_) timer_->cancel();
}

void BandMeterStore::setDisplay(BandMeterBallistics value) {
    display_ = std::move(value);
    Q_EMIT displayChanged();
}

void BandMeterStore::setSpectrum(BandMeterBallistics value) {
    spectrum_ = std::move(value);
    Q_EMIT spectrumChanged();
}

void BandMeterStore::setLive(bool live) {
    isLive_ = live;
    Q_EMIT isLiveChanged();
}

void BandMeterStore::setTarget(const std::optional<std::string>& bundleID, const std::optional<std::string>& outputUID) {
    // Both parts are needed: a bundle ID without an output, or the reverse, clears the target.
    if (bundleID && outputUID) {
        target_ = std::make_pair(*bundleID, *outputUID);
        manager_->setBandMeterTarget(bundleID, outputUID);
        BandMeterBallistics d = display_, s = spectrum_;
        d.reset();
        s.reset();
        setDisplay(d);
        setSpectrum(s);
        setLive(false);
        start();
        return;
    }
    target_.reset();
    manager_->setBandMeterTarget(std::nullopt, std::nullopt);
    if (timer_) timer_->cancel();
    timer_.reset();
    rest();
}

void BandMeterStore::rest() {
    if (isLive_) setLive(false);
    if (!display_.isIdle()) {
        BandMeterBallistics d = display_;
        d.reset();
        setDisplay(d);
    }
    if (!spectrum_.isIdle()) {
        BandMeterBallistics s = spectrum_;
        s.reset();
        setSpectrum(s);
    }
}

void BandMeterStore::start() {
    // Switching from one target to another keeps the running timer and its lastTick_.
    if (timer_) return;
    lastTick_ = dispatch::uptime();
    timer_ = dispatch::RepeatingTimer::start(dispatch::mainQueue(), interval, [this] { tick(); });
}

void BandMeterStore::tick() {
    if (!target_) return;
    // Uptime: a wall-clock step must neither freeze the meters nor jump them.
    const double now = dispatch::uptime();
    const double elapsed = now - lastTick_;
    lastTick_ = now;
    auto levels = manager_->bandMeterLevels(target_->first, target_->second);
    if (levels) {
        if (!isLive_) setLive(true);
        // A normal step is about 0.04 s. After a stall of 3 s the meters advance by only 0.5 s.
        const double step = std::clamp(elapsed, 0.0, maxStep);
        BandMeterBallistics d = display_;
        d.update(*levels, step);
        if (!(d == display_)) setDisplay(std::move(d));
        auto spectrumLevels = manager_->spectrumLevels(target_->first, target_->second);
        BandMeterBallistics s = spectrum_;
        // Missing spectrum levels are fed in as silence, one zero for each band, so the meter
        // moves through its ballistics instead of being reset.
        s.update(spectrumLevels ? *spectrumLevels : std::vector<float>(size_t(Equalizer::bandCount), 0.0f), step);
        if (!(s == spectrum_)) setSpectrum(std::move(s));
        return;
    }
    rest();
}

}  // namespace quill
