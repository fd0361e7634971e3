// The reconcile pass: make the live routes equal to what the saved routes, the everything-else setting
// and the running processes ask for, within the live-route budget.

#include "core/manager/route_manager.h"

#include "core/hardware/bluetooth_load.h"
#include "core/hardware/devices.h"
#include "core/hardware/duck_settings.h"
#include "core/hardware/output_latency.h"
#include "core/hardware/processes.h"
#include "core/manager/output_anchor.h"
#include "core/manager/show_lock.h"
#include "platform/audioserver/audio_server.h"
#include "core/route/dsp/alignment.h"
#include "core/route/dsp/equalizer_pair.h"
#include "core/route/route.h"
#include "core/rules/live_key.h"
#include "core/state/process_groups.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

// False for an empty group.
bool anyPlaying(const std::vector<AudioProcess>& group) {
    return std::any_of(group.begin(), group.end(), [](const AudioProcess& p) { return p.isRunningOutput; });
}

// In milliseconds; a speaker with no saved delay has 0. Building and rebuildReason both use this,
// so they agree on the default.
int manualDelay(const SettingsFile& file, const std::string& uid) {
    const auto it = file.speakerDelays.find(uid);
    return it == file.speakerDelays.end() ? 0 : it->second;
}

}  // namespace

// However many requests arrive during a pass, they add up to one more pass, not to nested ones
// that would change live_ under the running loops.
void RouteManager::reconcile() {
    // A delegate or event callback that asks for another pass while one runs gets it right after.
    if (reconciling_) {
        reconcileAgain_ = true;
        return;
    }
    reconciling_ = true;
    do {
        // Cleared before the pass, not after it, so that a request made during the pass is kept.
        reconcileAgain_ = false;
        reconcilePass();
    } while (reconcileAgain_);
    reconciling_ = false;
}

// The order of phases matters: live routes are classified before any is built, and new routes are
// built before old ones are dropped, so that a dropped route can be handed over to its successor.
void RouteManager::reconcilePass() {
    const SettingsFile& file = settings_->file();

    // Phase A: inputs.
    const Exclusions exclusions = settings_->exclusions();
    const std::vector<AudioProcess> processes = Processes::all(exclusions);
    takeServerNotices();
    watchMoves(processes);
    // A move the user made elsewhere changes the saved routes first; the pass runs again on them.
    if (followMoves(processes)) {
        // Leaving here keeps forceRebuild_ and rebuildReasons_ untouched, so the repeated pass
        // still finds them.
        reconcileAgain_ = true;
        return;
    }
    const std::vector<AudioDevice> devices = Devices::outputs();
    // Every application's process group, found once for the whole pass.
    const ProcessGroups groups(processes, exclusions);
    // Cleared on every pass so that a plan from an earlier one is not carried over.
    pendingAnchor_.reset();
    if (controlsMacOutput_) {
        // While suspended or in the middle of an anchor switch, the anchor state is left as it is.
        // A pause still calls planAnchor, but with the anchor not wanted.
        if (!isSuspended_ && !anchorSwitching_) planAnchor(file.anchorOutput && !isPaused_, processes);
    } else {
        isAnchored_ = false;
        anchorDevice_.reset();
    }
    // The user's own output: while anchored it is the one held from before, possibly none;
    // otherwise it is the system's current default.
    std::optional<std::string> personalUID;
    if (isAnchored_) {
        personalUID = heldPersonalUID_;
    } else if (auto d = Devices::defaultOutput()) {
        personalUID = d->uid;
    }
    // Differs from personalUID only while anchored to a known device, when it is the anchor's UID.
    const std::optional<std::string> appOutputUID =
        isAnchored_ && anchorDevice_ ? std::optional<std::string>(anchorDevice_->uid) : personalUID;
    // The previous automatic applications are noted before autoPrefs_ is emptied. If this pass is
    // paused or suspended, the list stays empty.
    const std::set<std::string> previousAuto = autoRoutedBundleIDs();
    const std::vector<AppRoutePreference> previousAutoPrefs = std::move(autoPrefs_);
    autoPrefs_.clear();

    // Phase B: the wanted routes.
    std::unordered_map<std::string, Wanted> wanted;
    // Keeps the keys in the order they were first asked for, saved routes before automatic ones,
    // which the unordered map cannot do. While paused or suspended both stay empty, so every live
    // route ends up among the drops.
    std::vector<std::string> wantedKeys;
    if (!isPaused_ && !isSuspended_) {
        std::vector<ApplicableRoute> tuples =
            Settings::applicable(file.routes, groups, devices, exclusions, personalUID, appOutputUID);

        std::vector<AppRoutePreference> fresh;
        if (isAnchored_) {
            const std::optional<std::string> anchorUID =
                anchorDevice_ ? std::optional<std::string>(anchorDevice_->uid) : std::nullopt;
            // A held output that is the anchor itself does not count as a remembered one.
            const std::optional<std::string> remembered =
                heldPersonalUID_ && heldPersonalUID_ != anchorUID ? heldPersonalUID_ : std::nullopt;
            if (const auto target =
                    OutputAnchor::everythingElseTarget(file.everythingElse, remembered, anchorUID, devices)) {
                std::vector<std::string> saved;
                for (const auto& t : tuples) saved.push_back(t.preference.bundleID);
                const auto ids = OutputAnchor::everythingElse(processes, saved, previousAuto, exclusions);
                // The name of the first process with each lower-cased identifier.
                std::unordered_map<std::string, const std::string*> names;
                if (!ids.empty())
                    for (const auto& p : processes) names.emplace(LiveKey::lowerCased(p.bundleID), &p.name);
                for (const auto& id : ids) {
                    const auto named = names.find(id);
                    // Without a named process the identifier serves as the display name.
                    fresh.emplace_back(id, named == names.end() ? id : *named->second, target->uid, target->name, 1.0f);
                }
            }
        }
        // Under Show Lock entries come only from the previous list, never from the fresh one. With
        // {a, b} before and {b, c} now, c gets no automatic route, and b keeps its old entry even
        // if the everything-else target has changed.
        if (file.showLock) {
            std::vector<std::string> freshIDs, previousIDs;
            for (const auto& p : fresh) freshIDs.push_back(LiveKey::lowerCased(p.bundleID));
            for (const auto& p : previousAutoPrefs) previousIDs.push_back(LiveKey::lowerCased(p.bundleID));
            const auto kept = ShowLock::autoApps(freshIDs, previousIDs, true);
            for (const auto& p : previousAutoPrefs)
                if (std::find(kept.begin(), kept.end(), LiveKey::lowerCased(p.bundleID)) != kept.end())
                    autoPrefs_.push_back(p);
        } else {
            autoPrefs_ = std::move(fresh);
        }
        // Automatic entries pass through the same filter as the saved routes and are added behind
        // them.
        for (auto& t : Settings::applicable(autoPrefs_, groups, devices, exclusions, personalUID, appOutputUID))
            tuples.push_back(std::move(t));

        // An application with several outputs appears in several tuples; its process group is
        // looked up once and shared.
        std::unordered_map<std::string, std::vector<AudioProcess>> groupOf;
        for (auto& t : tuples) {
            const std::string bundle = LiveKey::lowerCased(t.preference.bundleID);
            auto group = groupOf.find(bundle);
            if (group == groupOf.end()) group = groupOf.emplace(bundle, groups.ofLowered(bundle)).first;
            const std::string k = key(t.preference.bundleID, t.device.uid);
            // If a key comes twice, the later tuple replaces the contents but the key keeps its
            // first place in the order.
            if (!wanted.count(k)) wantedKeys.push_back(k);
            // Moves the parts out of t, so the bundle and the key must be worked out before this
            // line.
            wanted[k] = Wanted{std::move(t.preference), std::move(t.process), std::move(t.device), group->second,
                               std::move(t.output)};
        }
    }

    // Phase C: the budget.
    std::erase_if(failures_, [&](const auto& item) { return !wanted.count(item.first); });
    // Each candidate carries whether its application is playing; together with the keys already
    // live, this is what the choice within the limit is based on.
    std::vector<BudgetCandidate> candidates;
    candidates.reserve(wantedKeys.size());
    for (const auto& k : wantedKeys) candidates.push_back({k, anyPlaying(wanted.at(k).group)});
    std::unordered_set<std::string> liveKeys;
    for (const auto& [k, route] : live_) liveKeys.insert(k);
    const std::vector<std::string> chosen = RouteBudget::chooseWithinBudget(candidates, liveKeys, liveRouteBudget_);
    const std::unordered_set<std::string> chosenSet(chosen.begin(), chosen.end());
    std::vector<std::string> deferred;
    for (const auto& k : wantedKeys)
        if (!chosenSet.count(k)) deferred.push_back(k);
    // Only a change in the number is noted, so that repeated passes do not fill the log: 3 to 2
    // writes a line, 2 to 0 writes the "again" line, and a swap of one waiting pair for another
    // writes nothing.
    if (deferred.size() != deferredKeys_.size()) {
        const std::string budget = std::to_string(liveRouteBudget_);
        if (!deferred.empty())
            note(EventKind::system, std::to_string(deferred.size()) +
                                        " app-and-speaker pair(s) waiting: over the limit of " + budget +
                                        " live routes");
        else
            note(EventKind::system, "every wanted route fits within the limit of " + budget + " live routes again");
    }
    deferredKeys_ = std::move(deferred);

    // Phase D: per-pass settings.
    std::vector<RouteDelayKey> delayKeys;
    delayKeys.reserve(chosen.size());
    for (const auto& k : chosen) {
        const Wanted& w = wanted.at(k);
        delayKeys.push_back({k, LiveKey::lowerCased(w.pref.bundleID), w.device.id, w.device.uid});
    }
    const auto delays = RouteDelays::routeDelays(delayKeys, file.alignOutputs, file.speakerDelays,
                                                 Devices::outputLatencySeconds);
    const RouteClockMode clockMode = routeClockModeFromSetting(file.routeClock);
    // Taken out in one go, so that marks added later in this pass wait for the next one.
    const std::set<std::string> forced = std::move(forceRebuild_);
    forceRebuild_.clear();
    // Two clocks are in use and must not be mixed: the process times below are in uptime, while
    // the retry times in failures_ are compared with dispatch::now().
    const double now = dispatch::uptime();
    std::erase_if(processMissingSince_, [&](const auto& item) { return !live_.count(item.first); });
    // An entry lasts for the cooldown only; after that the application's route counts as not
    // recently rebuilt.
    std::erase_if(processRebuiltAt_, [&](const auto& item) { return now - item.second >= processRebuildCooldown; });

    // Phase E: classify every live route.
    std::unordered_map<std::string, std::string> rebuild;
    // Drops are collected here and carried out in phase G, since erasing from live_ during this
    // loop would invalidate its iterator.
    std::vector<Drop> drops;
    for (const auto& [k, route] : live_) {
        const auto w = wanted.find(k);
        if (w != wanted.end() && chosenSet.count(k)) {
            // A wanted and chosen route without a reason is in neither list and plays on
            // undisturbed.
            if (auto reason = rebuildReason(k, *route, w->second, delays, clockMode, forced, now))
                rebuild.emplace(k, std::move(*reason));
        } else {
            drops.push_back({k, route, dropReason(k, *route, w != wanted.end(), devices, groups)});
        }
    }

    // Phase F: build.
    const double wallNow = dispatch::now();
    // The route built in this pass for each application, by lower-cased identifier; if there are
    // several, the last one stays. Phase G looks up successors here.
    std::unordered_map<std::string, std::shared_ptr<Route>> created;
    for (const auto& k : chosen) {
        const auto w = wanted.find(k);
        if (w == wanted.end()) continue;
        const Wanted& want = w->second;
        const auto existingIt = live_.find(k);
        const auto reasonIt = rebuild.find(k);
        const bool hasReason = reasonIt != rebuild.end();
        // Past this line the key is either not live or live with a reason to rebuild, which is why
        // the denied branch can use reasonIt without a check.
        if (existingIt != live_.end() && !hasReason) continue;
        const std::string bundle = LiveKey::lowerCased(want.pref.bundleID);
        // A refusal holds for the whole application. No new route is tried, and a live one that
        // needs rebuilding is retired without a successor.
        if (denied_.count(bundle)) {
            if (existingIt != live_.end()) {
                // A copy of the pointer, because the erase destroys the one in the map.
                const auto old = existingIt->second;
                live_.erase(existingIt);
                retire(old, reasonIt->second, nullptr);
            }
            continue;
        }
        // A pair that failed earlier is passed over until its retry time has come.
        if (const auto f = failures_.find(k); f != failures_.end() && f->second.nextTry > wallNow) continue;
        const std::shared_ptr<Route> existing = existingIt == live_.end() ? nullptr : existingIt->second;
        const std::string reason = hasReason ? reasonIt->second : "replaced";

        // Applied before the build, which hands the equalizer for the same application and output
        // to the route, so that the route starts with the current settings.
        equalizerPair(want.pref.bundleID, want.output.uid)->apply(want.output.effectiveEqualizer(), want.output.compare);
        const bool anchored = isAnchored_ && file.anchoredTo.has_value();
        // The starting level already takes in solo and the master level; applyAllVolumes runs only
        // after all routes have been built and dropped.
        const float level = playLevel(want.pref, want.device.uid, personalUID, solo_) *
                            OutputAnchor::masterFactor(anchored, want.device.id, anchorDevice_ ? anchorDevice_->id : 0,
                                                       masterLevel_);
        const auto delay = delays.find(k);
        // live_ changes only once the build has succeeded, so the old route stays in place while
        // its replacement is made.
        try {
            auto route = build(want, level, delay == delays.end() ? 0.0 : delay->second, clockMode, exclusions);
            // Stays at 1, no ducking, unless the saved preference asks for it and the duck
            // settings allow it for this application.
            float duck = 1;
            if (const auto saved = settings_->preference(route->bundleID());
                saved && saved->duck.value_or(false) &&
                Duck::mayDuck(route->bundleID(), file.duck.value_or(DuckSettings{}), exclusions))
                duck = Duck::factor(duckDB_);
            route->setDuckFactor(duck);
            // Has to match what rebuildReason compares. With 20 ms saved and this call left out, a
            // route reporting 0 would be rebuilt on each pass.
            route->setManualDelayMilliseconds(manualDelay(file, want.device.uid));
            live_[k] = route;
            failures_.erase(k);
            created[bundle] = route;
            // The existing pointer still holds the old route after live_[k] was overwritten, so it
            // can be handed over to the new one.
            if (existing) retire(existing, reason, route);
            if (hasReason) {
                counters_.addRebuild(k);
                note(EventKind::route, "rebuilt " + want.pref.displayName + " -> " + want.device.name + " (" + reason +
                                           "), clock: " + route->clockSummary());
            } else {
                counters_.routeStarted(k);
                note(EventKind::route, "routed " + want.pref.displayName + " -> " + want.device.name +
                                           ", clock: " + route->clockSummary());
            }
            log_.info("routed %s", k.c_str());
        } catch (const RouteError& error) {
            // The old route no longer fits what is wanted, so it goes even though nothing replaces
            // it.
            if (existing) {
                live_.erase(k);
                retire(existing, reason, nullptr);
            }
            // A refused tap blocks the application, so its other pairs in this loop are skipped as
            // well. Any other error concerns this pair only and sets a time for the next try.
            const bool refused = error.kind() == RouteError::Kind::tapDenied;
            bool first = true;
            if (refused) {
                denied_.insert(bundle);
            } else {
                RouteFailure& failure = failures_[k];
                failure.failed(wallNow);
                // Only the first failure in a row is reported. The count starts afresh after a
                // success or once the pair is no longer wanted, as both remove the entry.
                first = failure.count == 1;
            }
            if (first) {
                note(EventKind::error, "could not route " + want.pref.displayName + " -> " + want.device.name + ": " +
                                           error.description());
                tellFailed(error, want.pref.bundleID);
            }
        }
    }

    // The server keeps a place ready for the next stream of each application routed as soon as it plays
    // (told before the drops: a stream given back for good leaves that place). Not for one whose route
    // cannot be built or waits over the limit: its sound plays where the system sends it.
    std::set<std::string> routedApps;
    if (!isPaused_ && !isSuspended_) {
        routedApps = Settings::routedWhenPlaying(file.routes, devices, exclusions, personalUID);
        routedApps.merge(Settings::routedWhenPlaying(autoPrefs_, devices, exclusions, personalUID));
        for (const auto& bundle : denied_) routedApps.erase(bundle);
        // One failed pair is enough to take the application out, whereas a pair over the limit
        // does so only if none of the application's pairs was chosen.
        for (const auto& [k, failure] : failures_) routedApps.erase(bundleKey(k));
        for (const auto& k : deferredKeys_) {
            const std::string bundle = bundleKey(k);
            if (std::none_of(chosen.begin(), chosen.end(), [&](const std::string& c) { return bundleKey(c) == bundle; }))
                routedApps.erase(bundle);
        }
    }
    // The server is told only when the set has changed. Paused or suspended, the set is empty.
    if (routedApps != routedApps_) {
        routedApps_ = std::move(routedApps);
        hal::server().setRoutedApplications(routedApps_);
    }

    // Phase G: drops, each handed over to the route built for the same application in this pass.
    for (const auto& drop : drops) {
        note(EventKind::route, "dropped " + routeText(*drop.route) + " (" + drop.reason + ")");
        log_.info("dropping route %s: %s", drop.key.c_str(), drop.reason.c_str());
        // The keys differ when an application moves from one speaker to another, so the successor
        // is found by application. Without one, the route is retired on its own.
        const auto successor = created.find(bundleKey(drop.key));
        live_.erase(drop.key);
        retire(drop.route, drop.reason, successor == created.end() ? nullptr : successor->second);
    }

    // Phase H: after the routes.
    finishAnchor();
    noteBluetoothLoad(devices, processes);
    applyAllVolumes(personalUID);
    applyGates();
    // Uses the wanted routes of this pass, which the build phase only read and left whole.
    checkSilence(wanted);
    tellChanged();
    // Reasons count for one pass; one left behind could label a later, unrelated rebuild.
    rebuildReasons_.clear();
}

// The first difference found gives the reason, and no value means the route stays. Not a plain
// query: the process check at the end updates its timers, so it should run once per route and
// pass.
std::optional<std::string> RouteManager::rebuildReason(const std::string& k, const Route& route, const Wanted& w,
                                                       const std::unordered_map<std::string, double>& delays,
                                                       RouteClockMode clockMode, const std::set<std::string>& forced,
                                                       double now) {
    const SettingsFile& file = settings_->file();
    // Show Lock holds back only the speaker sync and unsteady-audio rebuilds below; changed
    // settings still go through.
    const bool automaticAllowed = ShowLock::allowsAutomaticRebuild(file.showLock);
    // The key was matched by UID, so a different ID means the same device has come back under a
    // new one.
    if (route.destinationID() != w.device.id) return "device reconnected";
    if (route.destinationUID() != w.device.uid) return "behaviour changed";
    // An unset mode is read as whenTapped, just as in build; with different defaults here and
    // there, the route would be rebuilt on each pass.
    if (route.muteMode() != w.pref.muteMode.value_or(MuteMode::whenTapped)) return "behaviour changed";
    if (route.outputUID() != w.output.uid) return "outputs changed";
    if (route.manualDelayMilliseconds() != manualDelay(file, w.device.uid)) return "speaker delay changed";
    if (route.channelMode() != w.output.effectiveChannelMode()) return "channel mode changed";
    if (route.crossover() != w.output.crossover) return "crossover changed";
    const auto delay = delays.find(k);
    // Differences below the threshold are left alone, as a rebuild interrupts the sound. A key
    // without a delay counts as 0, the same as when building.
    if (automaticAllowed &&
        std::fabs(route.delaySeconds() - (delay == delays.end() ? 0.0 : delay->second)) >=
            Alignment::rebuildThresholdSeconds)
        return "speaker sync changed";
    if (route.clockMode() != clockMode) return "route clock changed";
    // A mark with a reason applies even under Show Lock. A mark without one needs automatic
    // rebuilds to be allowed; otherwise the process check still follows.
    if (forced.count(k)) {
        const auto given = rebuildReasons_.find(k);
        if (given != rebuildReasons_.end()) return given->second;
        if (automaticAllowed) return "audio unsteady, rebuilt once";
    }

    const auto tappedIDs = route.processObjectIDs();
    const std::set<uint32_t> tapped(tappedIDs.begin(), tappedIDs.end());
    std::vector<ProcessState> group;
    group.reserve(w.group.size());
    for (const auto& p : w.group) group.push_back({p.objectID, p.isRunningOutput});
    const auto missing = processMissingSince_.find(k);
    const auto rebuilt = processRebuiltAt_.find(k);
    // Weighs the processes the route taps against the application's present group, with the time a
    // process was first found missing and the time of the last such rebuild.
    const ProcessRebuildDecision decision = RouteBudget::processRebuildDue(
        tapped, group, missing == processMissingSince_.end() ? std::nullopt : std::optional(missing->second),
        rebuilt == processRebuiltAt_.end() ? std::nullopt : std::optional(rebuilt->second), now);
    // The first missing time is carried from pass to pass; once nothing is missing it is removed,
    // so the next gap is timed from its own start.
    if (decision.firstMissing) processMissingSince_[k] = *decision.firstMissing;
    else processMissingSince_.erase(k);
    if (decision.rebuild) {
        // Starts the cooldown when the rebuild is decided, whether or not the build then succeeds.
        processRebuiltAt_[k] = now;
        processMissingSince_.erase(k);
        return "a playing process of the app was not tapped";
    }
    return std::nullopt;
}

// Only words the log entry; the drop is already decided. Tests run from causes that concern the
// whole manager to those of the single route, and the first match wins.
std::string RouteManager::dropReason(const std::string& k, const Route& route, bool wantedButDeferred,
                                     const std::vector<AudioDevice>& devices, const ProcessGroups& groups) const {
    if (wantedButDeferred) return "over the limit";
    if (isSuspended_) return "sleeping";
    if (isPaused_) return "paused";
    const bool connected = std::any_of(devices.begin(), devices.end(),
                                       [&](const AudioDevice& d) { return d.uid == route.destinationUID(); });
    if (!connected) return "device disconnected";
    const auto saved = settings_->preference(bundleKey(k));
    if (!saved) return "route removed";
    if (groups.isEmptyFor(saved->bundleID)) return "app quit";
    // What remains: the device is connected, the application is running and still saved, but it no
    // longer asks for this output.
    return "outputs changed";
}

// Fails by throwing RouteError, which reconcilePass catches. It touches neither live_ nor the old
// route.
std::shared_ptr<Route> RouteManager::build(const Wanted& w, float level, double delaySeconds, RouteClockMode clockMode,
                                           const Exclusions& exclusions) {
    // Designated initialisers must follow the order in which the fields are declared. Values that
    // rebuildReason compares need the same defaults here as there.
    return Route::make({.process = w.process,
                        .destination = w.device,
                        .volume = level,
                        .exclusions = exclusions,
                        .muteMode = w.pref.muteMode.value_or(MuteMode::whenTapped),
                        .alsoTapping = w.group,
                        .equalizer = equalizerPair(w.pref.bundleID, w.output.uid),
                        .balance = w.pref.balance.value_or(0.0f),
                        .outputUID = w.output.uid,
                        .visualsAnalysis = visualsAnalysisWanted_,
                        .loudnessTarget = w.pref.loudnessTarget,
                        .delaySeconds = delaySeconds,
                        .clock = clockMode,
                        .channelMode = w.output.effectiveChannelMode(),
                        .crossover = w.output.crossover});
}

void RouteManager::noteBluetoothLoad(const std::vector<AudioDevice>& devices,
                                     const std::vector<AudioProcess>& processes) {
    // Routes are counted per device from live_, so this has to run after the builds and drops to
    // give the final numbers.
    const auto summary = BluetoothLoad::summary(BluetoothLoad::read(devices, processes, [&](uint32_t deviceID) {
        return int(std::count_if(live_.begin(), live_.end(),
                                 [&](const auto& item) { return item.second->destinationID() == deviceID; }));
    }));
    // A summary that disappears is remembered but not noted, so the same load is reported again if
    // it returns later.
    if (summary == lastBluetoothSummary_) return;
    lastBluetoothSummary_ = summary;
    if (summary) note(EventKind::device, *summary);
}

void RouteManager::checkSilence(const std::unordered_map<std::string, Wanted>& wanted) {
    // A key that is no longer live may be reported again if its route comes back; one rebuilt in
    // place keeps its mark.
    std::erase_if(reportedSilent_, [&](const std::string& k) { return !live_.count(k); });
    // Collected first and told afterwards, so that live_ is not being walked while callbacks run.
    // The pointers stay good because wanted does not change here.
    std::vector<const Wanted*> silent;
    for (const auto& [k, route] : live_) {
        if (reportedSilent_.count(k)) continue;
        const auto w = wanted.find(k);
        // Silence is expected from an application that is not playing, so only groups with a
        // playing process are judged.
        if (w == wanted.end() || !anyPlaying(w->second.group)) continue;
        // Takes both: enough frames routed to judge by, and not one sound heard among them.
        if (route->framesRouted() > silentFramesLimit && !route->hasHeardSound()) {
            reportedSilent_.insert(k);
            silent.push_back(&w->second);
        }
    }
    for (const Wanted* w : silent) {
        note(EventKind::error,
             w->pref.displayName + " -> " + w->device.name + " carries only silence: permission missing?");
        // Told as a refused tap although no call failed. The application is not added to denied_,
        // so the route stays live.
        tellFailed(RouteError::tapDenied(0), w->pref.bundleID);
    }
}

}  // namespace quill
