// The events drawer's folding of a route's repeated health lines: on a busy machine a route goes unsteady
// and steady again every few seconds, and one line per route and stretch says so with a count; anything
// else keeps its own line and stops a stretch.
#include "core/manager/health_notes.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// Each health line carries this same summary, so the row comparisons do not show which line's
// summary a folded line takes over.
const std::string kSummary = "tap 48000 Hz, device 48000 Hz, buffer 512 frames, short cycles 0, mismatches 0, overloads 3";

// Events given oldest first, one a second from 12:00:00 UTC; listed newest first, as the drawer lists them.
struct Log {
    std::vector<LoggedEvent> oldestFirst;
    // Returns the log itself so that a case can be written as one chain of calls.
    Log& add(EventKind kind, std::string message) {
        // Ids start at 1 and follow the order of adding, so event n carries the time 12:00:00 plus
        // n - 1 seconds.
        const uint64_t id = oldestFirst.size() + 1;
        // Integer division cuts the timestamp to midnight UTC: 1700000000 / 86400 is 19675, times
        // 86400 is 1699920000, and twelve hours more gives noon, 1699963200.
        constexpr int64_t noon = 1'700'000'000 / 86400 * 86400 + 12 * 3600;
        oldestFirst.push_back({id, double(noon) + double(id - 1), kind, std::move(message)});
        return *this;
    }
    Log& health(const std::string& route, std::string_view what, std::string summary = kSummary) {
        // Only the steady line is a route event; unsteady and dropping lines are errors. The kind
        // of a folded line therefore depends on which of them is newest.
        return add(what == HealthNotes::steadyAgain ? EventKind::route : EventKind::error, HealthNotes::line(route, what, summary));
    }
    // Adds 2n events, so n pairs also move the log's clock on by 2n seconds.
    Log& pairs(const std::string& route, int n) {
        for (int i = 0; i < n; ++i) health(route, HealthNotes::unsteady).health(route, HealthNotes::steadyAgain);
        return *this;
    }
    // Copying through the reverse iterators turns the log round while the stored one keeps its
    // order for later checks.
    std::vector<LoggedEvent> listed() const { return {oldestFirst.rbegin(), oldestFirst.rend()}; }
};

std::vector<std::string> rows(const std::vector<HealthNotes::Listed>& listed) {
    std::vector<std::string> out;
    for (const auto& l : listed) out.push_back(l.event.message);
    return out;
}

TEST(HealthNotes, RepeatedUnsteadyAndSteadyLinesFoldIntoOneCountedLinePerRouteAndStretch) {
    const std::string player = "Player -> Speakers", radio = "Radio -> USB DAC";
    // Spells the line format out by hand instead of calling HealthNotes::line, so a change of that
    // format shows up as a failure here.
    const auto line = [](const std::string& route, const std::string& what) { return route + ": audio " + what + " (" + kSummary + ")"; };
    struct Case {
        const char* name;
        Log log;
        std::vector<std::string> rows;  // newest first
    };
    // The count is of episodes, not lines, and the time is that of the stretch's oldest line. In
    // the second case "routed Player" takes 12:00:00, so six health lines read as 3 times since
    // 12:00:01. In the split case two pairs fill seconds 0 to 3 and the device event second 4, so
    // the next stretch starts at 12:00:05. With two routes mixed, radio is listed first because
    // its newest line is the later one.
    const Case cases[] = {
        {"one episode stays as it is", Log().pairs(player, 1),
         {line(player, "steady again"), line(player, "unsteady")}},
        {"three episodes fold, since the first", Log().add(EventKind::route, "routed Player").pairs(player, 3),
         {line(player, "unsteady 3 times since 12:00:01, steady again"), "routed Player"}},
        {"still unsteady at the end", Log().pairs(player, 2).health(player, HealthNotes::unsteady),
         {line(player, "unsteady 3 times since 12:00:00, unsteady now")}},
        {"another event splits the stretch", Log().pairs(player, 2).add(EventKind::device, "USB DAC connected").pairs(player, 2),
         {line(player, "unsteady twice since 12:00:05, steady again"), "USB DAC connected",
          line(player, "unsteady twice since 12:00:00, steady again")}},
        {"two routes in one stretch, each in the place of its newest",
         Log().health(player, HealthNotes::unsteady).health(radio, HealthNotes::unsteady)
             .health(player, HealthNotes::steadyAgain).health(radio, HealthNotes::steadyAgain)
             .health(player, HealthNotes::unsteady).health(player, HealthNotes::steadyAgain)
             .health(radio, HealthNotes::unsteady).health(radio, HealthNotes::steadyAgain),
         {line(radio, "unsteady twice since 12:00:01, steady again"), line(player, "unsteady twice since 12:00:00, steady again")}},
        {"unsteady and dropping out", Log().pairs(player, 1).health(player, HealthNotes::dropping).health(player, HealthNotes::steadyAgain),
         {line(player, "unsteady or dropping out twice since 12:00:00, steady again")}},
        {"only the steady lines listed (errors not ticked)",
         Log().health(player, HealthNotes::steadyAgain).health(player, HealthNotes::steadyAgain).health(player, HealthNotes::steadyAgain),
         {line(player, "steady again 3 times since 12:00:00")}},
        {"a line that only looks like one is left alone",
         Log().add(EventKind::system, "note: audio unsteady (said by a user)").add(EventKind::system, "note: audio unsteady (said by a user)"),
         {"note: audio unsteady (said by a user)", "note: audio unsteady (said by a user)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed zone makes the printed times match the log's noon on a machine in any time
        // zone.
        const auto folded = HealthNotes::fold(c.log.listed(), "UTC");
        EXPECT_EQ(rows(folded), c.rows);
    }
}

TEST(HealthNotes, AFoldedLineKeepsItsNewestLinesPlaceAndEveryLineItStandsFor) {
    Log log;
    // Nine events: one plain line, then eight health lines that make four episodes.
    log.add(EventKind::route, "routed Player").pairs("Player -> Speakers", 4);
    const auto folded = HealthNotes::fold(log.listed(), "UTC");
    ASSERT_EQ(folded.size(), 2u);
    const HealthNotes::Listed& run = folded[0];
    EXPECT_EQ(run.event.id, log.oldestFirst.back().id);
    EXPECT_EQ(run.event.date, log.oldestFirst.back().date);
    EXPECT_EQ(run.event.kind, EventKind::route) << "the newest line's kind: steady again";
    // count gives the episodes while folded holds the lines, hence 4 here and 8 below.
    EXPECT_EQ(run.count(), 4);
    ASSERT_EQ(run.folded.size(), 8u);
    EXPECT_EQ(run.folded.front(), log.oldestFirst.back());
    // Index 1 is the first unsteady line, since index 0 is the plain routed event. The folded
    // lines are kept newest first like the list itself.
    EXPECT_EQ(run.folded.back(), log.oldestFirst[1]);
    // An empty list marks a line that stands only for itself.
    EXPECT_TRUE(folded[1].folded.empty());
}

}  // namespace
}  // namespace quill
