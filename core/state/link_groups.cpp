/*
 * Computes how linked strips move together: in decibels, so their ratio holds between the silent
 * floor and the maximum volume.
 */
#include "core/state/link_groups.h"

#include "core/state/app_route_preference.h"
#include "core/state/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace quill::LinkGroups {

std::optional<int> valid(std::optional<int> link) {
    if (link && *link >= 1 && *link <= count) return link;
    return std::nullopt;
}

float decibels(float gain) {
    // Written as a negation so that not-a-number also lands on the floor; the logarithm of 0 is
    // avoided too.
    if (!(gain > silentGain)) return floorDB;
    return std::max(20.0f * std::log10(gain), floorDB);
}

float follow(float base, float leaderFrom, float leaderTo) {
    // A leader going from 1.0 to 0.5 moves by about -6 dB, which takes a base of 0.8 to about 0.4.
    float moved = decibels(base) + (decibels(leaderTo) - decibels(leaderFrom));
    if (moved <= floorDB) return 0;
    return std::min(std::pow(10.0f, moved / 20.0f), AppRoutePreference::maxVolume);
}

std::vector<std::string> partners(const std::string& bundleID, const std::vector<std::string>& among,
                                  const std::map<std::string, StripStyle>& styles) {
    std::string self = text::lower(bundleID);
    // Keys of styles must be lower case to be found; the result keeps the spelling from among.
    auto own = styles.find(self);
    if (own == styles.end() || !own->second.link) return {};
    std::vector<std::string> out;
    for (const std::string& other : among) {
        std::string key = text::lower(other);
        if (key == self) continue;
        auto style = styles.find(key);
        if (style != styles.end() && style->second.link == own->second.link) out.push_back(other);
    }
    return out;
}

}  // namespace quill::LinkGroups
