#pragma once
// The audio server's process objects as applications: pid, bundle identifier, a readable name, whether
// playing or recording, and whether the router must leave them alone. Every call reads the server again.

#include "core/hardware/audio_process.h"
#include "core/hardware/exclusions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::Processes {

// Every process object in the server's order; excluded ones are included, marked.
std::vector<AudioProcess> all(const Exclusions& exclusions = Exclusions::standard());
// Never fails in practice: every unreadable field has a fallback.
std::optional<AudioProcess> describe(uint32_t objectID, const Exclusions& exclusions = Exclusions::standard());
// The processes playing sound now (excluded ones too).
std::vector<AudioProcess> playing(const Exclusions& exclusions = Exclusions::standard());
// The running application's name, else the last part of the bundle identifier, else "pid N".
std::string displayName(int32_t pid, std::string_view bundleID);
// The first process whose bundle identifier equals this one in any case.
std::optional<AudioProcess> findByBundleID(std::string_view bundleID,
                                           const Exclusions& exclusions = Exclusions::standard());
// Equal name, equal bundle identifier, name containing, identifier containing (any case), in that order.
std::optional<AudioProcess> findByNameFragment(std::string_view fragment,
                                               const Exclusions& exclusions = Exclusions::standard());
// The process object of a pid; throws CAError when there is none.
uint32_t objectID(int32_t pid);

}  // namespace quill::Processes
