#pragma once
// Live routes are keyed by the lower-cased bundle identifier, "|", and the output device's UID.
// Bundle identifiers are compared without regard to case, so every key built from one goes
// through lowerCased().

#include <string>
#include <string_view>

namespace quill::LiveKey {

inline constexpr char kSeparator = '|';

// Unicode lower case, independent of the user's locale (the hardware layer's rule).
std::string lowerCased(std::string_view text);

// The bundle part of a live key: the text before the first "|", or the whole key without one.
std::string_view bundleKey(std::string_view liveKey);

}  // namespace quill::LiveKey
