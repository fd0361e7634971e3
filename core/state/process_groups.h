#pragma once
// Every application's process group from one list of processes, found in one sweep: each process's
// identifier is lower-cased once and filed under itself and under every dot-prefix it belongs to, so a
// group is one hash lookup. Gives exactly what Settings::processes gives, in the same order.

#include "core/hardware/audio_process.h"
#include "core/hardware/exclusions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quill {

class ProcessGroups {
public:
    ProcessGroups(const std::vector<AudioProcess>& processes, const Exclusions& exclusions);

    // The group of the application with this bundle identifier (any letter case).
    std::vector<AudioProcess> of(std::string_view appBundleID) const;
    // The same for an identifier already lower-cased.
    std::vector<AudioProcess> ofLowered(std::string_view loweredAppBundleID) const;
    bool isEmptyFor(std::string_view appBundleID) const;

    const std::vector<AudioProcess>& processes() const { return processes_; }

private:
    const std::vector<uint32_t>* find(std::string_view lowered) const;

    const std::vector<AudioProcess>& processes_;
    std::unordered_map<std::string, std::vector<uint32_t>> members_;  // lower-cased application id -> positions
};

}  // namespace quill
