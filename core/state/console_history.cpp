/*
 * Captures parts of the saved console, pairs them into edits and keeps those on an undo and a redo
 * stack, newest at the back. Recording either merges into the last undo step or pushes a new one,
 * and both clear the redo stack. Popping moves a step to the other stack and returns a copy for
 * the caller to apply; if that fails, the matching restore call moves it back.
 */
#include "core/state/console_history.h"

#include "core/state/unicode_text.h"

#include <algorithm>

namespace quill {

ConsoleSlice ConsoleSlice::capture(const std::optional<std::vector<std::string>>& bundleIDs,
                                   const std::vector<AppRoutePreference>& saved,
                                   const std::optional<std::set<std::string>>& hidden) {
    ConsoleSlice slice;
    slice.hidden = hidden;
    if (bundleIDs) {
        for (const std::string& id : *bundleIDs) {
            std::string key = text::lower(id);
            // Covered even when no saved route is found: that records "has no route", which
            // differs from not being covered.
            slice.covered.insert(key);
            if (slice.routes.count(key) != 0) continue;
            // The first matching record wins here, whereas the branch without identifiers keeps
            // the last.
            auto found = std::find_if(saved.begin(), saved.end(),
                                      [&](const AppRoutePreference& r) { return text::lower(r.bundleID) == key; });
            if (found != saved.end()) slice.routes.emplace(key, *found);
        }
    } else {
        for (const AppRoutePreference& r : saved) {
            std::string key = text::lower(r.bundleID);
            slice.covered.insert(key);
            slice.routes.insert_or_assign(key, r);  // a later record replaces an earlier one
        }
    }
    return slice;
}

void ConsoleSlice::adopt(const std::string& bundleKey, const ConsoleSlice& other) {
    // An identifier already covered keeps its state, including the state of having no route.
    if (!covered.insert(bundleKey).second) return;
    auto route = other.routes.find(bundleKey);
    if (route != other.routes.end()) routes.insert_or_assign(bundleKey, route->second);
}

ConsoleEdit::ConsoleEdit(std::string n, ConsoleSlice b, ConsoleSlice a)
    : name(std::move(n)), before(std::move(b)), after(std::move(a)) {
    // An identifier that only one side covered now reads as having no route on the other. isNoOp
    // compares the slices whole, so differing coverage alone would otherwise count as a change.
    before.covered.insert(after.covered.begin(), after.covered.end());
    after.covered.insert(before.covered.begin(), before.covered.end());
    if (before.hidden && !after.hidden) after.hidden = before.hidden;
    if (after.hidden && !before.hidden) before.hidden = after.hidden;
}

std::vector<std::string> ConsoleEdit::keys() const {
    std::set<std::string> all = before.covered;
    all.insert(after.covered.begin(), after.covered.end());
    return {all.begin(), all.end()};
}

void ConsoleEdit::absorb(const ConsoleEdit& later) {
    // adopt() ignores identifiers already known, so the earliest state stays: volume 1 to 2 merged
    // with 2 to 3 becomes 1 to 3.
    for (const std::string& key : later.before.covered) before.adopt(key, later.before);
    for (const std::string& key : later.after.covered) {
        after.covered.insert(key);
        auto route = later.after.routes.find(key);
        if (route != later.after.routes.end()) {
            after.routes.insert_or_assign(key, route->second);
        } else {
            // The later edit left this application without a route, so a route from the earlier
            // edit must not survive.
            after.routes.erase(key);
        }
    }
    if (!before.hidden) before.hidden = later.before.hidden;
    if (later.after.hidden) after.hidden = later.after.hidden;
}

ConsoleEdit ConsoleEdit::inverted() const { return ConsoleEdit(name, after, before); }

// At least 1, so trim() never removes the step just pushed.
ConsoleHistory::ConsoleHistory(int limit) : limit_(std::max(limit, 1)) {}

std::optional<std::string> ConsoleHistory::undoName() const {
    if (undoSteps_.empty()) return std::nullopt;
    return undoSteps_.back().name();
}

std::optional<std::string> ConsoleHistory::redoName() const {
    if (redoSteps_.empty()) return std::nullopt;
    return redoSteps_.back().name();
}

void ConsoleHistory::trim() {
    if (undoSteps_.size() > static_cast<size_t>(limit_)) {
        // Drops the oldest steps: with limit 200 and 201 steps, the first one goes.
        undoSteps_.erase(undoSteps_.begin(), undoSteps_.end() - limit_);
    }
}

bool ConsoleHistory::record(const ConsoleEdit& edit, const std::optional<std::string>& key, double at) {
    if (key && !undoSteps_.empty()) {
        Step& open = undoSteps_.back();
        // The window runs from the last merged edit, so a long continuous drag stays one step.
        if (!open.sealed && open.key == key && open.touched <= at && at <= open.touched + coalesceWindow) {
            // A copy, because pop_back destroys the step that `open` refers to.
            Step merged = open;
            undoSteps_.pop_back();
            merged.edit.absorb(edit);
            merged.touched = at;
            bool changes = !merged.edit.isNoOp();
            if (changes) undoSteps_.push_back(std::move(merged));  // a drag back to the start leaves no step
            redoSteps_.clear();
            return changes;
        }
    }
    // An edit that changes nothing leaves the redo stack alone and the last step open for merging.
    if (edit.isNoOp()) return false;
    seal();
    // A step without a key is sealed from the start.
    undoSteps_.push_back(Step{nextID_++, edit, key, at, at, !key.has_value()});
    trim();
    redoSteps_.clear();
    return true;
}

void ConsoleHistory::seal() {
    if (!undoSteps_.empty()) undoSteps_.back().sealed = true;
}

std::optional<ConsoleHistory::Step> ConsoleHistory::popUndo() {
    if (undoSteps_.empty()) return std::nullopt;
    Step step = std::move(undoSteps_.back());
    undoSteps_.pop_back();
    // Sealed so that a step brought back by redo does not take in later edits with its key.
    step.sealed = true;
    redoSteps_.push_back(step);
    return step;
}

std::optional<ConsoleHistory::Step> ConsoleHistory::popRedo() {
    if (redoSteps_.empty()) return std::nullopt;
    Step step = std::move(redoSteps_.back());
    redoSteps_.pop_back();
    step.sealed = true;
    undoSteps_.push_back(step);
    trim();
    return step;
}

// Moves whichever step is last on the redo stack, so call it directly after the popUndo() whose
// step could not be applied.
void ConsoleHistory::restoreAfterFailedUndo() {
    if (redoSteps_.empty()) return;
    undoSteps_.push_back(std::move(redoSteps_.back()));
    redoSteps_.pop_back();
}

void ConsoleHistory::restoreAfterFailedRedo() {
    if (undoSteps_.empty()) return;
    redoSteps_.push_back(std::move(undoSteps_.back()));
    undoSteps_.pop_back();
}

void ConsoleHistory::clear() {
    undoSteps_.clear();
    redoSteps_.clear();
}

}  // namespace quill
