#pragma once
// Text from outside (process and device names, file names, command-line arguments) made safe to print
// on a terminal: a name must not move the cursor, turn the rest of the line around or fill the screen.

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::log {

// Invalid UTF-8 becomes U+FFFD; line feed, carriage return and tab become \n, \r and \t, other C0
// controls and DEL \xHH, C1 controls \u00HH, and the bidirectional controls and the line and paragraph
// separators \uHHHH. Past `limit` characters (0: no limit) the rest is cut and "…" ends the text.
std::string printable(std::string_view text, size_t limit = 0);

// Whether the bytes are UTF-8 throughout (no overlong form, surrogate or point past U+10FFFF).
bool validUTF8(std::string_view text);

// Characters kept of a name or an argument echoed on the terminal.
inline constexpr size_t kPrintedValueLimit = 120;

}  // namespace quill::log
