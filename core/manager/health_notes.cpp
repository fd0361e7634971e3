/*
 * Recognises a route's health lines by their text and folds runs of them for display. fold cuts
 * the list into stretches of health lines, groups each stretch by route, and lets folded word a
 * single line for a route whose count reaches two; other events pass through unchanged. parse
 * reads back what line writes, so the wording of the two must change together or the lines are no
 * longer recognised.
 */
#include "core/manager/health_notes.h"

#include <algorithm>
#include <map>

namespace quill::HealthNotes {

namespace {

enum class State { bad, steady };

// What a health line says: its route, its state and the words that say it, and its summary.
struct Parsed {
    std::string route;
    State state = State::steady;
    // A view of one of the header's constants, so it stays valid after the event is gone; the
    // route and summary are copies.
    std::string_view what;
    std::string summary;
};

std::optional<Parsed> parse(const LoggedEvent& event) {
    for (std::string_view what : {unsteady, dropping, steadyAgain}) {
        // Bad lines are errors and the steady one a route line, as the route manager notes them.
        if (event.kind != (what == steadyAgain ? EventKind::route : EventKind::error)) continue;
        const std::string marker = ": audio " + std::string(what) + " (";
        // The last marker counts, so a route name that happens to contain the same words stays
        // whole. "A -> B: audio unsteady (3 gaps)" gives the route "A -> B" and the summary "3
        // gaps". A line with nothing before the marker is refused.
        const size_t at = event.message.rfind(marker);
        if (at == std::string::npos || at == 0 || event.message.back() != ')') continue;
        Parsed p;
        p.route = event.message.substr(0, at);
        p.state = what == steadyAgain ? State::steady : State::bad;
        p.what = what;
        const size_t open = at + marker.size();
        p.summary = event.message.substr(open, event.message.size() - 1 - open);
        return p;
    }
    return std::nullopt;
}

// "unsteady", "dropping out" or "unsteady or dropping out": what the route's bad lines said.
std::string badWords(const std::vector<Parsed>& lines) {
    bool wasUnsteady = false, wasDropping = false;
    for (const Parsed& p : lines) {
        wasUnsteady = wasUnsteady || p.what == unsteady;
        wasDropping = wasDropping || p.what == dropping;
    }
    if (wasUnsteady && wasDropping) return std::string(unsteady) + " or " + std::string(dropping);
    return std::string(wasDropping ? dropping : unsteady);
}

std::string times(int n) { return n == 1 ? "once" : n == 2 ? "twice" : std::to_string(n) + " times"; }

// The members must be non-empty, belong to one route and all parse, because each result is
// dereferenced unchecked. They come newest first: the front supplies the event and summary, the
// back the "since" time.
Listed folded(const std::vector<const LoggedEvent*>& members, const std::optional<std::string>& timeZone) {
    std::vector<Parsed> lines;
    for (const LoggedEvent* e : members) lines.push_back(*parse(*e));
    Listed listed;
    for (const LoggedEvent* e : members) listed.folded.push_back(*e);
    listed.event = *members.front();
    const Parsed& newest = lines.front();
    const std::string since = " since " + EventLog::time(members.back()->date, timeZone);
    const int n = listed.count();
    std::string what;
    if (std::none_of(lines.begin(), lines.end(), [](const Parsed& p) { return p.state == State::bad; })) {
        what = std::string(steadyAgain) + " " + times(n) + since;
    } else {
        // Three unsteady lines with the newest among them read "unsteady 3 times since …, unsteady
        // now"; if a steady line is newest, the ending is "steady again".
        what = badWords(lines) + " " + times(n) + since + ", " +
               (newest.state == State::steady ? std::string(steadyAgain) : std::string(newest.what) + " now");
    }
    listed.event.message = line(newest.route, what, newest.summary);
    return listed;
}

}  // namespace

std::string line(const std::string& route, std::string_view what, const std::string& summary) {
    return route + ": audio " + std::string(what) + " (" + summary + ")";
}

int Listed::count() const {
    int bad = 0, steady = 0;
    for (const LoggedEvent& e : folded) {
        const auto p = parse(e);
        if (!p) continue;
        (p->state == State::bad ? bad : steady) += 1;
    }
    // Steady lines count only when there are no bad ones: unsteady, steady, unsteady is 2, not 3.
    return bad > 0 ? bad : steady;
}

std::vector<Listed> fold(const std::vector<LoggedEvent>& events, const std::optional<std::string>& timeZone) {
    std::vector<Listed> out;
    size_t i = 0;
    while (i < events.size()) {
        if (!parse(events[i])) {
            out.push_back({events[i], {}});
            ++i;
            continue;
        }
        // A stretch of health lines, each route's members in list order.
        size_t end = i;
        while (end < events.size() && parse(events[end])) ++end;
        // The pointers refer to the caller's list, which does not change during the call.
        std::map<std::string, std::vector<const LoggedEvent*>> byRoute;
        for (size_t k = i; k < end; ++k) byRoute[parse(events[k])->route].push_back(&events[k]);
        std::map<std::string, bool> placed;
        for (size_t k = i; k < end; ++k) {
            const std::string route = parse(events[k])->route;
            const auto& members = byRoute[route];
            Listed probe;
            for (const LoggedEvent* e : members) probe.folded.push_back(*e);
            // One bad line and the steady one after it count as 1, so both stay listed as they
            // are.
            if (probe.count() < 2) {
                out.push_back({events[k], {}});
                continue;
            }
            // The first member met is the newest, so the folded line takes its place and the older
            // members are skipped.
            if (placed[route]) continue;
            placed[route] = true;
            out.push_back(folded(members, timeZone));
        }
        i = end;
    }
    return out;
}

}  // namespace quill::HealthNotes
