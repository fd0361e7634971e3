/*
 * Indexes the caller's process list by lower-cased application identifier, so that a group query
 * needs no scan. The constructor does all the filing; later calls only read the map and copy out
 * the processes at the stored positions. The list is held by reference, so it has to outlive this
 * object and must not be changed meanwhile, or the positions point at other processes or past its
 * end.
 */
#include "core/state/process_groups.h"

#include "core/state/settings.h"
#include "core/state/unicode_text.h"

namespace quill {

ProcessGroups::ProcessGroups(const std::vector<AudioProcess>& processes, const Exclusions& exclusions)
    : processes_(processes) {
    for (uint32_t i = 0; i < uint32_t(processes.size()); ++i) {
        const AudioProcess& p = processes[i];
        if (exclusions.isProtected(p.bundleID) || Exclusions::isPhone(p.bundleID, p.name)) continue;
        const std::string id = text::lower(p.bundleID);
        if (id.empty()) continue;
        members_[id].push_back(i);
        // Every shorter identifier this one extends by a dot and a piece that names no other edition.
        for (size_t dot = id.find('.', 1); dot != std::string::npos; dot = id.find('.', dot + 1)) {
            // For "a.b.c" the prefixes are "a" and "a.b". The search starts at 1, so a leading dot
            // never gives an empty prefix.
            const std::string_view prefix = std::string_view(id).substr(0, dot);
            if (Settings::belongsLowered(id, prefix)) members_[std::string(prefix)].push_back(i);
        }
    }
}

const std::vector<uint32_t>* ProcessGroups::find(std::string_view lowered) const {
    if (lowered.empty()) return nullptr;
    const auto it = members_.find(std::string(lowered));
    return it == members_.end() ? nullptr : &it->second;
}

std::vector<AudioProcess> ProcessGroups::ofLowered(std::string_view lowered) const {
    std::vector<AudioProcess> group;
    if (const auto* positions = find(lowered)) {
        group.reserve(positions->size());
        for (uint32_t i : *positions) group.push_back(processes_[i]);
    }
    return group;
}

std::vector<AudioProcess> ProcessGroups::of(std::string_view appBundleID) const {
    return ofLowered(text::lower(appBundleID));
}

bool ProcessGroups::isEmptyFor(std::string_view appBundleID) const { return find(text::lower(appBundleID)) == nullptr; }

}  // namespace quill
