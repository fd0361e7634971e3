// How loud an application plays and how its sound is shaped on each output.

#include "core/manager/route_manager.h"

#include "core/hardware/channel_mode.h"
#include "core/route/dsp/loudness.h"
#include "core/route/route.h"

#include <algorithm>
#include <cmath>

namespace quill {

// Each setter fetches the saved preference, changes one part of it, saves it and only then touches
// live sound, so a missing preference or a failed save ends the call with nothing applied. Volume,
// trim, balance, mute and loudness target take effect through applyVolumes(), while channel mode
// and crossover go through reconcile(). A deferred save still changes the sound at once but does
// not tell listeners, which keeps a run of quick changes from notifying at every step.
void RouteManager::stored(bool deferSave) {
    if (!deferSave) tellChanged();
}

void RouteManager::setVolume(std::string_view bundleID, float volume, bool deferSave) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return;
    pref->volume = AppRoutePreference::clampVolume(volume);
    if (!settings_->set(*pref, exclusions(), deferSave)) return;
    applyVolumes(*pref, std::nullopt);
    stored(deferSave);
}

void RouteManager::setOutputVolume(std::string_view bundleID, std::string_view outputUID, float volume,
                                   bool deferSave) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return;
    // std::clamp would let a NaN through, since comparisons with it are false, so it is caught
    // first and becomes silence; 1.4 becomes 1.
    const float trim = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    // The main output keeps its trim in the preference itself, the extra ones in their own
    // entries. An output found in neither place is ignored before anything is saved.
    if (pref->deviceUID == outputUID) {
        pref->deviceVolume = trim;
    } else {
        if (!pref->extraOutputs) return;
        auto& extras = *pref->extraOutputs;
        const auto it = std::find_if(extras.begin(), extras.end(), [&](const RouteOutput& o) { return o.uid == outputUID; });
        if (it == extras.end()) return;
        it->volume = trim;
    }
    if (!settings_->set(*pref, exclusions(), deferSave)) return;
    applyVolumes(*pref, std::nullopt);
    stored(deferSave);
}

void RouteManager::setBalance(std::string_view bundleID, float balance, bool deferSave) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return;
    // Infinities are centred along with NaN rather than pushed to one side: -3 becomes -1, but
    // minus infinity becomes 0.
    pref->balance = std::isfinite(balance) ? std::clamp(balance, -1.0f, 1.0f) : 0.0f;
    if (!settings_->set(*pref, exclusions(), deferSave)) return;
    applyVolumes(*pref, std::nullopt);
    stored(deferSave);
}

void RouteManager::setMuted(std::string_view bundleID, bool muted) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return;
    // The stored volume is left alone, so unmuting returns to the level set before.
    pref->muted = muted;
    if (!settings_->set(*pref, exclusions(), false)) return;
    applyVolumes(*pref, std::nullopt);
    tellChanged();
}

namespace {

std::string outputName(const AppRoutePreference& pref, std::string_view outputUID) {
    for (const auto& o : pref.outputs())
        if (o.uid == outputUID) return o.name;
    // An output the preference does not list is named by its identifier, so the note still says
    // which one was meant.
    return std::string(outputUID);
}

}  // namespace

bool RouteManager::setChannelMode(std::string_view bundleID, std::string_view outputUID, ChannelMode mode) {
    auto pref = settings_->preference(bundleID);
    if (!pref || !pref->setChannelMode(mode, outputUID)) return false;
    if (!settings_->set(*pref, exclusions(), false)) return false;
    note(EventKind::route, pref->displayName + ": " + std::string(title(mode)) + " on " + outputName(*pref, outputUID));
    tellChanged();
    // The preference is saved before this runs, so reconciling starts from settings that already
    // hold the new mode.
    reconcile();
    return true;
}

bool RouteManager::setCrossover(std::string_view bundleID, std::string_view outputUID,
                                const std::optional<Crossover>& crossover) {
    auto pref = settings_->preference(bundleID);
    if (!pref || !pref->setCrossover(crossover, outputUID)) return false;
    if (!settings_->set(*pref, exclusions(), false)) return false;
    // An empty crossover is a valid choice, meaning no split, and is noted as full range.
    note(EventKind::route, pref->displayName + ": " + (crossover ? crossover->title() : std::string("Full range")) +
                               " on " + outputName(*pref, outputUID));
    tellChanged();
    reconcile();
    return true;
}

void RouteManager::setLoudnessTarget(std::string_view bundleID, std::optional<float> target) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return;
    // No target is stored as empty, distinct from any number; a given one is clamped first.
    pref->loudnessTarget = target ? std::optional<float>(Loudness::clampTarget(*target)) : std::nullopt;
    if (!settings_->set(*pref, exclusions(), false)) return;
    applyVolumes(*pref, std::nullopt);
    tellChanged();
}

std::optional<float> RouteManager::measuredLoudness(std::string_view bundleID) const {
    // The first route with a reading answers for the application; readings are not averaged across
    // outputs.
    for (const auto& r : routes(bundleID))
        if (auto lufs = r->measuredLoudness()) return lufs;
    return std::nullopt;
}

float RouteManager::loudnessGainDB(std::string_view bundleID) const {
    const auto all = routes(bundleID);
    // Only the first route is asked, and 0 dB, no change, stands for an application without
    // routes.
    return all.empty() ? 0.0f : all.front()->loudnessGainDB();
}

}  // namespace quill
