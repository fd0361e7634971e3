#pragma once
// Show Lock freezes routing: only the user's own changes apply; the engine holds back the changes it
// would make on its own.

#include "core/manager/output_anchor.h"

#include <string>
#include <vector>

namespace quill::ShowLock {

// Locked, moving the Mac output to the anchor and forgetting the held output are refused.
bool allows(const AnchorAction& action, bool locked);
// Locked, no application starts being routed automatically: only those of `fresh` already in
// `previous` stay, in `fresh`'s order.
std::vector<std::string> autoApps(const std::vector<std::string>& fresh, const std::vector<std::string>& previous,
                                  bool locked);
bool allowsAutomaticRebuild(bool locked);

}  // namespace quill::ShowLock
