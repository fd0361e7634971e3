#pragma once
// Undo and redo of console edits. An edit is recorded as the part of the saved console it touched,
// before and after; edits of one continuous gesture (same key, each within 1 s of the last) merge
// into one step. Plain values with no clock: callers pass the time in seconds.

#include "core/state/app_route_preference.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quill {

// The state of part of the saved console.
struct ConsoleSlice {
    std::set<std::string> covered;                      // lower-cased bundle identifiers
    std::map<std::string, AppRoutePreference> routes;   // a covered identifier without an entry has no route
    std::optional<std::set<std::string>> hidden;        // absent: says nothing about hidden applications

    // With identifiers: those applications; without: every saved route.
    static ConsoleSlice capture(const std::optional<std::vector<std::string>>& bundleIDs,
                                const std::vector<AppRoutePreference>& saved,
                                const std::optional<std::set<std::string>>& hidden);
    // Covers a lower-cased identifier with the other slice's state, unless already covered.
    void adopt(const std::string& bundleKey, const ConsoleSlice& other);

    bool operator==(const ConsoleSlice&) const = default;
};

struct ConsoleEdit {
    std::string name;
    ConsoleSlice before;
    ConsoleSlice after;

    // Both slices end up covering the same identifiers; a hidden set on one side is copied to the other.
    ConsoleEdit(std::string name, ConsoleSlice before, ConsoleSlice after);

    bool isNoOp() const { return before == after; }
    std::vector<std::string> keys() const;  // covered identifiers, ascending
    // Merges a later edit of the same gesture: the first "before" and the last "after" remain.
    void absorb(const ConsoleEdit& later);
    ConsoleEdit inverted() const;

    bool operator==(const ConsoleEdit&) const = default;
};

class ConsoleHistory {
public:
    static constexpr int defaultLimit = 200;
    static constexpr double coalesceWindow = 1.0;  // seconds

    struct Step {
        uint64_t id = 0;
        ConsoleEdit edit;
        std::optional<std::string> key;  // absent for edits that never merge
        double started = 0;
        double touched = 0;
        bool sealed = false;
        const std::string& name() const { return edit.name; }
        bool operator==(const Step&) const = default;
    };

    explicit ConsoleHistory(int limit = defaultLimit);

    bool canUndo() const { return !undoSteps_.empty(); }
    bool canRedo() const { return !redoSteps_.empty(); }
    std::optional<std::string> undoName() const;
    std::optional<std::string> redoName() const;

    // True when the history now holds the change.
    bool record(const ConsoleEdit& edit, const std::optional<std::string>& key, double at);
    void seal();
    // The step to apply (its `before` for undo, `after` for redo), or nothing.
    std::optional<Step> popUndo();
    std::optional<Step> popRedo();
    void restoreAfterFailedUndo();
    void restoreAfterFailedRedo();
    void clear();

    int limit() const { return limit_; }
    const std::vector<Step>& undoSteps() const { return undoSteps_; }
    const std::vector<Step>& redoSteps() const { return redoSteps_; }
    uint64_t nextID() const { return nextID_; }

private:
    void trim();
    int limit_;
    std::vector<Step> undoSteps_;
    std::vector<Step> redoSteps_;
    uint64_t nextID_ = 1;
};

}  // namespace quill
