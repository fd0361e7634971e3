#pragma once
// The events-log lines a route's health writes ("Player -> Speakers: audio unsteady (…)", "…: audio steady
// again (…)"), and the folding of their repeats for the events drawer. On a busy machine a route can go
// unsteady and steady again every few seconds; listed one by one those lines push every other event out
// of sight, so the drawer shows such a run as one line that counts it. The log itself keeps every line.

#include "core/state/event_log.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

namespace HealthNotes {

// What a health line says of the route's audio.
inline constexpr std::string_view unsteady = "unsteady";
inline constexpr std::string_view dropping = "dropping out";
inline constexpr std::string_view steadyAgain = "steady again";

// "<route>: audio <what> (<summary>)", as the route manager notes it: an error when the route went bad,
// a route line when it is steady again.
std::string line(const std::string& route, std::string_view what, const std::string& summary);

// One listed line: an event as it stands, or a run of one route's health lines folded into one, which
// takes the newest line's id, date and kind.
struct Listed {
    LoggedEvent event;
    std::vector<LoggedEvent> folded;  // the lines it stands for, newest first; empty for a plain event
    // How often the route went bad in the run (or came back, when its bad lines are not listed).
    int count() const;
};

// The events as listed (newest first) with each route's health lines folded where they repeat: within a
// stretch of health lines that no other event interrupts, a route that went bad (or, with the bad lines
// not listed, came back) at least twice gets one line, in the place of its newest, such as
// "Player -> Speakers: audio unsteady 12 times since 10:41:05, steady again (<newest summary>)". Times
// are in `timeZone` (the current zone when absent).
std::vector<Listed> fold(const std::vector<LoggedEvent>& events, const std::optional<std::string>& timeZone = std::nullopt);

}  // namespace HealthNotes

}  // namespace quill
