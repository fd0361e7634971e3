// Console-wide settings: each request goes to the route manager, whose value is read back and
// republished only when it differs, so a refused change leaves the views as they were. None of these is
// an undo step.

#include "app/model/audio_model.h"

#include "core/hardware/duck_settings.h"
#include "core/hardware/text_case.h"
#include "core/manager/route_manager.h"
#include "core/route/route.h"

#include <algorithm>

namespace quill {

void AudioModel::setAlignOutputs(bool on) {
    manager_->setAlignOutputs(on);
    if (manager_->alignOutputs() != alignOutputs_) setAlignOutputsValue(manager_->alignOutputs());
}

void AudioModel::setRouteClock(RouteClockMode mode) {
    manager_->setRouteClock(mode);
    if (manager_->routeClock() != routeClock_) setRouteClockValue(manager_->routeClock());
}

void AudioModel::setShowLock(bool on) {
    manager_->setShowLock(on);
    if (manager_->showLock() != showLock_) setShowLockValue(manager_->showLock());
}

void AudioModel::setAnchorOutput(bool on) {
    manager_->setAnchorOutput(on);
    if (manager_->anchorOutput() != anchorOutput_) setAnchorOutputValue(manager_->anchorOutput());
}

void AudioModel::setClockMaster(const std::string& uid) {
    manager_->setClockMaster(uid);
    if (manager_->clockMaster() != clockMaster_) setClockMasterValue(manager_->clockMaster());
}

void AudioModel::setEverythingElse(const std::string& target) {
    manager_->setEverythingElse(target);
    if (manager_->everythingElse() != everythingElse_) setEverythingElseValue(manager_->everythingElse());
}

// The whole stored map is compared, not only the entry for this uid, so speakerDelays_ ends up
// equal to the settings whatever the manager made of the request.
void AudioModel::setSpeakerDelay(int milliseconds, const std::string& uid) {
    manager_->setSpeakerDelay(milliseconds, uid);
    const auto& delays = manager_->settings().file().speakerDelays;
    if (delays != speakerDelays_) setSpeakerDelays(delays);
}

// Calibration can change both the delays and the alignment switch, so both are read back and each
// is republished only if it moved. The summary text comes from the manager and is handed on
// unchanged.
std::string AudioModel::applyCalibration(const std::map<std::string, int>& delays,
                                         const std::map<std::string, std::string>& names) {
    std::string summary = manager_->applyCalibration(delays, names);
    if (manager_->alignOutputs() != alignOutputs_) setAlignOutputsValue(manager_->alignOutputs());
    const auto& stored = manager_->settings().file().speakerDelays;
    if (stored != speakerDelays_) setSpeakerDelays(stored);
    return summary;
}

void AudioModel::resetCounters() {
    manager_->resetCounters();
    health_->tick();
}

// The manager's answer becomes the notice text. The refresh follows the change because
// outputChoices reads each device's sample rate anew, and the published outputs would otherwise
// keep the old rates.
void AudioModel::setAllOutputsToShowRate() {
    setNotice(Notice(manager_->setAllOutputsToShowRate(), false));
    refresh();
}

// setDuck takes a complete DuckSettings, so the triggers and the depth are carried over from the
// current value; leaving one out would overwrite it.
void AudioModel::setDuckEnabled(bool on) {
    const DuckSettings s = manager_->duckSettings();
    manager_->setDuck(DuckSettings(on, s.triggers, s.depthDB));
    setNeedsRefresh();
}

// The depth is clamped before it is stored, so an out-of-range request ends at the nearest value
// that DuckSettings::clamped allows.
void AudioModel::setDuckDepth(float depthDB) {
    const DuckSettings s = manager_->duckSettings();
    manager_->setDuck(DuckSettings(s.enabled, s.triggers, DuckSettings::clamped(depthDB)));
    setNeedsRefresh();
}

// Adds or removes one trigger by rebuilding the list. The trigger is the identity's bundle ID,
// while the duckable flag belongs to routeBundleID(), which can be a different ID when the saved
// route was matched through a related bundle.
void AudioModel::setCallApp(bool on, const AppEntry& entry) {
    const DuckSettings s = manager_->duckSettings();
    const std::string& bundleID = entry.identity.bundleID;
    std::vector<std::string> triggers = s.triggers;
    // Each spelling of the ID is removed first, in both directions. Turning on an app already
    // listed as "com.example.Call" when the entry says "com.example.call" therefore leaves one
    // trigger, not two.
    std::erase_if(triggers, [&](const std::string& t) { return TextCase::equalIgnoringCase(t, bundleID); });
    if (on) {
        triggers.push_back(bundleID);
        manager_->setDuck(DuckSettings(s.enabled, std::move(triggers), s.depthDB));
        // An application whose sound ducks the others is never ducked itself.
        manager_->setDuckable(entry.routeBundleID(), false);
    } else {
        // Only the trigger list changes here. The duckable flag cleared when the app was added is
        // not set again by this branch; setDuckable is the call that does so.
        manager_->setDuck(DuckSettings(s.enabled, std::move(triggers), s.depthDB));
    }
    setNeedsRefresh();
}

void AudioModel::setDuckable(bool on, const AppEntry& entry) {
    manager_->setDuckable(entry.routeBundleID(), on);
    setNeedsRefresh();
}

DuckSettings AudioModel::duckSettings() const { return manager_->duckSettings(); }

bool AudioModel::isDucking() const { return isDuckingAt(manager_->duckDB()); }

bool AudioModel::isCallApp(const AppEntry& entry) const { return manager_->duckSettings().isTrigger(entry.identity.bundleID); }

bool AudioModel::isDuckable(const AppEntry& entry) const { return manager_->isDuckable(entry.routeBundleID()); }

// Reads the published copy, not the manager, so the answer matches what the views were last told.
// A speaker without an entry has a delay of 0.
int AudioModel::speakerDelay(const std::string& uid) const {
    auto it = speakerDelays_.find(uid);
    return it == speakerDelays_.end() ? 0 : it->second;
}

// Lists each destination in use once, as a pair of uid and name, ordered by name. Several apps can
// play to one device, so routes are reduced to their distinct destinations.
std::vector<std::pair<std::string, std::string>> AudioModel::visualsOutputs() const {
    // Live routes sit in a hash map: go through them by key so that "the first seen" names a device the
    // same way every time.
    std::vector<std::pair<std::string, const Route*>> routes;
    for (const auto& [key, route] : manager_->liveRoutes()) routes.emplace_back(key, route.get());
    // Sorting by key decides which route supplies the name when two routes to one uid carry
    // different names: the one with the smaller key wins.
    std::sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> seen;
    for (const auto& [key, route] : routes)
        if (seen.insert(route->destinationUID()).second) out.emplace_back(route->destinationUID(), route->destinationName());
    // The stable sort leaves devices whose folded names compare equal in route-key order, so two
    // speakers with the same name do not swap places between calls.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return TextCase::localizedLess(TextCase::lowercased(a.second), TextCase::lowercased(b.second));
    });
    return out;
}

// The set folds routes that share a destination: three apps on one speaker give one uid.
std::set<std::string> AudioModel::speakersInUse() const {
    std::set<std::string> out;
    for (const auto& [key, route] : manager_->liveRoutes()) out.insert(route->destinationUID());
    return out;
}

}  // namespace quill
