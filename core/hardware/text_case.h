#pragma once
// Unicode-aware case handling for identifiers and device names (ICU underneath).

#include <string>
#include <string_view>

namespace quill::TextCase {

// Full Unicode lower-casing, independent of the locale.
std::string lowercased(std::string_view text);

// Whole-string equality under Unicode case folding.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Case-insensitive ordering in the user's locale (accents still count): a before B before c.
bool localizedLess(std::string_view a, std::string_view b);

}  // namespace quill::TextCase
