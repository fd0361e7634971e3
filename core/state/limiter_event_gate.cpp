/*
 * Compares the lit keys with those of the previous call and returns the newly lit ones that are
 * due.
 */
#include "core/state/limiter_event_gate.h"

namespace quill {

std::vector<std::string> LimiterEventGate::update(const std::set<std::string>& litNow, double now) {
    std::vector<std::string> result;
    for (const std::string& key : litNow) {  // a std::set iterates in ascending order
        if (lit.count(key) != 0) continue;
        auto last = lastEvent.find(key);
        if (last != lastEvent.end() && now - last->second < quietSeconds) continue;
        lastEvent[key] = now;
        result.push_back(key);
    }
    // Includes keys held back above, which must go dark before they can be reported.
    lit = litNow;
    return result;
}

}  // namespace quill
