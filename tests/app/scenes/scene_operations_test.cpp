// The model's scene operations on the simulated world: saving and its refusals, the prompt, recall
// (heard on the devices), shortcuts, list edits, export and import with their notices.
#include "tests/app/scenes/scenes_fixture.h"

#include "core/state/scene_file.h"
#include "tests/support/watchdog.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace quill::test {
namespace {

using Scenes = ScenesFixture;
namespace fs = std::filesystem;

// Runs one save per case against a list of a given size, then checks the notice, the stored list
// and the model's copy of it. A refusal must leave the list exactly as it was; a save must land at
// a known index.
TEST_F(Scenes, SavingStoresReplacesAndRefusesWithTheRightNotice) {
    struct Case {
        const char* what;
        size_t stored;                 // scenes "S1" ... already stored
        std::string name;
        std::optional<std::string> savedAs;  // none: refused
        std::string notice;
        std::optional<size_t> at;      // where the saved scene sits
    };
    const std::string limit = "Couldn't save the scene: Quillotone keeps at most 50. Delete one first.";
    const std::string empty = "Couldn't save the scene: give it a name.";
    // A name that is empty once trimmed is refused before the limit is looked at, so blanks at 50
    // scenes get the empty notice. The limit is for additions: S50 at the limit replaces index 49
    // and the count stays 50. Names match without regard to case, so "s2" takes the place of S2 at
    // index 1 with its new spelling.
    const Case cases[] = {
        {"new name", 2, "Work", "Work", "", 2},
        {"trimmed", 0, "  Music \n", "Music", "", 0},
        {"cut to 24", 0, "Abcdefghijklmnopqrstuvwxyz1234", "Abcdefghijklmnopqrstuvwx", "", 0},
        {"same name other case replaces in place", 3, "s2", "s2", "", 1},
        {"only spaces", 1, "   ", std::nullopt, empty, std::nullopt},
        {"new name at the limit", 50, "Fifty-one", std::nullopt, limit, std::nullopt},
        {"empty name at the limit is still an empty name", 50, " \t ", std::nullopt, empty, std::nullopt},
        {"existing name at the limit replaces", 50, "S50", "S50", "", 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->setNotice(std::nullopt);
        storeScenes(numbered(c.stored));
        const auto before = stored();
        const auto saved = model->saveScene(c.name);
        EXPECT_EQ(noticeText(), c.notice);
        if (!c.savedAs) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(stored(), before);
            continue;
        }
        ASSERT_TRUE(saved);
        ASSERT_TRUE(c.at);
        ASSERT_LT(*c.at, stored().size());
        const ConsoleScene& s = stored()[*c.at];
        EXPECT_EQ(s.name, *c.savedAs);
        EXPECT_EQ(s.id, saved->id);
        EXPECT_EQ(s.routes, settings().file().routes);
        EXPECT_EQ(s.savedAt, dispatch::now());
        EXPECT_EQ(model->scenes(), stored()) << "the mirror follows";
        EXPECT_TRUE(model->isCurrent(s));
        // An index inside the old list means that a scene was replaced and not appended.
        if (*c.at < before.size()) {
            EXPECT_EQ(s.id, before[*c.at].id) << "a replaced scene keeps its id";
        }
    }
}

TEST_F(Scenes, ThePromptOffersAFreeNameAndFollowsItsAnswers) {
    struct Default {
        std::vector<std::string> names;
        std::string offered;
    };
    // The offer is not the first free number: Scene 1 is free in the second row, yet Scene 6 is
    // offered. Three scenes would make Scene 4, but that and Scene 5 are taken. "scene 2" rules
    // out Scene 2 in spite of its case.
    const Default defaults[] = {
        {{}, "Scene 1"},
        {{"Scene 4", "Scene 5", "A"}, "Scene 6"},
        {{"scene 2"}, "Scene 3"},
    };
    for (const auto& d : defaults) {
        std::vector<ConsoleScene> list;
        for (const auto& n : d.names) list.push_back(scene(n));
        storeScenes(list);
        EXPECT_EQ(model->defaultSceneName(), d.offered);
    }

    storeScenes({scene("Work")});
    struct Case {
        const char* what;
        std::vector<AlertAnswer> answers;
        size_t alertsShown;
        std::vector<std::string> names;
        std::string notice;
    };
    // Button 0 saves or replaces and button 1 cancels; an alert with no answer left counts as
    // closed. A second alert comes up when the name matches a stored one apart from case, so
    // "WORK" needs two answers, and accepting stores the new spelling.
    const Case cases[] = {
        {"cancel", {pressed(1, "Gym")}, 1, {"Work"}, ""},
        {"closed without a button", {}, 1, {"Work"}, ""},
        {"save a new name", {pressed(0, "  Gym ")}, 1, {"Work", "Gym"}, ""},
        {"save spaces", {pressed(0, "   ")}, 1, {"Work"}, "Couldn't save the scene: give it a name."},
        {"replacement refused", {pressed(0, "WORK"), pressed(1)}, 2, {"Work"}, ""},
        {"replacement accepted", {pressed(0, "WORK"), pressed(0)}, 2, {"WORK"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeScenes({scene("Work")});
        model->setNotice(std::nullopt);
        alerts->asked.clear();
        alerts->answers.assign(c.answers.begin(), c.answers.end());
        model->promptSaveScene();
        ASSERT_EQ(alerts->asked.size(), c.alertsShown);
        EXPECT_EQ(storedNames(), c.names);
        EXPECT_EQ(noticeText(), c.notice);
    }

    storeScenes({scene("Work")});
    alerts->asked.clear();
    alerts->answers = {pressed(0, "work"), pressed(1)};
    model->promptSaveScene();
    const Alert& ask = alerts->asked.at(0);
    EXPECT_EQ(ask.message, "Save Scene");
    EXPECT_EQ(ask.informative, "Saves every app's outputs, levels, mute, balance and equalizers under this name.");
    EXPECT_EQ(ask.buttons, (std::vector<std::string>{"Save", "Cancel"}));
    ASSERT_TRUE(ask.field);
    EXPECT_EQ(ask.field->text, "Scene 2");
    EXPECT_EQ(ask.field->placeholder, "Work, Music, Call…");
    EXPECT_EQ(ask.field->width, 240);
    EXPECT_EQ(ask.field->height, 24);
    const Alert& replace = alerts->asked.at(1);
    EXPECT_EQ(replace.message, "Replace the scene “work”?");
    EXPECT_EQ(replace.informative, "It will hold the console as it is now. Its shortcut stays the same.");
    EXPECT_EQ(replace.buttons, (std::vector<std::string>{"Replace", "Cancel"}));
    EXPECT_FALSE(replace.field);
}

// A recall is one undo step of its own: the gesture open before it is sealed, a gesture after it starts a
// step of its own, and the Undo that follows them puts back the console as it was before the recall, as
// heard on the speakers, rather than an edit made before it.
TEST_F(Scenes, RecallMovesTheSoundIsOneStepAndSealsTheOpenGesture) {
    // "Work": both applications on the USB DAC.
    const ConsoleScene work = scene("Work", {route(kPlayer, kUSB, "USB DAC"), route(kRadio, kUSB, "USB DAC", "Radio")});
    storeScenes({work});
    settle();
    // Above 0.05 counts as heard and below 0.01 as silent. Both must hold before the recall, or
    // hearing the USB DAC later would not show that the recall moved the sound.
    ASSERT_GT(tone(kSpeakers, 0.1, kToneHz), 0.05f);
    ASSERT_LT(tone(kUSB, 0.1, kToneHz), 0.01f);
    EXPECT_FALSE(model->isCurrent(work));
    const auto before = settings().file().routes;

    // A fader gesture is open when the scene is recalled.
    model->setVolume(0.5, entry(kPlayer));
    ASSERT_EQ(model->historySteps().done.size(), 1u);
    // Differs from the routes kept above by the 0.5 fader, so the undo checks can tell the state
    // just before the recall from the one before the fader move.
    const auto beforeRecall = settings().file().routes;
    model->recallScene(work);
    EXPECT_EQ(settings().file().routes, work.routes);
    ASSERT_EQ(model->historySteps().done.size(), 2u) << "the recall is a step of its own";
    EXPECT_EQ(model->undoState().undoName, "Recall Scene “Work”");
    EXPECT_TRUE(model->isCurrent(work));
    ASSERT_FALSE(announcer->said.empty());
    EXPECT_EQ(announcer->said.back(), (std::pair<std::string, int>{"Scene Work recalled, 2 apps", 90}));
    settle(0.5);
    EXPECT_GT(tone(kUSB, 0.1, kToneHz), 0.05f) << "the player is heard on the USB DAC";
    EXPECT_LT(tone(kSpeakers, 0.1, kToneHz), 0.01f);

    // The same gesture right after the recall starts a step of its own.
    model->setVolume(0.25, entry(kPlayer));
    // Same application and same control as the fader move before the recall: were that gesture
    // still open, this would join it and the count would stay at 2.
    ASSERT_EQ(model->historySteps().done.size(), 3u);
    model->refresh();  // as the application's delegate asks after every change
    for (const auto& s : model->scenes()) EXPECT_FALSE(model->isCurrent(s)) << "after a route change";
    // Takes back the 0.25 fader move alone. The volume returns to the scene's 1, not to the 0.5
    // from before the recall, and the output stays the USB DAC.
    model->undo();
    EXPECT_EQ(settings().preference(kPlayer)->outputs().front().uid, kUSB) << "undo keeps the recalled output";
    EXPECT_FLOAT_EQ(settings().preference(kPlayer)->volume, 1.0f);
    EXPECT_TRUE(model->isCurrent(work)) << "the undo put the recalled console back";

    // The next Undo takes the recall back: the console as it was, heard where it played.
    model->undo();
    model->refresh();
    EXPECT_EQ(settings().file().routes, beforeRecall) << "undo after the recall undid the recall";
    EXPECT_FALSE(model->isCurrent(work));
    settle(0.5);
    EXPECT_GT(tone(kSpeakers, 0.1, kToneHz), 0.05f) << "the player is heard on the speakers again";
    EXPECT_LT(tone(kUSB, 0.1, kToneHz), 0.01f);
    // Redo leaves two steps done, the fader move and the recall, so the two undos after it remove
    // them in turn and reach the routes from the start of the test.
    model->redo();
    EXPECT_EQ(settings().file().routes, work.routes) << "and redo recalls it again";
    model->undo();
    model->undo();
    EXPECT_EQ(settings().file().routes, before) << "the fader move before the recall is the step before it";
}

TEST_F(Scenes, RecallAnnouncesTheCountAndDigitsSelectByPosition) {
    const ConsoleScene one = scene("Solo", {route(kPlayer, kUSB, "USB DAC")});
    const ConsoleScene none = scene("Quiet");
    storeScenes({one, none});
    struct Case {
        int digit;
        bool found;
        std::string said;
    };
    // Digits count from 1, so 1 and 2 name the two stored scenes; 0, -1, 3 and 10 name none and
    // must leave routes and announcer alone. The announced count follows the scene's own routes,
    // with "1 app" in the singular and "0 apps" for a scene that holds none.
    const Case cases[] = {{0, false, ""},  {10, false, ""}, {3, false, ""}, {-1, false, ""},
                          {1, true, "Scene Solo recalled, 1 app"}, {2, true, "Scene Quiet recalled, 0 apps"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digit);
        announcer->said.clear();
        const auto routes = settings().file().routes;
        EXPECT_EQ(model->recallScene(c.digit), c.found);
        if (!c.found) {
            EXPECT_EQ(settings().file().routes, routes);
            EXPECT_TRUE(announcer->said.empty());
            continue;
        }
        ASSERT_EQ(announcer->said.size(), 1u);
        EXPECT_EQ(announcer->said[0].first, c.said);
    }
}

TEST_F(Scenes, DeleteRenameMoveAndShortcutLabels) {
    storeScenes(numbered(10));
    // A copy from before the deletion: the label depends on where the scene sits now, so the same
    // copy has no shortcut in tenth place and gets Meta+Alt+9 in ninth.
    const auto tenth = stored()[9];
    EXPECT_EQ(model->shortcutLabel(stored()[0]), "Meta+Alt+1");
    EXPECT_EQ(model->shortcutLabel(stored()[8]), "Meta+Alt+9");
    EXPECT_EQ(model->shortcutLabel(tenth), std::nullopt);
    EXPECT_EQ(model->shortcutLabel(scene("Elsewhere")), std::nullopt);

    model->deleteScene(stored()[0]);
    EXPECT_EQ(storedNames().front(), "S2");
    EXPECT_EQ(model->shortcutLabel(tenth), "Meta+Alt+9") << "the tenth moves up into the ninth place";
    EXPECT_EQ(model->scenes(), stored());

    struct Rename {
        std::string to;
        bool ok;
        std::string name;
    };
    // The renames build on one another. "s3" clashes with S3 apart from case, but "GYM" is
    // accepted after "Gym" because a scene does not clash with itself. Id and save date stay, as a
    // rename does not save the console anew.
    const Rename renames[] = {{"", false, "S2"}, {"   ", false, "S2"}, {"s3", false, "S2"},
                              {"  Gym  ", true, "Gym"}, {"GYM", true, "GYM"}};
    for (const auto& r : renames) {
        SCOPED_TRACE(r.to);
        const auto before = stored()[0];
        EXPECT_EQ(model->renameScene(before, r.to), r.ok);
        EXPECT_EQ(stored()[0].name, r.name);
        EXPECT_EQ(stored()[0].id, before.id);
        EXPECT_EQ(stored()[0].savedAt, before.savedAt);
    }
    EXPECT_FALSE(model->renameScene(scene("Unknown"), "Fine"));

    storeScenes(numbered(3));
    struct Move {
        size_t at;
        long by;
        std::vector<std::string> order;
    };
    // Each move starts from the order the one before left. Moving past either end changes nothing;
    // index 1 by 1 swaps S2 with S3, and index 2 by -1 brings S2 back.
    const Move moves[] = {{0, -1, {"S1", "S2", "S3"}}, {2, 1, {"S1", "S2", "S3"}}, {1, 1, {"S1", "S3", "S2"}},
                          {2, -1, {"S1", "S2", "S3"}}};
    for (const auto& m : moves) {
        model->moveScene(stored()[m.at], m.by);
        EXPECT_EQ(storedNames(), m.order);
    }
    EXPECT_EQ(model->shortcutLabel(stored()[2]), "Meta+Alt+3");
}

TEST_F(Scenes, ExportWritesTheFileAndReports) {
    model->exportScenes();
    EXPECT_TRUE(dialogs->requests.empty()) << "no scenes, no panel";

    const auto path = (folder / "out.json").string();
    struct Case {
        size_t scenes;
        std::optional<std::string> chosen;
        std::string notice;
    };
    // No chosen path stands for a cancelled panel, which says nothing. The folder "missing" is not
    // created, so the last case fails on writing and reports the system's error text.
    const Case cases[] = {{1, path, "Exported 1 scene."},
                          {2, path, "Exported 2 scenes."},
                          {2, std::nullopt, ""},
                          {1, (folder / "missing" / "out.json").string(),
                           "Couldn't save the scenes file: No such file or directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // Removed so that a file read back below was written by this case and not an earlier one.
        std::filesystem::remove(path);
        model->setNotice(std::nullopt);
        storeScenes(numbered(c.scenes));
        dialogs->answer = c.chosen;
        model->exportScenes();
        EXPECT_EQ(noticeText(), c.notice);
        if (c.chosen == path) {
            std::ifstream in(path);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto decoded = SceneFile::decode(bytes);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->scenes, stored());
        }
    }
    const SaveRequest& request = dialogs->requests.back();
    EXPECT_EQ(request.title, "Export Scenes");
    EXPECT_EQ(request.fileName, "Quillotone Scenes.json");
    EXPECT_TRUE(request.json);
    EXPECT_EQ(request.directory, AppIdentity::desktopDirectory());
    EXPECT_EQ(stored().size(), 1u) << "a failed write leaves the list";
}

TEST_F(Scenes, ImportMergesAndReportsOrChangesNothing) {
    const std::string readFail = " as Quillotone scenes. Nothing was changed.";
    // 600 brackets in and 600 out: well-formed JSON, nested so deeply that it has to be refused as
    // unreadable.
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += "[";
    for (int i = 0; i < 600; ++i) deep += "]";
    // Five entries: WORK replaces Work by name apart from case, Gym has no date and is added, and
    // the blank name, the missing name and the 42 are the three skipped.
    const std::string mixed = R"({"format": "quillotone-scenes", "version": 1, "scenes": [
        {"name": "WORK", "routes": [], "savedAt": 100},
        {"name": "Gym", "routes": []},
        {"name": "   "},
        {"routes": []},
        42
    ]})";
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> bytes;  // none: no such file
        std::string notice;
        std::vector<std::string> names;
    };
    // An unreadable file and a readable one without usable scenes are told apart: the first says
    // nothing was changed, the second reports how many entries it skipped or that there were none.
    // A bare list is accepted as well as the object form with its "scenes" key.
    const Case cases[] = {
        {"not JSON", "notes.json", std::string("hello"), "Couldn't read notes.json" + readFail, {"Work"}},
        {"object without scenes", "obj.json", std::string(R"({"format": "quillotone-scenes"})"),
         "Couldn't read obj.json" + readFail, {"Work"}},
        {"too deep", "deep.json", deep, "Couldn't read deep.json" + readFail, {"Work"}},
        {"no such file", "gone.json", std::nullopt, "Couldn't read gone.json" + readFail, {"Work"}},
        {"empty list", "empty.json", std::string("[]"), "Imported nothing: the file has no scenes.", {"Work"}},
        {"all unreadable", "bad.json", std::string(R"([1, {"name": ""}])"),
         "Imported: skipped 2 scenes that could not be read or did not fit.", {"Work"}},
        {"mixed", "mixed.json", mixed,
         "Imported: added 1 scene, replaced 1 scene with the same name, skipped 3 scenes that could not be read or did not fit.",
         {"WORK", "Gym"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeScenes({scene("Work", {route(kPlayer, kUSB, "USB DAC")})});
        const Uuid workID = stored()[0].id;
        model->setNotice(std::nullopt);
        openDialogs->answer = c.bytes ? file(c.name, *c.bytes) : (folder / c.name).string();
        model->importScenes();
        EXPECT_EQ(noticeText(), c.notice);
        EXPECT_EQ(storedNames(), c.names);
        EXPECT_EQ(stored()[0].id, workID) << "a replaced scene keeps its id and place";
        EXPECT_EQ(model->scenes(), stored());
    }
    // The list is still as the last case, "mixed", left it. WORK arrived with no routes, so the
    // USB route stored before the import is gone.
    EXPECT_TRUE(stored()[0].routes.empty()) << "the file's routes";
    // The file counts seconds from another reference date, so 100 in the file is stored as 100
    // plus the offset.
    EXPECT_EQ(stored()[0].savedAt, 100 + kReferenceDateOffset);
    const OpenRequest& request = openDialogs->requests.back();
    EXPECT_EQ(request.title, "Import Scenes");
    EXPECT_TRUE(request.json);

    model->setNotice(std::nullopt);
    openDialogs->answer.reset();
    const auto before = stored();
    model->importScenes();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(noticeText(), "") << "a cancelled panel says nothing";
}

// Files handed to the user in place of a scenes file: each ends at once with the read notice and changes
// nothing; none blocks the interface, reads without bound or ends the program.
TEST_F(Scenes, ImportOfAHostileFileEndsAtOnceWithItsNotice) {
    const std::string readFail = " as Quillotone scenes. Nothing was changed.";
    struct Case {
        const char* what;
        std::function<std::string()> make;  // the chosen path
        std::string notice;
    };
    const Case cases[] = {
        {"named pipe", [&] {
             // Opening a pipe for reading normally waits until someone opens it for writing, and
             // here nobody does.
             EXPECT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
             return (folder / "pipe.json").string();
         }, "Couldn't read pipe.json" + readFail},
        {"link to /dev/zero", [&] {
             // /dev/zero never reaches an end, and its size does not tell so, so a read until end
             // of file would go on for good.
             fs::create_symlink("/dev/zero", folder / "zero.json");
             return (folder / "zero.json").string();
         }, "Couldn't read zero.json" + readFail},
        {"folder", [&] {
             fs::create_directories(folder / "Scenes.json");
             return (folder / "Scenes.json").string();
         }, "Couldn't read Scenes.json" + readFail},
        {"200 MB", [&] {
             // Starts with a bracket, so the first byte looks like JSON, and is then extended with
             // zero bytes to 200 * 2^20 = 209,715,200 bytes.
             const auto path = file("huge.json", "[");
             fs::resize_file(path, 200u << 20);
             return path;
         }, "Couldn't read huge.json" + readFail},
        {"binary", [&] {
             std::string bytes;
             // Repeatable noise: 7919 is odd, so the low byte passes through the 256 values before
             // it repeats, starting 0, 239, 222, and gives bytes that are not text.
             for (int i = 0; i < 4096; ++i) bytes += char((i * 7919) & 0xff);
             return file("noise.json", bytes);
         }, "Couldn't read noise.json" + readFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeScenes({scene("Work")});
        const auto before = stored();
        model->setNotice(std::nullopt);
        openDialogs->answer = c.make();
        // Set up after the file is made and before the import. The time limit below can be checked
        // once importScenes returns, so a call that never returns is left to the watchdog.
        Watchdog watchdog(c.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(model->importScenes());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "read without bound";
        EXPECT_EQ(noticeText(), c.notice);
        EXPECT_EQ(stored(), before);
    }
}

}  // namespace
}  // namespace quill::test
