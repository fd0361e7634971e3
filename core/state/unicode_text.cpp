/*
 * Measures, trims, searches and rewrites UTF-8 text. Work that depends on characters goes through
 * ICU's UTF-16 strings and back, with indices counted in UTF-16 units. Counting and cutting share
 * the cluster walk in forEachCharacter(), and searching compares copies made by folded().
 * Space-and-tab trimming and replacement stay on the bytes.
 */
#include "core/state/unicode_text.h"

#include "core/rules/live_key.h"
#include "platform/log/printable.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace quill::text {

namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Calls f(start, limit) for each grapheme cluster until f returns false.
template <class F>
void forEachCharacter(const icu::UnicodeString& u, F&& f) {
    // ICU calls do nothing when the status passed in already holds a failure, so it must start
    // clean.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data, code points stand in for characters.
        for (int32_t i = 0; i < u.length();) {
            // Steps over a surrogate pair as one code point.
            int32_t next = u.moveIndex32(i, 1);
            if (!f(i, next)) return;
            i = next;
        }
        return;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (!f(start, end)) return;
    }
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Case-folded text with the diacritics (non-spacing marks after canonical decomposition) removed.
icu::UnicodeString folded(std::string_view s, bool dropMarks) {
    icu::UnicodeString u = fromUtf8(s);
    if (dropMarks) {
        UErrorCode status = U_ZERO_ERROR;
        // Decomposition splits "é" into "e" and a combining accent, which the loop then drops. If
        // ICU reports a failure, the text keeps its marks and is still case-folded.
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(u, status);
            if (U_SUCCESS(status)) {
                icu::UnicodeString kept;
                for (int32_t i = 0; i < decomposed.length();) {
                    UChar32 c = decomposed.char32At(i);
                    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
                    i = decomposed.moveIndex32(i, 1);
                }
                u = kept;
            }
        }
    }
    // Full folding can change the length: "ß" becomes "ss", so "STRASSE" is found in "straße".
    u.foldCase();
    return u;
}

}  // namespace

size_t characterCount(std::string_view s) {
    size_t count = 0;
    forEachCharacter(fromUtf8(s), [&](int32_t, int32_t) { ++count; return true; });
    return count;
}

std::string prefixCharacters(std::string_view s, size_t n) {
    icu::UnicodeString u = fromUtf8(s);
    size_t count = 0;
    int32_t cut = 0;
    forEachCharacter(u, [&](int32_t, int32_t end) {
        // Tested before counting, so n = 0 leaves the cut at 0 and gives empty text. With n beyond
        // the end, the cut reaches the end and the whole text comes back.
        if (count == n) return false;
        ++count;
        cut = end;
        return true;
    });
    return toUtf8(icu::UnicodeString(u, 0, cut));
}

std::string trimWhitespace(std::string_view s) {
    icu::UnicodeString u = fromUtf8(s);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        // Looks at the code point that ends at `end`. Text of white space alone never gets here,
        // as `start` has already reached `end`.
        int32_t prev = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(prev))) break;
        end = prev;
    }
    return toUtf8(icu::UnicodeString(u, start, end - start));
}

// Can work byte by byte, because no byte of a multi-byte UTF-8 character equals a space or tab.
std::string trimSpacesAndTabs(std::string_view s) {
    size_t start = 0;
    size_t end = s.size();
    while (start < end && isSpaceOrTab(s[start])) ++start;
    while (end > start && isSpaceOrTab(s[end - 1])) --end;
    return std::string(s.substr(start, end - start));
}

std::string lower(std::string_view s) { return LiveKey::lowerCased(s); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool containsIgnoringCase(std::string_view haystack, std::string_view needle, bool ignoreDiacritics) {
    icu::UnicodeString n = folded(needle, ignoreDiacritics);
    // An empty needle matches any text. So does one made only of non-spacing marks when diacritics
    // are ignored, since folding empties it.
    if (n.isEmpty()) return true;
    return folded(haystack, ignoreDiacritics).indexOf(n) >= 0;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would be found at `pos` again and again, and the loop would not end.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // Continues after the match in the source, so inserted text isn't searched again:
        // replacing "aa" with "a" in "aaa" gives "aa".
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

std::string visibleControls(std::string_view s) { return log::printable(s); }

}  // namespace quill::text
