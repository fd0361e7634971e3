#include "core/rules/probe_reading.h"

#include "core/rules/onboarding.h"

namespace quill {

PermissionState ProbeReading::verdict() const {
    if (tapRefused) return PermissionState::refused();
    if (heardSound) return PermissionState::granted();
    if (otherError) return PermissionState::inconclusive(*otherError);
    if (!ownProcessFound) return PermissionState::inconclusive(noOwnSoundText);
    if (framesRouted < Onboarding::minFramesForVerdict) return PermissionState::inconclusive(tooFewFramesText);
    // Enough audio arrived, but all of it silent: the permission is not in force yet.
    return PermissionState::waiting();
}

}  // namespace quill
