#pragma once
// Reports a Bluetooth output that has stayed in call quality for the settle time, once per episode.
// A plain value: the owner feeds it the current state and time (seconds of uptime) and asks again
// after the settle time while anything is pending.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quill {

class CallModeTracker {
public:
    static constexpr double defaultSettleSeconds = 1.0;

    explicit CallModeTracker(double settleSeconds = defaultSettleSeconds);

    // UID -> whether the device is in call mode now. UIDs missing from the map are forgotten.
    void observe(const std::map<std::string, bool>& inCallMode, double now);
    // The UIDs to report now, in the order they entered call mode.
    std::vector<std::string> settled(double now);
    int pendingCount() const { return int(pending_.size()); }
    double settleSeconds() const { return settleSeconds_; }

private:
    void forgetPending(const std::string& uid);

    double settleSeconds_;
    std::set<std::string> announced_;
    std::map<std::string, double> pending_;
    std::vector<std::string> order_;
};

}  // namespace quill
