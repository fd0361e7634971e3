/*
 * Picks the routes that fit a limit, decides when a missing process calls for a rebuild, and tells
 * whether a route still matches what is wanted. No state is kept here: processRebuildDue returns
 * the time since which a process has been missing, and the caller must pass it back as
 * firstMissing, or the settling time starts afresh at each call.
 */
#include "core/manager/route_budget.h"

#include <algorithm>

namespace quill::RouteBudget {

std::vector<std::string> chooseWithinBudget(const std::vector<BudgetCandidate>& wanted,
                                            const std::unordered_set<std::string>& live, int budget) {
    const size_t limit = size_t(std::max(budget, 0));
    std::vector<std::string> chosen;
    if (limit >= wanted.size()) {
        for (const auto& c : wanted) chosen.push_back(c.key);
        return chosen;
    }
    chosen.reserve(limit);
    std::unordered_set<std::string> taken;
    auto fill = [&](auto&& qualifies) {
        for (const auto& c : wanted) {
            if (chosen.size() >= limit) return;
            if (taken.count(c.key) || !qualifies(c)) continue;
            taken.insert(c.key);
            chosen.push_back(c.key);
        }
    };
    // Live routes come first, then playing ones, then the rest, each pass in the wanted order.
    // With a limit of 2 and A silent, B playing and C live, the choice is C, B.
    fill([&](const BudgetCandidate& c) { return live.count(c.key) > 0; });
    fill([](const BudgetCandidate& c) { return c.playing; });
    fill([](const BudgetCandidate&) { return true; });
    return chosen;
}

ProcessRebuildDecision processRebuildDue(const std::set<uint32_t>& tapped, const std::vector<ProcessState>& wanted,
                                         std::optional<double> firstMissing, std::optional<double> lastRebuild,
                                         double now) {
    const bool missing = std::any_of(wanted.begin(), wanted.end(), [&](const ProcessState& p) {
        return p.playing && !tapped.count(p.id);
    });
    if (!missing) return {};
    const double since = firstMissing.value_or(now);
    const bool settled = now - since >= processSettle;
    const bool cooled = !lastRebuild || now - *lastRebuild >= processRebuildCooldown;
    // During the cooldown the start time is still returned, so a process that has already settled
    // is due as soon as the cooldown ends.
    return {settled && cooled, since};
}

bool routeMatches(const std::string& destinationUID, MuteMode muteMode, const std::vector<uint32_t>& processObjectIDs,
                  const std::string& wantedDeviceUID, MuteMode wantedMuteMode,
                  const std::vector<AudioProcess>& wantedProcesses) {
    if (destinationUID != wantedDeviceUID || muteMode != wantedMuteMode) return false;
    // Compared as sets, so order and repeats do not matter: 7, 9, 7 matches 9, 7.
    std::set<uint32_t> wanted;
    for (const auto& p : wantedProcesses) wanted.insert(p.objectID);
    return std::set<uint32_t>(processObjectIDs.begin(), processObjectIDs.end()) == wanted;
}

}  // namespace quill::RouteBudget
