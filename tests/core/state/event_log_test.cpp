/*
 * Checks the path of a message through the event log and, at the end, the gate that limits how
 * often lit keys are reported. append scrubs home paths, addresses and names, flattens the text,
 * cuts it to 300 characters and stores it under a rising id. The stored events are then read back
 * through filtered, newest first, or through line and text, which format the time and escape
 * control characters. Times and time zones are passed in, so results do not depend on the
 * machine's clock or zone.
 */
#include "core/state/event_log.h"
#include "core/state/limiter_event_gate.h"

#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <random>

namespace quill {
namespace {

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(EventLog, KeepsNewestEventsUpToCapacityWithRisingIDs) {
    EventLog log;
    // Ids start at 1, so the 501st append pushes out id 1 and leaves 2 to 501.
    for (int i = 0; i < 501; ++i) log.append(EventKind::route, "event " + std::to_string(i), 100.0 + i);
    ASSERT_EQ(log.entries().size(), 500u);
    EXPECT_EQ(log.entries().front().id, 2u);
    EXPECT_EQ(log.lastID(), 501u);

    log.removeAll();
    EXPECT_FALSE(log.lastID().has_value());
    // Emptying the log does not restart the numbering, so an id seen before removeAll is not given
    // to another event.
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
    // The ellipsis counts towards the limit: 301 characters become 299 plus the ellipsis. Line
    // breaks and runs of spaces shrink to one space and the ends are trimmed, but a tab inside the
    // text stays.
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
    // The run of letters has no domain after its @, so it is not an address. The name's
    // replacement and the space take 7 characters, then 292 letters and the ellipsis make 300.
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
    // Names are trimmed, repeats are dropped, and the two-letter "al" is left out as too short.
    EXPECT_EQ(log.redactedNames(), (std::vector<std::string>{"Ann Lee", "ann"}));
    struct Case { const char* in; const char* out; };
    // Path prefixes match by exact case, names in any case. A name must not touch another letter,
    // so Annabel stays, but an apostrophe or underscore after it does not protect it.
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
    // The longer name wins whatever order the caller gives. With ann replaced first, the result
    // would be "‹user› Lee here".
    EXPECT_EQ(EventLog::redact("Ann Lee here", {"ann", "Ann Lee"}), "‹user› here");
}

// The whole message is scrubbed before it is cut, so nothing private survives across the cut, even
// when flattening a long run of spaces brings it within the kept 300 characters.
TEST(EventLog, ScrubsBeforeTheCut) {
    EventLog log(EventLog::defaultCapacity, {"jsmith", "John Smith"});
    const std::string gap(1195, ' ');
    struct Case { std::string in; std::string out; };
    // In the first four cases the private text starts more than 1,100 characters in and flattening
    // pulls it close to the front. In the last one the scrubbed text has 308 characters, and the
    // cut falls right after the space, at character 299.
    const Case cases[] = {
        {"mail" + gap + "john.smith@example.com was refused", "mail ‹address› was refused"},
        {"by" + gap + "John Smith", "by ‹user›"},
        {"file" + gap + "/home/jsmith/Music/a.wav", "file ~/Music/a.wav"},
        {"file" + gap + "/Users/jsmith/Music/a.wav", "file ~/Music/a.wav"},
        {std::string(298, 'x') + " jsmith@example.org", std::string(298, 'x') + " …"},
    };
    for (const auto& c : cases) EXPECT_EQ(log.append(EventKind::error, c.in, 0).message, c.out);
}

// Addresses are found in one pass; what it finds is what the pattern
// [A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,} finds, checked against ICU's matcher on random text.
TEST(EventLog, AddressesAreFoundAsThePatternFindsThem) {
    // ICU calls return at once if the status already holds a failure, so it has to start as
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(u"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", 0, parseError, status));
    ASSERT_TRUE(U_SUCCESS(status));
    auto byPattern = [&](const std::string& text) {
        UErrorCode s = U_ZERO_ERROR;
        // The matcher refers to this string instead of copying it, so the string must outlive the
        // matcher.
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, s));
        std::string out;
        m->replaceAll(icu::UnicodeString::fromUTF8("‹address›"), s).toUTF8String(out);
        return out;
    };
    // Characters listed more than once are drawn more often, which makes near-addresses common.
    // The draw is by byte, so the two bytes of é can also appear apart, and malformed UTF-8 has to
    // come out the same on both sides.
    const std::string alphabet = "aZ9._%+-@@..  x-é";
    // The fixed seed gives the same 5,000 texts on each run, so a failure can be repeated.
    std::mt19937 random(30);
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        for (int n = random() % 24; n > 0; --n) text += alphabet[random() % alphabet.size()];
        ASSERT_EQ(EventLog::redact(text, {}), byPattern(text)) << text;
    }
    for (const char* text : {"a@b.cc", "a@b.c", "a@b.cc.d1", "x.y@z@w.org", "a@.cc", "@b.cc", "a@b..cc", "é@b.cc a.b@c-d.ee.ff"})
        EXPECT_EQ(EventLog::redact(text, {}), byPattern(text)) << text;
}

// Long runs of address characters cost time in proportion to their length (a backtracking matcher
// takes quadratic time on them); the benchmark measures it, this checks what comes out.
TEST(EventLog, HostileRunsOfAddressCharactersAreScrubbedWhole) {
    const std::string run = repeated("a.", 25000);
    // Nothing follows the @. With "x" the last label has one letter, too few for an ending; "xy"
    // has two, so the whole text is one address.
    EXPECT_EQ(EventLog::redact(run + "@", {}), run + "@");
    EXPECT_EQ(EventLog::redact(run + "@" + run + "x", {}), run + "@" + run + "x");
    EXPECT_EQ(EventLog::redact(run + "@" + run + "xy", {}), "‹address›");
    EXPECT_EQ(EventLog::redact(repeated("a@", 25000), {}), repeated("a@", 25000));
}

// Control characters from device and application names are shown as escapes wherever a line is
// printed or copied, so a carriage return or an escape sequence cannot act on a terminal.
TEST(EventLog, ControlCharactersAreShownAsEscapesInLinesAndCopiedText) {
    EventLog log;
    const LoggedEvent& event = log.append(EventKind::device, "arrived: Evil\r\x1b[2J\aSpeaker\tnow\x7f \xc2\x85!", 1704164645);
    const std::string line = EventLog::line(event, "UTC");
    EXPECT_EQ(line, "03:04:05  DEVICE  arrived: Evil\\r\\x1B[2J\\x07Speaker\\tnow\\x7F \\u0085!");
    EXPECT_EQ(EventLog::text({event}, "UTC"), line + "\n");
    // The cast matters where char is signed: UTF-8 bytes would be negative and pass for control
    // characters.
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
    // Ordinary text, UTF-8 included, is untouched.
    EXPECT_EQ(EventLog::line(log.append(EventKind::route, "Café → Ünïcödé", 1704164645), "UTC"),
              "03:04:05  ROUTE   Café → Ünïcödé");
}

TEST(EventLog, NamesWithPatternCharactersMatchLiterally) {
    // Read as a pattern, the name a.b+c? would also match axbbc.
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
    // An empty set of kinds selects nothing, while a blank query matches every event of the chosen
    // kinds.
    EXPECT_TRUE(log.filtered({}, "").empty());
    EXPECT_EQ(messages(log.filtered(all, "  \t")),
              (std::vector<std::string>{"USB DAC arrived", "tap refused", "Café moved"}));
    EXPECT_EQ(messages(log.filtered(all, "cafe")), (std::vector<std::string>{"Café moved"}));
    // The message holds no "err"; the event is found through its kind.
    EXPECT_EQ(messages(log.filtered(all, "ERR")), (std::vector<std::string>{"tap refused"}));
    EXPECT_EQ(messages(log.filtered({EventKind::device}, "a")), (std::vector<std::string>{"USB DAC arrived"}));
}

TEST(EventLog, CopyTextIsOldestFirstWithPaddedTags) {
    // 2024-01-02 03:04:05 UTC
    const double date = 1704164645;
    std::vector<LoggedEvent> events{{7, date + 3600, EventKind::device, "later"}, {3, date, EventKind::route, "first"}};
    EXPECT_EQ(EventLog::time(date, "UTC"), "03:04:05");
    EXPECT_EQ(EventLog::time(date, "Europe/Berlin"), "04:04:05");
    // The events are passed in newest first and come out reversed. Tags are padded to six
    // characters so that the messages line up.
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
    // At 20 s the key is newly lit but still within the quiet period. This lighting does not
    // restart the period, otherwise the one at 30 s would be held back too.
    EXPECT_EQ(gate.update({"a"}, 20), Keys{});
    EXPECT_EQ(gate.update({}, 21), Keys{});
    EXPECT_EQ(gate.update({"a"}, 30), Keys{"a"});  // exactly 30 s after the last report
    // a has stayed lit since 30 s, so it is not new. The new keys come back sorted, not in the
    // order given.
    EXPECT_EQ(gate.update({"c", "b", "a"}, 31), (Keys{"b", "c"}));
}

}  // namespace
}  // namespace quill
