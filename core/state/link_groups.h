#pragma once
// Link groups: the faders of linked strips move together by the same number of decibels.

#include "core/state/strip_style.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill::LinkGroups {

inline constexpr int count = 8;
inline constexpr float floorDB = -60;
inline constexpr float silentGain = 0.001f;

// The group when it lies in 1...8, otherwise none.
std::optional<int> valid(std::optional<int> link);
// Linear gain to dB, never below -60 (0, negative and not-a-number give -60).
float decibels(float gain);
// The partner's new gain when its leader moves from `leaderFrom` to `leaderTo`.
float follow(float base, float leaderFrom, float leaderTo);
// The other strips of the same group among `among` (spelled as there), keyed in `styles` by the
// lower-cased bundle identifier.
std::vector<std::string> partners(const std::string& bundleID, const std::vector<std::string>& among,
                                  const std::map<std::string, StripStyle>& styles);

}  // namespace quill::LinkGroups
