// Solo and solo-safe: reach the routes only through the level push, never by a rebuild.

#include "core/manager/route_manager.h"

namespace quill {

// The event depends on the state after the toggle. With A and B soloed, toggling B notes "unsolo
// B", and toggling A then notes "solo cleared".
void RouteManager::toggleSolo(std::string_view bundleID, bool exclusive) {
    if (!solo_.toggle(bundleID, exclusive)) return;
    const std::string id(bundleID);
    if (solo_.isSoloed(bundleID)) note(EventKind::route, "solo " + id + (exclusive ? " (only)" : ""));
    else if (solo_.isActive()) note(EventKind::route, "unsolo " + id);
    else note(EventKind::route, "solo cleared");
    soloChanged();
}

void RouteManager::clearSolo() {
    if (!solo_.clear()) return;
    note(EventKind::route, "solo cleared");
    soloChanged();
}

void RouteManager::setSoloSafe(std::string_view bundleID, bool safe) {
    if (!solo_.setSafe(bundleID, safe)) return;
    note(EventKind::route, std::string(bundleID) + " solo-safe " + (safe ? "on" : "off"));
    soloChanged();
}

// The common end of each change to solo: it saves first, then pushes the levels, and tells
// listeners last, when both are up to date.
void RouteManager::soloChanged() {
    settings_->setSolo(solo_.soloed, solo_.safeOverrides, rememberSolo_);
    applyAllVolumes(personalDefaultOutputUID());
    tellChanged();
}

// Saves the current solo set along with the new flag. No gain depends on the flag, so no levels
// are pushed.
void RouteManager::setRememberSolo(bool remember) {
    if (remember == rememberSolo_) return;
    rememberSolo_ = remember;
    settings_->setSolo(solo_.soloed, solo_.safeOverrides, rememberSolo_);
    tellChanged();
}

}  // namespace quill
