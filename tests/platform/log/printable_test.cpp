// Text from outside as the terminal shows it: never a control, never invalid UTF-8, never endless.
#include "platform/log/printable.h"

#include <gtest/gtest.h>

namespace quill::log {
namespace {

TEST(Printable, ControlsAreShownInvalidBytesReplacedAndLongTextCut) {
    struct Case {
        const char* name;
        std::string text;
        // 0 means no cut. Otherwise it is the number of characters kept, and the ellipsis comes on
        // top: "abcdefgh" at 5 shows five letters and U+2026.
        size_t limit;
        std::string shown;
    };
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\x9b" joined to "31m" would read as one longer escape. Each rejected byte gives its own
    // U+FFFD, so the unfinished pair e2 82 gives two, while the parenthesis after a lone c3
    // survives.
    const Case cases[] = {
        {"plain text and other scripts", "Tunewell — Ünïcödé 音楽 👩‍👩‍👧", 0, "Tunewell — Ünïcödé 音楽 👩‍👩‍👧"},
        {"line breaks, tab, escape, DEL", "a\nb\rc\td\x1b[2Je\x7f", 0, "a\\nb\\rc\\td\\x1B[2Je\\x7F"},
        {"C1 controls", "a\xc2\x9b" "31m", 0, "a\\u009B31m"},
        {"bidirectional controls", "Speakers \u202Egnp.exe\u2066x\u2069\u200F\u061C", 0,
         "Speakers \\u202Egnp.exe\\u2066x\\u2069\\u200F\\u061C"},
        {"line and paragraph separators", "a\u2028b\u2029", 0, "a\\u2028b\\u2029"},
        {"invalid UTF-8", "a\xff" "b\xc3(\xe2\x82", 0, "a\uFFFDb\uFFFD(\uFFFD\uFFFD"},
        {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", 0, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"the last code point", "\xf4\x8f\xbf\xbf", 0, "\xf4\x8f\xbf\xbf"},
        {"past U+10FFFF", "a\xf4\x90\x80\x80" "b\xf7\xbf\xbf\xbf", 0,
         "a\uFFFD\uFFFD\uFFFD\uFFFD" "b\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut at the limit", "abcdefgh", 5, "abcde\u2026"},
        {"exactly the limit", "abcde", 5, "abcde"},
        {"cut counts characters, not bytes", "äöüßéè", 4, "äöüß\u2026"},
        {"an escape counts as one", "\x01\x02\x03x", 2, "\\x01\\x02\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(c.text, c.limit), c.shown);
        // This holds only if a backslash passes through as it is: ESC becomes the four plain
        // characters \x1B, and a second pass must not escape them again.
        EXPECT_EQ(printable(printable(c.text, c.limit)), printable(c.text, c.limit)) << "cleaning twice changes nothing";
    }
}

TEST(Printable, UTF8IsToldFromOtherBytes) {
    EXPECT_TRUE(validUTF8(""));
    EXPECT_TRUE(validUTF8("Caf\u00e9 Synth \U0010FFFF"));
    // In order: a lone Latin-1 byte, an overlong slash, a surrogate, a code point past U+10FFFF,
    // and a sequence that the end of the text cuts short.
    for (const char* bytes : {"Caf\xe9 Synth", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"}) {
        // The trace is printed on failure, so the raw bytes are made readable first.
        SCOPED_TRACE(printable(bytes));
        EXPECT_FALSE(validUTF8(bytes));
    }
}

}  // namespace
}  // namespace quill::log
