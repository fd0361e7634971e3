#pragma once
// Which wanted routes may be live at once, and when a live route must be rebuilt because a playing
// process of its application is missing from its tap. Pure rules; time comes in as an argument.

#include "core/hardware/audio_process.h"
#include "core/route/mute_mode.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace quill {

struct BudgetCandidate {
    std::string key;   // live-route key
    bool playing = false;
};

struct ProcessState {
    uint32_t id = 0;   // process object id
    bool playing = false;
};

struct ProcessRebuildDecision {
    bool rebuild = false;
    std::optional<double> firstMissing;  // seconds of uptime
    friend bool operator==(const ProcessRebuildDecision&, const ProcessRebuildDecision&) = default;
};

namespace RouteBudget {

inline constexpr int defaultLiveRouteBudget = 100;
// How long a playing process must stay untapped before its route is rebuilt.
inline constexpr double processSettle = 2.0;
// Least time between two such rebuilds of one route.
inline constexpr double processRebuildCooldown = 5.0;

// Live keys first, then keys whose application plays, then the rest, each in wanted order, until the
// budget is used up. A negative budget counts as 0.
std::vector<std::string> chooseWithinBudget(const std::vector<BudgetCandidate>& wanted,
                                            const std::unordered_set<std::string>& live, int budget);

ProcessRebuildDecision processRebuildDue(const std::set<uint32_t>& tapped, const std::vector<ProcessState>& wanted,
                                         std::optional<double> firstMissing, std::optional<double> lastRebuild,
                                         double now);

// A live route still carries what is wanted: the same device UID, mute mode and set of processes.
bool routeMatches(const std::string& destinationUID, MuteMode muteMode, const std::vector<uint32_t>& processObjectIDs,
                  const std::string& wantedDeviceUID, MuteMode wantedMuteMode,
                  const std::vector<AudioProcess>& wantedProcesses);

}  // namespace RouteBudget

}  // namespace quill
