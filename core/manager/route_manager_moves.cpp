// Moves made outside the program: a routed application moved in the desktop's mixer is followed as the
// user's choice, the same with a window or without one.

#include "core/manager/route_manager.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/hardware/property_fallback.h"
#include "core/rules/platform_words.h"

namespace quill {

bool RouteManager::followMoves(const std::vector<AudioProcess>& processes) {
    const auto address = CAProperty::address(hal::kProcessDesktopMove);
    bool followed = false;
    for (const AudioProcess& p : processes) {
        if (p.isExcluded) continue;
        const std::optional<std::string> uid = PropertyFallback::string(p.objectID, address);
        if (!uid || uid->empty()) continue;
        // Taken notice of first: the route that follows may move the stream again.
        const uint32_t seen = 1;
        if (hal::server().setPropertyData(p.objectID, address, 0, nullptr, sizeof seen, &seen) != hal::kNoError) continue;
        std::optional<AppRoutePreference> saved;
        for (const auto& r : settings_->file().routes) {
            if (Settings::belongs(p.bundleID, r.bundleID)) {
                saved = r;
                break;
            }
        }
        if (!saved) continue;
        const std::optional<AudioDevice> device = Devices::findByUID(*uid);
        FollowedMove move{saved->bundleID, saved->displayName, device ? device->name : *uid,
                          *uid == personalDefaultOutputUID()};
        note(EventKind::route,
             move.displayName + " moved to " + move.outputName + " in " + std::string(PlatformWords::soundSettings));
        const std::vector<RouteOutput> before = saved->outputs();
        std::vector<RouteOutput> after = RouteOutputs::withFirst(before, *uid, move.outputName);
        if (!move.endsRoute && after == before) continue;  // where its route plays it already
        std::function<void()> apply = [this, move, after = std::move(after)] {
            if (move.endsRoute) clearRoute(move.bundleID);
            else setOutputs(move.bundleID, move.displayName, after);
        };
        if (moveRecorder_) moveRecorder_(move, apply);
        else apply();
        followed = true;
    }
    return followed;
}

void RouteManager::takeServerNotices() {
    const auto address = CAProperty::address(hal::kServerNotice);
    // Bounded: a server that never lets a notice go costs one pass a few lines, not the loop.
    for (int taken = 0; taken < 8; ++taken) {
        const std::optional<std::string> text = PropertyFallback::string(kSystemObject, address);
        if (!text || text->empty()) return;
        const uint32_t seen = 1;
        if (hal::server().setPropertyData(kSystemObject, address, 0, nullptr, sizeof seen, &seen) != hal::kNoError) return;
        note(EventKind::system, *text);
        if (onServerNotice_) onServerNotice_(*text);
    }
}

void RouteManager::watchMoves(const std::vector<AudioProcess>& processes) {
    if (!listening_ || !listenerBlock_) return;
    const auto address = CAProperty::address(hal::kProcessDesktopMove);
    std::set<uint32_t> now;
    for (const AudioProcess& p : processes) now.insert(p.objectID);
    for (uint32_t id : now) {
        if (!movesWatched_.count(id)) hal::server().addPropertyListener(id, address, queue_.get(), listenerBlock_);
    }
    for (uint32_t id : movesWatched_) {
        if (!now.count(id)) hal::server().removePropertyListener(id, address, queue_.get(), listenerBlock_);
    }
    movesWatched_ = std::move(now);
}

}  // namespace quill
