// Where an application plays: its outputs, forgetting and restoring its route, scenes and mute mode.

#include "core/manager/route_manager.h"

#include "core/hardware/joined.h"
#include "core/route/dsp/equalizer_pair.h"
#include "core/route/route.h"
#include "core/rules/live_key.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

std::vector<std::string> outputNames(const std::vector<RouteOutput>& outputs) {
    std::vector<std::string> names;
    names.reserve(outputs.size());
    for (const auto& o : outputs) names.push_back(o.name);
    return names;
}

}  // namespace

// Refuses an application only when the settings are full and it has no saved preference yet; one
// that is already saved takes up no new place, so it can still be changed at the limit. True means
// refused, with the reason already noted.
bool RouteManager::noteLimitIfFull(std::string_view bundleID, const std::string& displayName) {
    if (settings_->preference(bundleID) || !settings_->isFull()) return false;
    note(EventKind::error, "could not add " + displayName + ": the limit of " + std::to_string(Settings::maxInputs) +
                               " apps is reached");
    return true;
}

// Sets the equalizer pairs of one application to flat, except those whose output UID is in `keep`.
// The entries stay in the map. The separator is part of the prefix, so "com.a" does not also match
// the keys of "com.ab".
void RouteManager::flattenEqualizers(std::string_view bundleID, const std::set<std::string>& keep) {
    const std::string prefix = LiveKey::lowerCased(bundleID) + LiveKey::kSeparator;
    for (const auto& [k, pair] : equalizers_) {
        if (!k.starts_with(prefix) || keep.count(k.substr(prefix.size()))) continue;
        pair->apply(EqualizerSetting::flat(), std::nullopt);
    }
}

// Touches only the outputs that the preference lists. A pair for an output it no longer lists
// keeps its setting until flattenEqualizers resets it.
void RouteManager::applyOutputEqualizers(const AppRoutePreference& preference) {
    for (const auto& output : preference.outputs())
        equalizerPair(preference.bundleID, output.uid)->apply(output.effectiveEqualizer(), output.compare);
}

// The first output fills the preference's own device fields and the rest go to extraOutputs. An
// empty list removes the route and counts as success; false means that the limit was reached or
// the settings refused the preference, and then no equalizer or route has been touched.
bool RouteManager::setOutputs(std::string_view bundleID, const std::string& displayName,
                              const std::vector<RouteOutput>& outputs) {
    std::vector<RouteOutput> kept;
    for (const auto& output : outputs) {
        // The first entry for a UID wins and later ones are dropped, so A, B, A becomes A, B.
        // Outputs beyond maxOutputs are left out without an event.
        if (kept.size() >= AppRoutePreference::maxOutputs) break;
        if (std::none_of(kept.begin(), kept.end(), [&](const RouteOutput& k) { return k.uid == output.uid; }))
            kept.push_back(output);
    }
    if (kept.empty()) {
        clearRoute(bundleID);
        return true;
    }
    if (noteLimitIfFull(bundleID, displayName)) return false;

    const RouteOutput& first = kept.front();
    // Starting from the saved preference keeps what is not assigned below, such as the volume and
    // mute mode; an application without one starts at volume 1.0.
    AppRoutePreference pref = settings_->preference(bundleID).value_or(
        AppRoutePreference(std::string(bundleID), displayName, first.uid, first.name, 1.0f));
    pref.displayName = displayName;
    pref.deviceUID = first.uid;
    pref.deviceName = first.name;
    pref.deviceVolume = first.volume;
    pref.equalizer = first.equalizer;
    pref.equalizerCompare = first.compare;
    pref.deviceChannelMode = first.channelMode;
    pref.deviceCrossover = first.crossover;
    // The reset matters when pref came from the settings: going from two outputs to one would
    // otherwise keep the old second output.
    if (kept.size() > 1) pref.extraOutputs = std::vector<RouteOutput>(kept.begin() + 1, kept.end());
    else pref.extraOutputs.reset();
    if (!settings_->set(pref, exclusions(), false)) return false;

    for (const auto& output : kept)
        equalizerPair(bundleID, output.uid)->apply(output.effectiveEqualizer(), output.compare);
    denied_.erase(LiveKey::lowerCased(bundleID));
    clearFailures(bundleID);
    note(EventKind::route, displayName + " -> " + joined(outputNames(kept), " + "));
    reconcile();
    return true;
}

// Makes `device` the first output and keeps the saved extra outputs after it; the former first
// output is replaced. With A + B saved, choosing C gives C + B, and choosing B gives B alone.
bool RouteManager::setRoute(std::string_view bundleID, const std::string& displayName, const AudioDevice& device,
                            float volume, MuteMode muteMode) {
    const auto saved = settings_->preference(bundleID);
    RouteOutput first;
    first.uid = device.uid;
    first.name = device.name;
    std::vector<RouteOutput> outputs;
    if (saved) {
        for (const auto& o : saved->outputs()) {
            // A device that was already among the outputs, first or extra, keeps its own
            // equalizer, compare setting, channel mode and crossover when it becomes the first.
            if (o.uid != device.uid) continue;
            first.equalizer = o.equalizer;
            first.compare = o.compare;
            first.channelMode = o.channelMode;
            first.crossover = o.crossover;
            break;
        }
    }
    outputs.push_back(first);
    if (saved && saved->extraOutputs)
        for (const auto& o : *saved->extraOutputs)
            if (o.uid != device.uid) outputs.push_back(o);
    if (!setOutputs(bundleID, displayName, outputs)) return false;

    // Read again because setOutputs has just stored the new outputs; writing back the earlier
    // `saved` copy would undo them.
    auto pref = settings_->preference(bundleID);
    if (!pref) return false;
    pref->volume = AppRoutePreference::clampVolume(volume);
    pref->muteMode = muteMode;
    settings_->set(*pref, exclusions(), false);
    applyVolumes(*pref, std::nullopt);
    // The reconcile inside setOutputs ran before the volume and mute mode were saved, so another
    // one is needed here.
    reconcile();
    return true;
}

void RouteManager::clearRoute(std::string_view bundleID) {
    // The events name the application as every other line does; its identifier only when no name is saved.
    const auto saved = settings_->preference(bundleID);
    // Taken before the preference is removed, since the display name is stored only there.
    const std::string name = saved && !saved->displayName.empty() ? saved->displayName : std::string(bundleID);
    settings_->remove(bundleID);
    // A soloed application that loses its route must also leave the solo set: left in it, solo
    // would stay active and go on silencing the others.
    if (solo_.remove(bundleID)) settings_->setSolo(solo_.soloed, solo_.safeOverrides, rememberSolo_);
    stopRoute(bundleID);
    flattenEqualizers(bundleID);
    clearFailures(bundleID);
    note(EventKind::route, name + " -> system default (route removed)");
    reconcile();
}

void RouteManager::stopRoute(std::string_view bundleID) {
    const std::string prefix = LiveKey::lowerCased(bundleID) + LiveKey::kSeparator;
    // Collected first, because erasing from live_ while looping over it would invalidate the
    // iterator. The copied shared_ptr keeps each route alive between its erasure and the call to
    // retire.
    std::vector<std::pair<std::string, std::shared_ptr<Route>>> stopping;
    for (const auto& [k, route] : live_)
        if (k.starts_with(prefix)) stopping.emplace_back(k, route);
    for (const auto& [k, route] : stopping) {
        live_.erase(k);
        retire(route, "route removed", nullptr);
    }
}

// Puts an application back to an earlier state, where no target means that it had no route.
// Returns false only when the settings refuse the target.
bool RouteManager::restorePreference(std::string_view bundleID, const std::optional<AppRoutePreference>& target) {
    const auto saved = settings_->preference(bundleID);
    if (!target) {
        if (saved) clearRoute(bundleID);
        return true;
    }
    // Nothing differs, so no event is noted and running routes are not disturbed.
    if (saved && *saved == *target) return true;
    if (!settings_->set(*target, exclusions(), false)) {
        note(EventKind::route, "could not restore " + target->displayName);
        return false;
    }
    const auto outputs = target->outputs();
    std::set<std::string> keep;
    for (const auto& o : outputs) keep.insert(o.uid);
    // Outputs that the target does not list go flat; those it lists get their settings from the
    // next call.
    flattenEqualizers(bundleID, keep);
    applyOutputEqualizers(*target);
    applyVolumes(*target, std::nullopt);
    denied_.erase(LiveKey::lowerCased(bundleID));
    clearFailures(bundleID);
    note(EventKind::route, target->displayName + " restored -> " + joined(outputNames(outputs), " + "));
    reconcile();
    return true;
}

int RouteManager::recall(const ConsoleScene& scene) {
    settings_->replaceRoutes(scene.routes, exclusions());
    // Read back from the settings rather than taken from the scene, so that the levels applied and
    // the number returned match what was stored.
    const auto routes = settings_->file().routes;
    for (const auto& pref : routes) {
        applyOutputEqualizers(pref);
        applyVolumes(pref, std::nullopt);
        clearFailures(pref.bundleID);
    }
    const size_t n = routes.size();
    note(EventKind::route, "recalled scene \"" + scene.name + "\" (" + std::to_string(n) + " app" +
                               (n == 1 ? "" : "s") + ")");
    reconcile();
    return int(n);
}

// Does nothing for an application without a saved preference. The volume is unchanged, so no level
// is pushed; reconcile is what follows up the new mode.
void RouteManager::setMuteMode(std::string_view bundleID, MuteMode muteMode) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return;
    pref->muteMode = muteMode;
    settings_->set(*pref, exclusions(), false);
    clearFailures(bundleID);
    reconcile();
}

// Gives an application a saved preference that stays on the system default output, at volume 1.0,
// so that its equalizer has a place to live. Nothing is stored or applied when the settings are
// full or refuse it.
bool RouteManager::createSystemDefaultRoute(std::string_view bundleID, const std::string& displayName,
                                            const EqualizerSetting& equalizer) {
    if (settings_->isFull()) {
        note(EventKind::error, "could not add " + displayName + ": the limit of " +
                                   std::to_string(Settings::maxInputs) + " apps is reached");
        return false;
    }
    const AppRoutePreference pref(std::string(bundleID), displayName, std::string(AppRoutePreference::systemDefaultUID),
                                  std::string(AppRoutePreference::systemDefaultName), 1.0f, true, MuteMode::whenTapped,
                                  std::nullopt, equalizer);
    if (!settings_->set(pref, exclusions(), false)) return false;
    denied_.erase(LiveKey::lowerCased(bundleID));
    clearFailures(bundleID);
    // The pair is looked up under the same system default UID that the preference holds, not under
    // the UID of a real device.
    equalizerPair(bundleID, AppRoutePreference::systemDefaultUID)->apply(equalizer, std::nullopt);
    note(EventKind::route, displayName + " -> system default (for its equalizer)");
    reconcile();
    return true;
}

}  // namespace quill
