/*
 * Debounces a per-device call mode flag so that one unbroken spell yields its UID once. observe()
 * starts the clock in pending_; settled() moves UIDs that are old enough to announced_, which
 * blocks repeats until the flag clears or the UID goes missing. Feed both methods times from the
 * same clock.
 */
#include "core/hardware/call_mode_tracker.h"

#include <algorithm>
#include <cmath>

namespace quill {

CallModeTracker::CallModeTracker(double settleSeconds)
    : settleSeconds_(std::isnan(settleSeconds) || settleSeconds < 0 ? 0 : settleSeconds) {}

// uid must not refer to a string held in pending_ or order_, because it is still read while both
// are being changed.
void CallModeTracker::forgetPending(const std::string& uid) {
    if (pending_.erase(uid)) order_.erase(std::remove(order_.begin(), order_.end(), uid), order_.end());
}

void CallModeTracker::observe(const std::map<std::string, bool>& inCallMode, double now) {
    for (const auto& [uid, callMode] : inCallMode) {
        if (callMode) {
            if (announced_.count(uid) || pending_.count(uid)) continue;
            // Later observations keep this first time: with 1.0 s to settle, a UID first seen at
            // 10.0 and again at 10.6 settles at 11.0.
            pending_[uid] = now;
            order_.push_back(uid);
        } else {
            announced_.erase(uid);
            forgetPending(uid);
        }
    }
    std::erase_if(announced_, [&](const std::string& uid) { return !inCallMode.count(uid); });
    // Collected first because forgetPending() erases from pending_, which would invalidate the
    // loop's iterator.
    std::vector<std::string> gone;
    for (const auto& [uid, since] : pending_)
        if (!inCallMode.count(uid)) gone.push_back(uid);
    for (const auto& uid : gone) forgetPending(uid);
}

std::vector<std::string> CallModeTracker::settled(double now) {
    std::vector<std::string> collected;
    for (const auto& uid : order_) {
        auto it = pending_.find(uid);
        if (it != pending_.end() && now - it->second >= settleSeconds_ &&
            std::find(collected.begin(), collected.end(), uid) == collected.end())
            collected.push_back(uid);
    }
    for (const auto& uid : collected) {
        forgetPending(uid);
        announced_.insert(uid);
    }
    return collected;
}

}  // namespace quill
