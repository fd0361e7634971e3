#pragma once
// Decides for which routes a newly lit limiter is worth an event: a key is reported when it lights up
// again after being dark, at most once per 30 s.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quill {

struct LimiterEventGate {
    static constexpr double quietSeconds = 30;

    std::set<std::string> lit;
    std::map<std::string, double> lastEvent;

    // The keys to report, sorted; `now` is in seconds on the caller's clock.
    std::vector<std::string> update(const std::set<std::string>& litNow, double now);
};

}  // namespace quill
