/*
 * Runs the set of live routes between applications and outputs. Property listeners, a poll timer,
 * waking and changed settings all lead to reconcile, which brings the routes in line with what is
 * wanted; the setters here store the new state first and then call it. Live routes sit in live_
 * under a key made of bundle and device, while replaced ones move to retiring_ until they have
 * faded out. Health sampling feeds back into the same path by marking bad routes for a rebuild.
 * Delayed work runs on the main queue and holds the manager weakly.
 */
#include "core/manager/route_manager.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/hardware/names.h"
#include "core/hardware/processes.h"
#include "core/manager/health_notes.h"
#include "core/manager/output_anchor.h"
#include "core/route/dsp/equalizer_pair.h"
#include "core/route/route.h"
#include "core/rules/live_key.h"
#include "core/rules/speaker_calibration.h"

#include <algorithm>
#include <cmath>

namespace quill {

// ---- Construction and events ----

std::shared_ptr<RouteManager> RouteManager::make(std::shared_ptr<Settings> settings) {
    if (!settings) settings = std::make_shared<Settings>();
    std::shared_ptr<RouteManager> manager(new RouteManager(std::move(settings)));
    // Runs after construction, when a shared_ptr already owns the manager.
    manager->updateDuckTimer();
    return manager;
}

RouteManager::RouteManager(std::shared_ptr<Settings> settings)
    : settings_(std::move(settings)),
      events_(EventLog::defaultCapacity, EventLog::systemNames()),
      queue_(dispatch::loop().makeSerialQueue(std::string(Names::bundleID) + ".manager")),
      log_("manager") {
    const SettingsFile& file = settings_->file();
    isPaused_ = file.paused;
    rememberSolo_ = file.rememberSolo;
    // Soloed applications come back only if the user chose to have them remembered; the soloSafe
    // list is passed on either way.
    solo_ = SoloState(rememberSolo_ ? std::set<std::string>(file.soloed.begin(), file.soloed.end())
                                    : std::set<std::string>{},
                      file.soloSafe);
}

// Releasing the manager releases its fields only; the application stops watching and tears the routes
// down before it lets go (termination order).
RouteManager::~RouteManager() = default;

void RouteManager::note(EventKind kind, std::string_view text) {
    // A copy: the callback may note again, which can move the log's storage.
    const LoggedEvent event = events_.append(kind, text);
    // The event is stored and logged before the callback runs, so a callback that reads the log
    // already finds it there.
    log_.notice("%s %s", EventKinds::tag(kind).c_str(), event.message.c_str());
    if (onEvent_) onEvent_(event);
}

void RouteManager::tellChanged() {
    // The delegate is held weakly, so a change reported after it has gone is dropped.
    if (auto d = delegate_.lock()) d->routeManagerDidChange(*this);
}

void RouteManager::tellFailed(const RouteError& error, const std::string& bundleID) {
    if (auto d = delegate_.lock()) d->routeManagerDidFail(*this, error, bundleID);
}

// ---- Watching ----

void RouteManager::startWatching(double pollInterval) {
    if (listening_) return;
    listening_ = true;
    std::weak_ptr<RouteManager> weak = weakSelf();
    listenerBlock_ = hal::makeListener([weak](uint32_t, const hal::PropertyAddress*) {
        // Runs on the serial queue: only the hop to the main queue happens here. The hop holds the
        // manager until its reconcile has run; one that arrives after watching stopped (the program
        // ending, its routes stopped) builds nothing again.
        if (auto self = weak.lock()) dispatch::mainQueue().async([self] {
            if (self->listening_) self->reconcile();
        });
    });
    for (hal::FourCharCode selector : watchedProperties_) {
        // The queue and block given here must be kept unchanged: stopWatching hands over the same
        // pair to take the listeners off again.
        hal::server().addPropertyListener(kSystemObject, hal::PropertyAddress{selector, hal::kScopeGlobal,
                                                                              hal::kElementMain},
                                          queue_.get(), listenerBlock_);
    }
    watchMoves(Processes::all(settings_->exclusions()));
    // Polling backs up the listeners: a change that no notification announces is still picked up
    // at the next tick.
    timer_ = dispatch::RepeatingTimer::start(dispatch::mainQueue(), pollInterval, [weak] {
        if (auto self = weak.lock()) self->reconcile();
    });
}

void RouteManager::stopWatching() {
    if (!listening_) return;
    // Cleared before anything is removed, because hops already waiting on the main queue test this
    // flag and then skip their reconcile.
    listening_ = false;
    if (timer_) timer_->cancel();
    timer_.reset();
    if (listenerBlock_) {
        for (uint32_t id : movesWatched_)
            hal::server().removePropertyListener(id, CAProperty::address(hal::kProcessDesktopMove), queue_.get(),
                                                 listenerBlock_);
        movesWatched_.clear();
        for (hal::FourCharCode selector : watchedProperties_) {
            hal::server().removePropertyListener(kSystemObject, hal::PropertyAddress{selector, hal::kScopeGlobal,
                                                                                     hal::kElementMain},
                                                 queue_.get(), listenerBlock_);
        }
        // Released last, since each removal above needs the block that was registered.
        listenerBlock_.reset();
    }
    watchVolume(0, false);
}

void RouteManager::handleWake() {
    std::weak_ptr<RouteManager> weak = weakSelf();
    // One attempt per delay, as devices may return some time after waking. Each attempt clears the
    // back-off first, so failures from an earlier attempt don't hold up the next.
    for (double delay : wakeRetryDelays) {
        dispatch::mainQueue().asyncAfter(delay, [weak] {
            if (auto self = weak.lock()) {
                self->failures_.clear();
                self->reconcile();
            }
        });
    }
}

// ---- Pause, sleep, Show Lock, budget ----

void RouteManager::setPaused(bool paused) {
    if (paused == isPaused_) return;
    isPaused_ = paused;
    settings_->setPaused(paused);
    note(EventKind::system, paused ? "routing paused" : "routing resumed");
    reconcile();
}

void RouteManager::setSuspended(bool suspended) {
    if (suspended == isSuspended_) return;
    isSuspended_ = suspended;
    note(EventKind::system, suspended ? "stopped for sleep" : "woke from sleep");
    if (suspended) {
        // Fading routes are torn down at once instead of being left to their timers. Polls still
        // pending find their route no longer in retiring_ and stop. The live routes are left to
        // reconcile.
        const auto retiring = std::move(retiring_);
        retiring_.clear();
        for (const auto& route : retiring) route->teardown();
    } else {
        // Back-off from before the sleep says nothing about the devices now, so routes may be
        // tried again straight away.
        failures_.clear();
    }
    reconcile();
}

bool RouteManager::showLock() const { return settings_->file().showLock; }

void RouteManager::setShowLock(bool on) {
    if (on == showLock()) return;
    settings_->setShowLock(on);
    note(EventKind::system, on ? "Show Lock on: routing frozen, only your changes apply" : "Show Lock off");
    reconcile();
}

void RouteManager::setLiveRouteBudget(int budget) {
    if (budget == liveRouteBudget_) return;
    liveRouteBudget_ = budget;
    reconcile();
}

std::set<std::string> RouteManager::autoRoutedBundleIDs() const {
    std::set<std::string> ids;
    for (const auto& pref : autoPrefs_) ids.insert(LiveKey::lowerCased(pref.bundleID));
    return ids;
}

// ---- Whole-manager operations ----

void RouteManager::stopAll() {
    // The table is emptied before the teardowns, so code that looks at live_ meanwhile sees no
    // route that is half torn down. The same holds for retiring_ below.
    const auto live = std::move(live_);
    live_.clear();
    for (const auto& [key, route] : live) route->teardown();
    const auto retiring = std::move(retiring_);
    retiring_.clear();
    for (const auto& route : retiring) route->teardown();
}

void RouteManager::retryDenied() {
    // Denials, back-off and reported silence are forgotten before the routes are stopped, so that
    // reconcile starts with no live route and no remembered reason to hold one back.
    denied_.clear();
    failures_.clear();
    reportedSilent_.clear();
    stopAll();
    note(EventKind::system, "retrying every route");
    reconcile();
}

void RouteManager::clearFailures(std::string_view bundleID) {
    // The separator belongs to the prefix: without it, clearing "com.a" would also clear the
    // failures of "com.ab".
    const std::string prefix = LiveKey::lowerCased(bundleID) + LiveKey::kSeparator;
    std::erase_if(failures_, [&](const auto& item) { return item.first.starts_with(prefix); });
}

std::string RouteManager::key(std::string_view bundleID, std::string_view deviceUID) {
    // Only the bundle part is lower-cased; the device UID goes in as given. Lookups must build
    // their keys the same way or they miss the route.
    std::string k = LiveKey::lowerCased(bundleID);
    k += LiveKey::kSeparator;
    k += deviceUID;
    return k;
}

std::string RouteManager::bundleKey(std::string_view liveKey) { return std::string(LiveKey::bundleKey(liveKey)); }

// ---- Live routes ----

bool RouteManager::isRouted(std::string_view bundleID) const {
    const std::string prefix = LiveKey::lowerCased(bundleID) + LiveKey::kSeparator;
    return std::any_of(live_.begin(), live_.end(), [&](const auto& item) { return item.first.starts_with(prefix); });
}

std::vector<std::shared_ptr<Route>> RouteManager::routes(std::string_view bundleID) const {
    const std::string prefix = LiveKey::lowerCased(bundleID) + LiveKey::kSeparator;
    std::vector<std::shared_ptr<Route>> out;
    for (const auto& [key, route] : live_)
        if (key.starts_with(prefix)) out.push_back(route);
    return out;
}

std::shared_ptr<Route> RouteManager::route(std::string_view bundleID, std::string_view outputUID) const {
    for (const auto& r : routes(bundleID))
        if (r->outputUID() == outputUID) return r;
    return nullptr;
}

std::optional<std::string> RouteManager::personalDefaultOutputUID() const {
    // While anchored, the user's own choice is the held UID, whatever the system reports as its
    // default output at that moment.
    if (isAnchored_) return heldPersonalUID_;
    if (auto d = Devices::defaultOutput()) return d->uid;
    return std::nullopt;
}

Exclusions RouteManager::exclusions() const { return settings_->exclusions(); }

std::shared_ptr<EqualizerPair> RouteManager::equalizerPair(std::string_view bundleID, std::string_view outputUID) {
    const std::string k = key(bundleID, outputUID);
    // One pair is shared per application and output. Settings are read just when the pair is
    // created; later requests get the same object, so a rebuilt route can go on with the equalizer
    // it had.
    if (auto it = equalizers_.find(k); it != equalizers_.end()) return it->second;
    const auto pref = settings_->preference(bundleID);
    auto pair = std::make_shared<EqualizerPair>(pref ? pref->equalizerFor(outputUID) : EqualizerSetting::flat(),
                                                pref ? pref->compareFor(outputUID) : std::nullopt);
    equalizers_.emplace(k, pair);
    return pair;
}

// ---- Level push and gates ----

float RouteManager::playLevel(const AppRoutePreference& preference, std::string_view deviceUID,
                              const std::optional<std::string>& defaultOutputUID, const SoloState& solo) {
    // Mute and another application's solo win over the volumes. Otherwise the two multiply: a
    // volume of 0.5 on an output set to 0.8 plays at 0.4.
    if (preference.muted.value_or(false)) return 0;
    if (solo.silences(preference.bundleID)) return 0;
    return preference.volume * preference.outputVolume(deviceUID, defaultOutputUID);
}

void RouteManager::applyVolumes(const AppRoutePreference& preference, const std::optional<std::string>& defaultUID) {
    setLevels(preference, defaultUID, routes(preference.bundleID));
}

void RouteManager::setLevels(const AppRoutePreference& preference, const std::optional<std::string>& defaultUID,
                             const std::vector<std::shared_ptr<Route>>& routes) {
    // Callers may pass no default; it is then looked up here, once for the whole list of routes.
    const std::optional<std::string> uid = defaultUID ? defaultUID : personalDefaultOutputUID();
    const bool anchored = isAnchored_ && settings_->file().anchoredTo.has_value();
    const uint32_t anchorID = anchorDevice_ ? anchorDevice_->id : 0;
    for (const auto& r : routes) {
        // The level is computed for the destination in use, and the master factor comes on top of
        // it, depending on whether that destination is the anchor device.
        r->setVolume(playLevel(preference, r->destinationUID(), uid, solo_) *
                     OutputAnchor::masterFactor(anchored, r->destinationID(), anchorID, masterLevel_));
        r->setBalance(preference.balance.value_or(0.0f));
        r->setLoudnessTarget(preference.loudnessTarget);
    }
}

void RouteManager::applyAllVolumes(const std::optional<std::string>& defaultUID) {
    if (live_.empty()) return;
    // Resolved here so that setLevels need not look up the default output again for each
    // preference.
    const std::optional<std::string> uid = defaultUID ? defaultUID : personalDefaultOutputUID();
    // The live routes by application, in the live map's order, so that each preference finds its own at once.
    std::unordered_map<std::string_view, std::vector<std::shared_ptr<Route>>> byBundle;
    // The keys of byBundle are views, so live_ must not change while this table is in use.
    for (const auto& [k, route] : live_) byBundle[LiveKey::bundleKey(k)].push_back(route);
    const std::vector<std::shared_ptr<Route>> none;
    auto apply = [&](const AppRoutePreference& pref) {
        const std::string id = LiveKey::lowerCased(pref.bundleID);
        // The table is keyed by the bundle part split off a live key. An identifier that contains
        // the separator itself may not match such a part, so it takes the prefix search of
        // routes() instead.
        if (id.find(LiveKey::kSeparator) != std::string::npos) return applyVolumes(pref, uid);
        const auto found = byBundle.find(id);
        setLevels(pref, uid, found == byBundle.end() ? none : found->second);
    };
    for (const auto& pref : settings_->file().routes) apply(pref);
    // Applied after the saved preferences, so where both name one application the levels from
    // autoPrefs_ stand.
    for (const auto& pref : autoPrefs_) apply(pref);
}

void RouteManager::applyGates() {
    for (const auto& [key, route] : live_) {
        route->setVisualsAnalysisEnabled(visualsAnalysisWanted_);
        // Metering needs both halves of the target to match: another output of the same
        // application stays off.
        route->setBandMeterEnabled(bandMeterTarget_ && bundleKey(key) == bandMeterTarget_->first &&
                                   route->outputUID() == bandMeterTarget_->second);
    }
}

void RouteManager::setBandMeterTarget(const std::optional<std::string>& bundleID,
                                      const std::optional<std::string>& outputUID) {
    if (bundleID && outputUID) bandMeterTarget_ = std::make_pair(LiveKey::lowerCased(*bundleID), *outputUID);
    else bandMeterTarget_.reset();
    applyGates();
}

// ---- Handover ----

bool RouteManager::fadesOut(std::string_view reason) {
    // For these three reasons the route is torn down at once: there is no point in fading a device
    // that is gone or about to stop.
    return reason != "sleeping" && reason != "device disconnected" && reason != "device reconnected";
}

bool RouteManager::handoverComplete(uint64_t replacementFrames, bool replacementActive, double now, double deadline) {
    // Waiting ends when the replacement has carried frames, has stopped being active, or has used
    // up its time. The last two keep a replacement that fails from holding the old route forever.
    return replacementFrames > 0 || !replacementActive || now >= deadline;
}

bool RouteManager::isRetiring(const Route* route) const {
    return std::any_of(retiring_.begin(), retiring_.end(), [&](const auto& r) { return r.get() == route; });
}

void RouteManager::removeRetiring(const Route* route) {
    std::erase_if(retiring_, [&](const auto& r) { return r.get() == route; });
}

void RouteManager::retire(const std::shared_ptr<Route>& route, const std::string& reason,
                          const std::shared_ptr<Route>& successor) {
    if (!fadesOut(reason) || !route->isActive()) {
        route->teardown();
        return;
    }
    // Must come before the polls are scheduled: both of them take a route's absence from retiring_
    // as the sign that someone else has ended it.
    retiring_.push_back(route);
    const double now = dispatch::now();
    // The old route plays on at full level until its successor carries sound, so the change leaves
    // no gap.
    if (successor && !handoverComplete(successor->framesRouted(), successor->isActive(), now, now + handoverTimeout)) {
        awaitHandover(route, successor, now + handoverTimeout);
        return;
    }
    route->fadeOut();
    // The route's own delay extends the limit, since delayed sound is still to be played: a delay
    // of 0.2 s gives 0.2 s more.
    finishRetiring(route, now + route->delaySeconds() + retireTimeout);
}

void RouteManager::awaitHandover(const std::shared_ptr<Route>& route, const std::shared_ptr<Route>& successor,
                                 double deadline) {
    std::weak_ptr<RouteManager> weak = weakSelf();
    // Both routes are held by the block so they outlive the wait; the manager is held weakly and
    // may go away meanwhile.
    dispatch::mainQueue().asyncAfter(retirePollInterval, [weak, route, successor, deadline] {
        auto self = weak.lock();
        if (!self || !self->isRetiring(route.get())) return;
        const double now = dispatch::now();
        if (!handoverComplete(successor->framesRouted(), successor->isActive(), now, deadline)) {
            // The deadline is passed on unchanged, so polling again does not lengthen the wait.
            self->awaitHandover(route, successor, deadline);
            return;
        }
        route->fadeOut();
        self->finishRetiring(route, now + route->delaySeconds() + retireTimeout);
    });
}

void RouteManager::finishRetiring(const std::shared_ptr<Route>& route, double deadline) {
    std::weak_ptr<RouteManager> weak = weakSelf();
    dispatch::mainQueue().asyncAfter(retirePollInterval, [weak, route, deadline] {
        auto self = weak.lock();
        if (!self || !self->isRetiring(route.get())) return;
        // A fade that does not finish in time is cut short at the deadline, so the route cannot
        // linger in retiring_.
        if (!route->isFadedOut() && dispatch::now() < deadline) {
            self->finishRetiring(route, deadline);
            return;
        }
        route->teardown();
        self->removeRetiring(route.get());
    });
}

// ---- Health ----

std::string RouteManager::routeText(const Route& route) const {
    return route.processName() + " -> " + route.destinationName();
}

std::map<std::string, RouteHealthLevel> RouteManager::sampleHealth() { return sampleHealth(dispatch::uptime()); }

std::map<std::string, RouteHealthLevel> RouteManager::sampleHealth(double now) {
    std::set<std::string> liveKeys;
    for (const auto& [key, route] : live_) liveKeys.insert(key);
    // Drops the memory of routes no longer live before new samples go in, so the levels returned
    // at the end cover live routes only.
    health_.keep(liveKeys, now);
    std::vector<std::string> heal;
    // Notes may reach callbacks that change the live table: walk a copy.
    const auto live = live_;
    for (const auto& [key, route] : live) {
        if (!route->isActive()) continue;
        const RouteHealthSample sample = route->healthSample(now);
        counters_.add(sample, key);
        const auto update = health_.record(sample, key);
        const std::string text = routeText(*route);
        // Tested first, so that entering call mode gives one explanatory note and not a second one
        // about the drop to unsteady.
        if (update.enteredCallMode) {
            note(EventKind::device, text + ": " + std::string(RouteHealth::callModeExplanation) + " (" +
                                        RouteHealth::summary(sample) + ")");
        } else if (update.previousLevel == RouteHealthLevel::good && update.level != RouteHealthLevel::good) {
            note(EventKind::error,
                 HealthNotes::line(text, update.level == RouteHealthLevel::dropping ? HealthNotes::dropping : HealthNotes::unsteady,
                                   RouteHealth::summary(sample)));
        } else if (update.previousLevel != RouteHealthLevel::good && update.level == RouteHealthLevel::good) {
            note(EventKind::route, HealthNotes::line(text, HealthNotes::steadyAgain, RouteHealth::summary(sample)));
        }
        if (update.shouldHeal) heal.push_back(key);
    }
    if (!heal.empty()) {
        std::sort(heal.begin(), heal.end());
        // Marks the whole list before the first note, because a callback may trigger a reconcile
        // of its own and should find the marks in place.
        for (const auto& key : heal) forceRebuild_.insert(key);
        for (const auto& key : heal) {
            // Looked up again, since the sampling loop walked a copy and callbacks may have
            // removed the route by now.
            const auto it = live_.find(key);
            if (it == live_.end()) continue;
            note(EventKind::route, routeText(*it->second) + ": unsteady for " +
                                       std::to_string(int(RouteHealth::healAfter)) + " s, rebuilding it once");
        }
        // A single pass rebuilds the marked routes together.
        reconcile();
    }
    return health_.levels();
}

void RouteManager::resetCounters() {
    // Clears the counts but not the baselines, so the next sample adds just what happened after
    // the previous one.
    counters_.reset();
    note(EventKind::system, "show counters reset");
}

// ---- Alignment and clock ----

bool RouteManager::alignOutputs() const { return settings_->file().alignOutputs; }

void RouteManager::setAlignOutputs(bool on) {
    if (on == alignOutputs()) return;
    settings_->setAlignOutputs(on);
    note(EventKind::route, on ? "speaker sync on" : "speaker sync off");
    reconcile();
}

RouteClockMode RouteManager::routeClock() const { return routeClockModeFromSetting(settings_->file().routeClock); }

void RouteManager::setRouteClock(RouteClockMode mode) {
    if (mode == routeClock()) return;
    settings_->setRouteClock(mode);
    note(EventKind::route, "route clock: " + std::string(title(mode)));
    reconcile();
}

int RouteManager::speakerDelay(const std::string& uid) const { return settings_->speakerDelay(uid); }

void RouteManager::setSpeakerDelay(int64_t milliseconds, const std::string& uid) {
    // Clamped before the comparison, so a value beyond the limit that comes down to the current
    // delay counts as no change.
    const int ms = SettingsFile::clampSpeakerDelay(milliseconds);
    if (uid.empty() || ms == speakerDelay(uid)) return;
    settings_->setSpeakerDelay(ms, uid);
    const auto device = Devices::findByUID(uid);
    // A device that is not connected has no name to show, so its UID stands in; the delay is
    // stored all the same.
    const std::string name = device ? device->name : uid;
    note(EventKind::route, ms > 0 ? name + ": own delay " + std::to_string(ms) + " ms" : name + ": own delay removed");
    reconcile();
}

std::string RouteManager::applyCalibration(const std::map<std::string, int>& delays,
                                           const std::map<std::string, std::string>& names) {
    for (const auto& [uid, ms] : delays) {
        if (uid.empty()) continue;
        // Written without a note or reconcile per device; one summary and one reconcile follow for
        // the whole calibration.
        settings_->setSpeakerDelay(SettingsFile::clampSpeakerDelay(ms), uid);
    }
    // With sync on, routeDelays would add its automatic share on top of these delays.
    settings_->setAlignOutputs(false);
    const std::string summary = SpeakerCalibration::summary(delays, names);
    note(EventKind::route, summary);
    reconcile();
    return summary;
}

std::map<std::string, std::string> RouteManager::clockSummaries() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, route] : live_) out[key] = route->clockSummary();
    return out;
}

}  // namespace quill
