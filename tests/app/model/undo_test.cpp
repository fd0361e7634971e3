// Undoable console edits: what records a step, how gestures merge, what each publication says, and how
// undo, redo and jumps write the saved routes back (heard on the devices, and refused when full).

#include "tests/app/model/edit_fixture.h"

namespace quill::test {
namespace {

// Makes edits through AudioModel and checks the recorded steps, the published undo state and the
// saved routes after undo, redo and jumps. Each edit records the routes before and after it; going
// through the history writes one of those two back and adds to historyApplied. Gestures merge by
// the loop's clock, so tests that want separate steps either advance it or call endUndoGesture.
// Where a route must really come and go, the tests let audio run and listen on the device.
constexpr const char* kPlayerID = "com.example.player";

class Undo : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        // Set before open, so the hidden set starts with an application that sorts after the
        // player.
        preferences->set("hiddenApps", nlohmann::json::array({"com.zeta.app"}));
        open({route(kPlayer, kSpeakers, "Speakers")});
    }
    // Needs a saved route: it must not be called once the player has been forgotten.
    float volume() const { return saved(kPlayer)->volume; }
};

TEST_F(Undo, AnEditThatChangesNothingRecordsAndPublishesNothing) {
    // The route already has this output and full volume, so neither call changes it. The undo
    // after them finds an empty history and writes nothing back.
    model->setOutput(std::string(kSpeakers), entry(kPlayer));
    model->setVolume(1.0, entry(kPlayer));
    model->undo();
    EXPECT_EQ(model->undoState(), AudioModel::UndoState{});
    EXPECT_TRUE(model->historySteps().done.empty());
    EXPECT_EQ(model->historyApplied(), 0);
}

TEST_F(Undo, OnlyTheOutermostEditRecordsAndWriteBacksRecordNothing) {
    // Each setter would record a step by itself. Inside undoable they add to the outer one, which
    // keeps its own name.
    model->undoable("Both Levels", std::vector<std::string>{kPlayer}, false, std::nullopt, [&] {
        model->setVolume(0.5, entry(kPlayer));
        model->setBalance(-1, entry(kPlayer));
    });
    ASSERT_EQ(model->historySteps().done.size(), 1u);
    EXPECT_EQ(model->undoState().undoName, "Both Levels");

    model->undo();
    EXPECT_EQ(volume(), 1.0f);
    // The balance goes back to unset, not to 0, because the undo restores the route as it was
    // saved.
    EXPECT_FALSE(saved(kPlayer)->balance.has_value());
    EXPECT_EQ(model->undoState().undoCount, 0);
    EXPECT_EQ(model->undoState().redoName, "Both Levels");
    model->redo();
    EXPECT_EQ(volume(), 0.5f);
    EXPECT_EQ(saved(kPlayer)->balance, -1.0f);
    EXPECT_EQ(model->undoState().undoCount, 1);
    EXPECT_EQ(model->undoState().redoCount, 0);
    // One undo and one redo each count as a write-back, but neither became a new step.
    EXPECT_EQ(model->historyApplied(), 2);
}

TEST_F(Undo, GesturesMergeWithinOneSecondOfTheLastChangeUntilClosed) {
    struct Case {
        const char* what;
        double pause;
        bool closed;
        size_t steps;
    };
    // The window is inclusive, so a pause of exactly 1 s still merges. A closed gesture splits the
    // steps however short the pause.
    const Case cases[] = {{"0.5 s apart", 0.5, false, 1},
                          {"exactly 1 s apart", 1.0, false, 1},
                          {"1.5 s apart", 1.5, false, 2},
                          {"gesture ended between", 0.1, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Jumping to no step undoes everything, which gives each case the same start at full
        // volume.
        model->jumpToHistoryStep(std::nullopt);
        ASSERT_EQ(volume(), 1.0f);
        const int version = model->undoState().version;
        model->setVolume(0.5, entry(kPlayer));
        loop.advance(c.pause);
        if (c.closed) model->endUndoGesture();
        model->setVolume(0.25, entry(kPlayer));

        const auto done = model->historySteps().done;
        ASSERT_EQ(done.size(), c.steps);
        // A merged step keeps the first "before" and the last "after": 1.0 to 0.5 to 0.25 becomes
        // one step from 1.0 to 0.25.
        EXPECT_EQ(done.front().edit.before.routes.at(kPlayerID).volume, 1.0f);
        EXPECT_EQ(done.back().edit.after.routes.at(kPlayerID).volume, 0.25f);
        EXPECT_EQ(done.back().name(), "Player Fader");
        EXPECT_EQ(model->undoState().version, version + int(c.steps)) << "one publication per step, none for a merge";
        loop.advance(2);
    }
}

TEST_F(Undo, ADragBackToWhereItStartedLeavesNoStep) {
    model->setVolume(0.5, entry(kPlayer));
    // A pause of 0.3 s lets the two changes merge. The merged step would start and end at 1.0, so
    // it is dropped.
    loop.advance(0.3);
    model->setVolume(1.0, entry(kPlayer));
    EXPECT_TRUE(model->historySteps().done.empty());
    EXPECT_EQ(model->undoState().undoName, std::nullopt);
}

TEST_F(Undo, OnlyTheNewestTwoHundredStepsAreKept) {
    for (int i = 1; i <= 201; ++i) {
        model->setBalance(i / 1000.0, entry(kPlayer));
        // The clock does not move in this loop, so without closing the gesture the changes would
        // all merge into one step.
        model->endUndoGesture();
    }
    ASSERT_EQ(model->undoState().undoCount, 200);
    // The 201st step pushes out step 1. The oldest left is step 2, which took the balance from
    // 0.001 to 0.002.
    const auto oldest = model->historySteps().done.front();
    EXPECT_EQ(oldest.id, 2u) << "the first step can no longer be undone";
    EXPECT_FLOAT_EQ(*oldest.edit.before.routes.at(kPlayerID).balance, 0.001f);
}

TEST_F(Undo, JumpsUndoAndRedoStepByStep) {
    for (int i = 1; i <= 5; ++i) {
        model->setVolume(i / 10.0, entry(kPlayer));
        model->endUndoGesture();
    }
    // A copy taken while the five steps are applied, as the jumps below move steps between done
    // and undone but still need their ids.
    const auto done = model->historySteps().done;
    ASSERT_EQ(done.size(), 5u);

    model->jumpToHistoryStep(done[3].id);  // the second-newest: undoes one
    EXPECT_EQ(model->historyApplied(), 1);
    EXPECT_FLOAT_EQ(volume(), 0.4f);
    // The step just undone, done[4], is at the front, so the front is what redo takes next.
    EXPECT_EQ(model->historySteps().undone.front().id, done[4].id);

    model->jumpToHistoryStep(std::nullopt);
    // One step was undone before and four more now, each written back by itself.
    EXPECT_EQ(model->historyApplied(), 5);
    EXPECT_EQ(volume(), 1.0f);
    EXPECT_EQ(model->undoState().redoCount, 5);

    model->jumpToHistoryStep(done[0].id);  // the next redo step: redoes one
    EXPECT_EQ(model->historyApplied(), 6);
    EXPECT_FLOAT_EQ(volume(), 0.1f);
    // Redoes three steps, from 0.2 to 0.4, and raises the count from 6 to 9.
    model->jumpToHistoryStep(done[3].id);
    EXPECT_EQ(model->historyApplied(), 9);
    EXPECT_FLOAT_EQ(volume(), 0.4f);
}

TEST_F(Undo, UndoOfAFirstRouteRemovesItAndRedoBringsItBackToTheDevice) {
    model->forget(entry(kPlayer));
    run(0.3);
    ASSERT_FALSE(saved(kPlayer));
    model->setOutput(std::string(kUSB), entry(kPlayer));
    run(0.3);
    EXPECT_GT(tone(kUSB), 0.05f);

    // The route did not exist before the edit, so undoing it deletes the route instead of moving
    // the player to another output.
    model->undo();
    run(0.3);
    EXPECT_FALSE(saved(kPlayer));
    EXPECT_LT(tone(kUSB, 0.05), 0.001f);
    model->redo();
    run(0.3);
    EXPECT_EQ(saved(kPlayer)->deviceUID, kUSB);
    EXPECT_GT(tone(kUSB), 0.05f);
}

TEST_F(Undo, AFailedUndoKeepsItsStepAndSaysSo) {
    model->forget(entry(kPlayer));
    // The settings are filled after the route has gone, so there is no room to put it back.
    fillSettings();
    const auto state = model->undoState();
    model->undo();
    EXPECT_FALSE(saved(kPlayer));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, "Couldn't undo Forget Player: part of it could not be put back.");
    EXPECT_FALSE(model->notice()->needsPermission);
    EXPECT_EQ(model->undoState().undoName, "Forget Player");
    EXPECT_EQ(model->undoState().undoCount, state.undoCount);
    EXPECT_EQ(model->historyApplied(), 1) << "the write-back still ran";
}

TEST_F(Undo, HidingAndUndoingRewritesTheHiddenSetSorted) {
    model->hide(entry(kPlayer));
    // The player was hidden later but is listed first, as the set is written in sorted order.
    EXPECT_EQ(preferences->strings("hiddenApps"), (std::vector<std::string>{kPlayerID, "com.zeta.app"}));
    EXPECT_TRUE(model->playing().empty());
    EXPECT_EQ(model->undoState().undoName, "Remove Player from Console");

    model->undo();
    // Only the player is taken out; the application hidden from the start stays hidden.
    EXPECT_EQ(model->hiddenIDs(), (std::set<std::string>{"com.zeta.app"}));
    EXPECT_EQ(preferences->strings("hiddenApps"), (std::vector<std::string>{"com.zeta.app"}));
    EXPECT_EQ(names(model->playing()), (std::vector<std::string>{"Player"}));
}

}  // namespace
}  // namespace quill::test
