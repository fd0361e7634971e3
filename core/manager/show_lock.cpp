/*
 * Answers what may go ahead while routing is locked. The functions hold no state: the caller
 * passes the lock flag each time, and unlocked they let everything through.
 */
#include "core/manager/show_lock.h"

#include <algorithm>

namespace quill::ShowLock {

bool allows(const AnchorAction& action, bool locked) {
    if (!locked) return true;
    return action.kind != AnchorAction::Kind::anchor && action.kind != AnchorAction::Kind::forget;
}

std::vector<std::string> autoApps(const std::vector<std::string>& fresh, const std::vector<std::string>& previous,
                                  bool locked) {
    if (!locked) return fresh;
    std::vector<std::string> kept;
    // With fresh a, b, c and previous c, a, the result is a, c.
    for (const auto& id : fresh)
        if (std::find(previous.begin(), previous.end(), id) != previous.end()) kept.push_back(id);
    return kept;
}

bool allowsAutomaticRebuild(bool locked) { return !locked; }

}  // namespace quill::ShowLock
