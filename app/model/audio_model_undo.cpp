// Undoable console edits: every edit of saved routes or of the hidden set is captured before and after
// and recorded as one named step; undo, redo and jumps write the captured routes back.

#include "app/model/audio_model.h"

#include "app/model/model_preferences.h"
#include "core/manager/route_manager.h"

namespace quill {

// The slice is limited to the routes in apps, and holds the hidden set only when hidden is true.
// An edit that changes anything outside these limits would not be undone in full, so callers must
// name every route they touch.
void AudioModel::undoable(const std::string& name, const std::optional<std::vector<std::string>>& apps, bool hidden,
                          const std::optional<std::string>& key, const std::function<void()>& edit) {
    recordEdit(name, key, edit, [&] {
        return ConsoleSlice::capture(apps, manager_->settings().file().routes,
                                     hidden ? std::optional<std::set<std::string>>(hiddenIDs_) : std::nullopt);
    });
}

void AudioModel::undoableConsoleWide(const std::string& name, const std::function<void()>& edit) {
    recordEdit(name, std::nullopt, edit,
               [&] { return ConsoleSlice::capture(std::nullopt, manager_->settings().file().routes, hiddenIDs_); });
}

// Runs capture once before the edit and once after it, and records the pair as one step. An edit
// made inside another one runs plainly and becomes part of the outer step, as far as the outer
// capture covers its routes.
void AudioModel::recordEdit(const std::string& name, const std::optional<std::string>& key,
                            const std::function<void()>& edit, const std::function<ConsoleSlice()>& capture) {
    // Only the outermost edit records, and nothing records while history is written back.
    if (applyingHistory_ || undoDepth_ > 0) {
        edit();
        return;
    }
    ConsoleSlice before = capture();
    ++undoDepth_;
    try {
        edit();
    } catch (...) {
        // Without this an edit that throws would leave the depth above zero, and every later edit
        // would be taken for a nested one and go unrecorded. The failed edit itself records no
        // step.
        --undoDepth_;
        throw;
    }
    --undoDepth_;
    history_.record(ConsoleEdit(name, std::move(before), capture()), key, dispatch::uptime());
    publishUndoState();
}

void AudioModel::endUndoGesture() { history_.seal(); }

void AudioModel::publishUndoState() {
    const auto undoName = history_.undoName();
    const auto redoName = history_.redoName();
    const int undoCount = int(history_.undoSteps().size());
    const int redoCount = int(history_.redoSteps().size());
    // Two steps can carry the same name, so names and counts alone could miss that the newest step
    // has been replaced; its id tells them apart.
    const std::optional<uint64_t> top =
        history_.undoSteps().empty() ? std::nullopt : std::optional<uint64_t>(history_.undoSteps().back().id);
    if (undoName == undoState_.undoName && redoName == undoState_.redoName && undoCount == undoState_.undoCount &&
        redoCount == undoState_.redoCount && top == lastPublishedTopID_)
        return;
    lastPublishedTopID_ = top;
    setUndoState(UndoState{undoName, redoName, undoCount, redoCount, undoState_.version + 1});
}

// Takes the newest step off the history and writes its before state back. When part of that fails,
// the history is told to restore the step, but keys already written are not rolled back here. The
// notice has to come after applyHistory(), which clears any notice as it starts.
void AudioModel::undo() {
    auto step = history_.popUndo();
    if (!step) return;
    if (!applyHistory(step->edit.before, step->edit.keys())) {
        history_.restoreAfterFailedUndo();
        setNotice(Notice("Couldn't undo " + step->name() + ": part of it could not be put back.", false));
    }
    publishUndoState();
}

void AudioModel::redo() {
    auto step = history_.popRedo();
    if (!step) return;
    if (!applyHistory(step->edit.after, step->edit.keys())) {
        history_.restoreAfterFailedRedo();
        setNotice(Notice("Couldn't redo " + step->name() + ": part of it could not be put back.", false));
    }
    publishUndoState();
}

// Makes the given step the last one done, going through undo() or redo() one step at a time. With
// A, B, C done and D, E undone, jumping to E redoes D and then E, while jumping to A undoes C and
// B and stops with A on top. No id undoes every step.
void AudioModel::jumpToHistoryStep(std::optional<uint64_t> id) {
    const auto& redoList = history_.redoSteps();
    const bool inRedo = id && std::any_of(redoList.begin(), redoList.end(),
                                          [&](const ConsoleHistory::Step& s) { return s.id == *id; });
    if (inRedo) {
        while (history_.canRedo()) {
            // Remembered because a failed redo puts the step back on top; seeing the same id again
            // ends the loop, which would otherwise retry it forever. The undo loop below guards
            // itself in the same way.
            const uint64_t tried = history_.redoSteps().back().id;
            redo();
            if (tried == *id) break;
            if (history_.canRedo() && history_.redoSteps().back().id == tried) break;  // its redo failed
        }
        return;
    }
    while (history_.canUndo()) {
        const uint64_t top = history_.undoSteps().back().id;
        if (id && top == *id) break;
        undo();
        if (history_.canUndo() && history_.undoSteps().back().id == top) break;  // its undo failed
    }
}

AudioModel::HistorySteps AudioModel::historySteps() const {
    HistorySteps steps;
    steps.done = history_.undoSteps();
    // The next step to redo sits at the back of the redo list, so it is reversed here: done
    // followed by undone then reads from oldest to newest.
    steps.undone.assign(history_.redoSteps().rbegin(), history_.redoSteps().rend());
    return steps;
}

bool AudioModel::applyHistory(const ConsoleSlice& slice, const std::vector<std::string>& keys) {
    // Stays raised until the refresh below is over, so that edits run meanwhile through
    // recordEdit() are not recorded as new steps.
    applyingHistory_ = true;
    setNotice(std::nullopt);
    bool ok = true;
    for (const auto& key : keys) {
        // Stays empty when the slice has no route under this key, which means that none was saved
        // when the slice was captured.
        std::optional<AppRoutePreference> target;
        if (auto it = slice.routes.find(key); it != slice.routes.end()) target = it->second;
        std::string bundleID = key;
        if (target) {
            bundleID = target->bundleID;
        } else if (auto saved = manager_->settings().preference(key)) {
            bundleID = saved->bundleID;
        }
        // The call stands before && ok on purpose: the other way round, the first failure would
        // skip all the remaining routes.
        ok = manager_->restorePreference(bundleID, target) && ok;
    }
    // A slice captured without the hidden set leaves the present one as it is.
    if (slice.hidden && *slice.hidden != hiddenIDs_) {
        setHiddenIDs(*slice.hidden);
        saveHidden();
    }
    refresh();
    setHistoryApplied(historyApplied_ + 1);
    applyingHistory_ = false;
    return ok;
}

void AudioModel::saveHidden() { ModelPreferences::setStringArray(*preferences_, hiddenAppsKey, hiddenIDs_); }

}  // namespace quill
