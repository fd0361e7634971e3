#include "core/state/event_log.h"
#include "core/state/limiter_event_gate.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(EventLog, KeepsNewestEventsUpToCapacityWithRisingIDs) {
    EventLog log;
    for (int i = 0; i < 501; ++i) log.append(EventKind::route, "event " + std::to_string(i), 100.0 + i);
    ASSERT_EQ(log.entries().size(), 500u);
    EXPECT_EQ(log.entries().front().id, 2u);
    EXPECT_EQ(log.lastID(), 501u);

    log.removeAll();
    EXPECT_FALSE(log.lastID().has_value());
    EXPECT_EQ(log.append(EventKind::system, "after", 0).id, 502u);
}

TEST(EventLog, CapacityBelowOneActsAsOne) {
    for (int capacity : {0, -4}) {
        EventLog log(capacity);
        log.append(EventKind::route, "a", 0);
        log.append(EventKind::route, "b", 0);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries().front().message, "b");
    }
}

TEST(EventLog, MessagesAreFlattenedAndCutToThreeHundredCharacters) {
    EventLog log;
    struct Case { std::string in; std::string out; };
    const std::string e = "é";  // two bytes, one character
    Case cases[] = {
        {repeated("a", 300), repeated("a", 300)},
        {repeated("a", 301), repeated("a", 299) + "…"},
        {repeated(e, 301), repeated(e, 299) + "…"},
        {"\t first line\nsecond    line \n third\t ", "first line second line third"},
        {"tab\tinside", "tab\tinside"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(log.append(EventKind::device, c.in, 0).message, c.out);
}

TEST(EventLog, HugeMessagesAreScrubbedAndCut) {
    EventLog log(EventLog::defaultCapacity, {"anna"});
    std::string hostile = "anna " + std::string(200000, 'a') + "@";
    EXPECT_EQ(log.append(EventKind::error, hostile, 0).message, "‹user› " + std::string(292, 'a') + "…");
    // Scrubbing shortens the text, and what was cut before scrubbing still shows as cut.
    std::string paths;
    for (int i = 0; i < 400; ++i) paths += "/home/" + std::string(20, 'x') + " ";
    std::string shown = log.append(EventKind::error, paths, 0).message;
    EXPECT_EQ(shown.find('x'), std::string::npos);
    EXPECT_TRUE(shown.ends_with("…"));
}

TEST(EventLog, RedactsHomePathsAddressesAndNames) {
    EventLog log(EventLog::defaultCapacity, {"ann", " Ann Lee ", "al", "ann"});
    EXPECT_EQ(log.redactedNames(), (std::vector<std::string>{"Ann Lee", "ann"}));
    struct Case { const char* in; const char* out; };
    Case cases[] = {
        {"playing /Users/anna/Music/a.wav", "playing ~/Music/a.wav"},
        {"playing /home/bob/Music/a.wav", "playing ~/Music/a.wav"},
        {"/users/anna stays", "/users/anna stays"},
        {"mail anna.lee+x@example.co.uk now", "mail ‹address› now"},
        {"Ann Lee saved; ann's mix", "‹user› saved; ‹user›'s mix"},
        {"ANN and ann_x", "‹user› and ‹user›_x"},
        {"Annabel and planner stay", "Annabel and planner stay"},
        {"al is too short to hide", "al is too short to hide"},
    };
    for (const auto& c : cases) EXPECT_EQ(log.append(EventKind::route, c.in, 0).message, c.out) << c.in;
    EXPECT_EQ(EventLog::redact("Ann Lee here", {"ann", "Ann Lee"}), "‹user› here");
}

TEST(EventLog, NamesWithPatternCharactersMatchLiterally) {
    EXPECT_EQ(EventLog::redact("user a.b+c? and axbbc", {"a.b+c?"}), "user ‹user› and axbbc");
    EXPECT_EQ(EventLog::redact("hi J$1\\E(x", {"J$1\\E(x"}), "hi ‹user›");
    EXPECT_EQ(EventLog::redact("Zoë and ZOË", {"zoë"}), "‹user› and ‹user›");
}

TEST(EventLog, FilteredIsNewestFirstAndMatchesTitlesAndFoldedText) {
    EventLog log;
    log.append(EventKind::route, "Café moved", 1);
    log.append(EventKind::error, "tap refused", 2);
    log.append(EventKind::device, "USB DAC arrived", 3);
    std::set<EventKind> all(EventKinds::all().begin(), EventKinds::all().end());

    auto messages = [](const std::vector<LoggedEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.message);
        return out;
    };
    EXPECT_TRUE(log.filtered({}, "").empty());
    EXPECT_EQ(messages(log.filtered(all, "  \t")),
              (std::vector<std::string>{"USB DAC arrived", "tap refused", "Café moved"}));
    EXPECT_EQ(messages(log.filtered(all, "cafe")), (std::vector<std::string>{"Café moved"}));
    EXPECT_EQ(messages(log.filtered(all, "ERR")), (std::vector<std::string>{"tap refused"}));
    EXPECT_EQ(messages(log.filtered({EventKind::device}, "a")), (std::vector<std::string>{"USB DAC arrived"}));
}

TEST(EventLog, CopyTextIsOldestFirstWithPaddedTags) {
    // 2024-01-02 03:04:05 UTC
    const double date = 1704164645;
    std::vector<LoggedEvent> events{{7, date + 3600, EventKind::device, "later"}, {3, date, EventKind::route, "first"}};
    EXPECT_EQ(EventLog::time(date, "UTC"), "03:04:05");
    EXPECT_EQ(EventLog::time(date, "Europe/Berlin"), "04:04:05");
    EXPECT_EQ(EventLog::text(events, "UTC"), "03:04:05  ROUTE   first\n04:04:05  DEVICE  later\n");
    EXPECT_EQ(EventLog::text({}, "UTC"), "");
    EXPECT_EQ(EventLog::line({1, date, EventKind::system, "x"}, "UTC"), "03:04:05  SYSTEM  x");
}

TEST(EventKinds, WordsTitlesAndTags) {
    EXPECT_EQ(EventKinds::fromWord("error"), EventKind::error);
    EXPECT_FALSE(EventKinds::fromWord("Error").has_value());
    EXPECT_EQ(EventKinds::title(EventKind::level), "Levels");
    EXPECT_EQ(EventKinds::tag(EventKind::device), "DEVICE");
}

TEST(LimiterEventGate, ReportsNewlyLitKeysAtMostOncePerQuietPeriod) {
    LimiterEventGate gate;
    using Keys = std::vector<std::string>;
    EXPECT_EQ(gate.update({"a"}, 0), Keys{"a"});
    EXPECT_EQ(gate.update({"a"}, 10), Keys{});
    EXPECT_EQ(gate.update({}, 11), Keys{});
    EXPECT_EQ(gate.update({"a"}, 20), Keys{});
    EXPECT_EQ(gate.update({}, 21), Keys{});
    EXPECT_EQ(gate.update({"a"}, 30), Keys{"a"});  // exactly 30 s after the last report
    EXPECT_EQ(gate.update({"c", "b", "a"}, 31), (Keys{"b", "c"}));
}

}  // namespace
}  // namespace quill
