/*
 * Validates a stored page number and decides whether to offer the setup guide.
 */
#include "core/rules/onboarding.h"

namespace quill::Onboarding {

std::optional<Step> stepFromRaw(int raw) {
    // The range check relies on the steps being numbered without gaps.
    if (raw < static_cast<int>(Step::welcome) || raw > static_cast<int>(Step::done)) return std::nullopt;
    return static_cast<Step>(raw);
}

bool shouldShow(int completedVersion, bool launchedAtLogin, int savedRouteCount) {
    return completedVersion < currentVersion && !launchedAtLogin && savedRouteCount == 0;
}

}  // namespace quill::Onboarding
