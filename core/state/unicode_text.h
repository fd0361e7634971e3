#pragma once
// Unicode text services the console state needs: user-perceived characters, white space, case and
// diacritic folding. All text is UTF-8; invalid sequences count as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::text {

// Number of user-perceived characters (extended grapheme clusters).
size_t characterCount(std::string_view s);
// The first n user-perceived characters.
std::string prefixCharacters(std::string_view s, size_t n);

// Trims Unicode white space and line breaks from both ends.
std::string trimWhitespace(std::string_view s);
// Trims only spaces and tabs from both ends.
std::string trimSpacesAndTabs(std::string_view s);

// Full Unicode lower-casing (root locale).
std::string lower(std::string_view s);
// Whether two texts are equal without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Whether `haystack` contains `needle`, ignoring case (and diacritics when asked).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle, bool ignoreDiacritics = false);

// Replaces every occurrence of `from` with `to`.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// Control characters made visible for a terminal or the clipboard (log::printable without a limit):
// line feed, carriage return and tab as \n, \r and \t, other C0 controls and DEL as \xHH, C1
// controls as \u00HH, bidirectional controls and line and paragraph separators as \uHHHH; invalid
// UTF-8 becomes U+FFFD.
std::string visibleControls(std::string_view s);

}  // namespace quill::text
