/*
 * Pins down how console changes become undo steps. Two slices, captured from saved routes before
 * and after a change, make an edit, and record adds it to a history or merges it into the last
 * step. popUndo and popRedo then move steps between two lists, and the restore calls put a step
 * back after a failure. Times are passed in as plain seconds, so the merge window is tested
 * without waiting.
 */
#include "core/state/console_history.h"

#include "tests/core/state/printers.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

AppRoutePreference app(const std::string& id, float volume) { return AppRoutePreference(id, id, "dev", "Dev", volume); }

ConsoleSlice volumeSlice(float volume) { return ConsoleSlice::capture(std::vector<std::string>{"com.a"}, {app("com.a", volume)}, std::nullopt); }

ConsoleEdit volumeEdit(float from, float to) { return ConsoleEdit("App Fader", volumeSlice(from), volumeSlice(to)); }

// Gesture key: the next edit joins the last step when both carry the same key and follow closely
// enough in time.
const std::optional<std::string> kVolume = std::string("volume|com.a");

TEST(ConsoleSlice, CaptureCoversRequestedOrEveryRoute) {
    std::vector<AppRoutePreference> saved{app("Com.A", 1), app("com.b", 1), app("COM.A", 2)};
    // Ids are compared in lower case, so Com.A and COM.A are two records for com.a. A requested
    // key with no saved route, such as com.none, is still covered, which is how a slice says that
    // the route is absent.
    auto some = ConsoleSlice::capture(std::vector<std::string>{"com.a", "com.none"}, saved, std::set<std::string>{"x"});
    EXPECT_EQ(some.covered, (std::set<std::string>{"com.a", "com.none"}));
    EXPECT_EQ(some.routes.at("com.a").volume, 1.0f);  // the first saved route wins
    EXPECT_EQ(some.routes.count("com.none"), 0u);
    EXPECT_EQ(some.hidden, std::set<std::string>{"x"});

    // Without a key list each saved route is covered, and here the last duplicate wins: com.a gets
    // volume 2, where the capture by key gave 1.
    auto all = ConsoleSlice::capture(std::nullopt, saved, std::nullopt);
    EXPECT_EQ(all.covered, (std::set<std::string>{"com.a", "com.b"}));
    EXPECT_EQ(all.routes.at("com.a").volume, 2.0f);  // a later record replaces an earlier one
}

TEST(ConsoleEdit, NormalisesKeysAndInverts) {
    ConsoleSlice before = ConsoleSlice::capture(std::vector<std::string>{"com.b"}, {}, std::set<std::string>{"h"});
    ConsoleSlice after = ConsoleSlice::capture(std::vector<std::string>{"com.a"}, {app("com.a", 1)}, std::nullopt);
    // The constructor widens both sides to the union of their keys, com.a and com.b, and fills the
    // missing hidden set from the other side, so the edit can be inverted by swapping the two.
    ConsoleEdit edit("Move", before, after);
    EXPECT_EQ(edit.before.covered, edit.after.covered);
    EXPECT_EQ(edit.after.hidden, std::set<std::string>{"h"});
    EXPECT_EQ(edit.keys(), (std::vector<std::string>{"com.a", "com.b"}));
    EXPECT_EQ(edit.inverted().before, edit.after);
    EXPECT_EQ(edit.inverted().name, "Move");
    EXPECT_FALSE(edit.isNoOp());
}

TEST(ConsoleHistory, ContinuousGestureMergesIntoOneStep) {
    ConsoleHistory history;
    for (int i = 0; i < 10; ++i) {
        // Each gap is 0.3 s but the whole drag lasts 2.7 s. It stays one step because the window
        // is measured from the step's last touch, not from its start.
        EXPECT_TRUE(history.record(volumeEdit(0.1f * i, 0.1f * (i + 1)), kVolume, 10.0 + 0.3 * i));
    }
    ASSERT_EQ(history.undoSteps().size(), 1u);
    const auto& step = history.undoSteps()[0];
    EXPECT_EQ(step.edit.before, volumeSlice(0));
    EXPECT_EQ(step.edit.after, volumeSlice(1.0f));
    EXPECT_EQ(step.started, 10.0);
    EXPECT_DOUBLE_EQ(step.touched, 12.7);
    EXPECT_FALSE(step.sealed);
}

TEST(ConsoleHistory, MergeWindowTable) {
    struct Case { double gap; std::optional<std::string> secondKey; size_t steps; };
    Case cases[] = {
        {1.0, kVolume, 1},                            // exactly 1 s apart still merge
        {1.5, kVolume, 2},
        {-0.1, kVolume, 2},                           // the clock went backwards
        {0.2, std::string("balance|com.a"), 2},       // another gesture
        {0.2, std::nullopt, 2},                       // edits without a key never merge
    };
    for (const auto& c : cases) {
        ConsoleHistory history;
        history.record(volumeEdit(0.1f, 0.2f), kVolume, 5.0);
        history.record(volumeEdit(0.2f, 0.3f), c.secondKey, 5.0 + c.gap);
        EXPECT_EQ(history.undoSteps().size(), c.steps) << c.gap;
        if (c.steps == 2) {
            // Starting a second step seals the first, whatever kept the two from merging.
            EXPECT_TRUE(history.undoSteps()[0].sealed);
        }
    }
}

TEST(ConsoleHistory, DragBackToTheStartLeavesNoStep) {
    ConsoleHistory history;
    EXPECT_TRUE(history.record(volumeEdit(0.5f, 0.7f), kVolume, 1));
    // Merging gives 0.5 to 0.5, which changes nothing, so the step is removed and record returns
    // false.
    EXPECT_FALSE(history.record(volumeEdit(0.7f, 0.5f), kVolume, 1.5));
    EXPECT_FALSE(history.canUndo());
}

TEST(ConsoleHistory, NoOpEditsAreNotRecordedAndKeepRedo) {
    ConsoleHistory history;
    history.record(volumeEdit(0.1f, 0.2f), std::nullopt, 1);
    history.popUndo();
    // A no-op is turned away before the redo list is touched; the real edit after it clears that
    // list.
    EXPECT_FALSE(history.record(volumeEdit(0.3f, 0.3f), std::nullopt, 2));
    EXPECT_TRUE(history.canRedo());
    EXPECT_TRUE(history.record(volumeEdit(0.3f, 0.4f), std::nullopt, 3));
    EXPECT_FALSE(history.canRedo());
}

TEST(ConsoleHistory, LimitDropsOldestSteps) {
    ConsoleHistory history;
    // The edits are exactly 1 s apart and would merge if they shared a key. Ids run from 1 to 201,
    // so with 200 steps kept the oldest has id 2.
    for (int i = 0; i < 201; ++i) history.record(volumeEdit(0.01f * i, 0.01f * (i + 1)), std::nullopt, i);
    EXPECT_EQ(history.undoSteps().size(), 200u);
    EXPECT_EQ(history.undoSteps().front().id, 2u);

    ConsoleHistory tiny(0);
    EXPECT_EQ(tiny.limit(), 1);
    tiny.record(volumeEdit(0, 0.5f), std::nullopt, 0);
    tiny.record(volumeEdit(0.5f, 1), std::nullopt, 1);
    ASSERT_EQ(tiny.undoSteps().size(), 1u);
    EXPECT_EQ(tiny.undoSteps()[0].id, 2u);
}

TEST(ConsoleHistory, UndoRedoAndRestoreAfterFailures) {
    ConsoleHistory history;
    history.record(volumeEdit(0.1f, 0.2f), std::nullopt, 1);
    history.record(volumeEdit(0.2f, 0.3f), kVolume, 2);
    EXPECT_EQ(history.undoName(), "App Fader");

    auto before = history;
    auto undone = history.popUndo();
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->sealed);
    EXPECT_EQ(undone->edit.before, volumeSlice(0.2f));
    history.restoreAfterFailedUndo();
    EXPECT_EQ(history.redoSteps(), before.redoSteps());
    ASSERT_EQ(history.undoSteps().size(), 2u);
    EXPECT_TRUE(history.undoSteps()[1].sealed);  // the only difference: the step is sealed now
    auto expected = before.undoSteps();
    expected[1].sealed = true;
    EXPECT_EQ(history.undoSteps(), expected);

    history.popUndo();
    auto redone = history.popRedo();
    ASSERT_TRUE(redone);
    EXPECT_FALSE(history.canRedo());
    history.restoreAfterFailedRedo();
    EXPECT_TRUE(history.canRedo());
    EXPECT_EQ(history.redoName(), "App Fader");

    // A new edit with the undone step's key starts its own step and discards the redo list.
    history.record(volumeEdit(0.2f, 0.25f), kVolume, 2.1);
    EXPECT_FALSE(history.canRedo());
    // Step 2 was undone and then discarded, so steps 1 and 3 remain; its id is not used again.
    EXPECT_EQ(history.undoSteps().size(), 2u);
    EXPECT_EQ(history.undoSteps().back().id, 3u);

    ConsoleHistory empty;
    EXPECT_FALSE(empty.popUndo());
    EXPECT_FALSE(empty.popRedo());
    empty.restoreAfterFailedUndo();
    empty.restoreAfterFailedRedo();
    EXPECT_FALSE(empty.canUndo() || empty.canRedo());
    history.clear();
    EXPECT_FALSE(history.canUndo());
    // clear empties the steps but keeps the id counter running.
    EXPECT_EQ(history.nextID(), 4u);
}

TEST(ConsoleHistory, UndoOfAddedRouteRemovesIt) {
    auto before = ConsoleSlice::capture(std::vector<std::string>{"com.new"}, {}, std::nullopt);
    auto after = ConsoleSlice::capture(std::vector<std::string>{"com.new"}, {app("com.new", 1)}, std::nullopt);
    ConsoleHistory history;
    history.record(ConsoleEdit("Move New to Dev", before, after), std::nullopt, 0);
    auto step = history.popUndo();
    ASSERT_TRUE(step);
    // The before slice covers com.new yet holds no route for it. That tells whoever applies it to
    // remove the route, which an uncovered key would not say.
    EXPECT_EQ(step->edit.before.covered, std::set<std::string>{"com.new"});
    EXPECT_TRUE(step->edit.before.routes.empty());
}

TEST(ConsoleEdit, AbsorbKeepsFirstBeforeAndLastAfter) {
    ConsoleEdit first("Link", volumeSlice(0.1f), volumeSlice(0.2f));
    auto laterBefore = ConsoleSlice::capture(std::vector<std::string>{"com.a", "com.b"}, {app("com.a", 0.2f), app("com.b", 0.5f)},
                                             std::set<std::string>{"h"});
    auto laterAfter = ConsoleSlice::capture(std::vector<std::string>{"com.a", "com.b"}, {app("com.a", 0.3f)},
                                            std::set<std::string>{"h", "i"});
    // com.a keeps its first before value, 0.1, not the later 0.2. com.b is new to the first edit,
    // so its before value 0.5 comes from the later one, and it has no route afterwards because the
    // later after slice covers it without one.
    first.absorb(ConsoleEdit("Other", laterBefore, laterAfter));
    EXPECT_EQ(first.name, "Link");
    EXPECT_EQ(first.before.routes.at("com.a").volume, 0.1f);
    EXPECT_EQ(first.before.routes.at("com.b").volume, 0.5f);
    EXPECT_EQ(first.after.routes.at("com.a").volume, 0.3f);
    EXPECT_EQ(first.after.routes.count("com.b"), 0u);
    EXPECT_EQ(first.before.hidden, std::set<std::string>{"h"});
    EXPECT_EQ(first.after.hidden, (std::set<std::string>{"h", "i"}));
}

}  // namespace
}  // namespace quill
