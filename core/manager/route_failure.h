#pragma once
// Back-off after failed route builds: 3, 6, 12, 24, 48 s, then 60 s for every further failure in a row.

#include <algorithm>
#include <climits>

namespace quill {

struct RouteFailure {
    static constexpr double firstDelaySeconds = 3;
    static constexpr double longestDelaySeconds = 60;

    int count = 0;        // failed builds in a row
    double nextTry = 0;   // wall-clock seconds before which no new build is tried

    // The wait after the count-th failure in a row. The doubling stops at the cap, so no count, however
    // large, overflows the shift.
    static double delaySeconds(int count) {
        if (count <= 1) return firstDelaySeconds;
        const int doublings = std::min(count - 1, 5);  // 3 * 2^5 = 96 > 60 already
        return std::min(firstDelaySeconds * double(1 << doublings), longestDelaySeconds);
    }

    // One more failure at `now`; the count stops growing at its largest value.
    void failed(double now) {
        if (count < INT_MAX) ++count;
        nextTry = now + delaySeconds(count);
    }

    friend bool operator==(const RouteFailure&, const RouteFailure&) = default;
};

}  // namespace quill
