/*
 * Checks the list of saved scenes and its file form. The SceneBook functions take a list and
 * return a new one or a refusal, so the tests compare lists before and after saving, renaming,
 * moving, deleting and importing. Scenes are matched by name without regard to case, while their
 * ids stay stable. The later tests cover the JSON of one scene and the file that holds many, where
 * damaged entries are skipped and counted but a file of the wrong shape is refused whole.
 */
#include "core/state/scene_book.h"
#include "core/state/scene_file.h"

#include "tests/core/state/printers.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

using json::Json;

AppRoutePreference app(const std::string& id, const std::string& name = "") {
    return AppRoutePreference(id, name.empty() ? id : name, "dev", "Speakers", 1.0f);
}

// Each scene gets a random id, so comparing whole lists also proves that the ids were kept; names
// below compares just names and order.
std::vector<ConsoleScene> named(const std::vector<std::string>& names) {
    std::vector<ConsoleScene> out;
    for (const auto& n : names) out.push_back(ConsoleScene{Uuid::random(), n, {}, std::nullopt});
    return out;
}

std::vector<std::string> names(const std::vector<ConsoleScene>& scenes) {
    std::vector<std::string> out;
    for (const auto& s : scenes) out.push_back(s.name);
    return out;
}

const Exclusions kExclusions = Exclusions::standard();

TEST(SceneBook, CleanNameTable) {
    // The name is trimmed again after the cut to 24 characters: 23 letters and a space come out as
    // 23 letters.
    struct Case { std::string in; std::optional<std::string> out; };
    Case cases[] = {
        {"  Live  ", "Live"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"abcdefghijklmnopqrstuvw   tail", "abcdefghijklmnopqrstuvw"},  // the 24th character is a space
        {" \n\t\u00A0 ", std::nullopt},
        {"", std::nullopt},
        // 24 user-perceived characters, however many bytes or code points they take.
        {"👩‍👩‍👧🇫🇷é" + std::string(21, 'x') + "cut", "👩‍👩‍👧🇫🇷é" + std::string(21, 'x')},
        {"Cafe\xCC\x81" + std::string(20, 'y') + "z", "Cafe\xCC\x81" + std::string(20, 'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(SceneBook::cleanName(c.in), c.out) << c.in;
}

TEST(SceneBook, SanitizedRoutesDropsEmptyProtectedRepeatedAndExtraRoutes) {
    std::vector<AppRoutePreference> routes{app("com.a"), app(""), app("com.apple.audio.x"), app("COM.A"), app("com.b")};
    // The empty id and the protected com.apple.audio.x are dropped, and COM.A repeats com.a in
    // another case, which leaves com.a and com.b.
    auto kept = SceneBook::sanitizedRoutes(routes, kExclusions.adding("com.b"));
    ASSERT_EQ(kept.size(), 2u);  // user-hidden applications stay
    EXPECT_EQ(kept[1].bundleID, "com.b");
    std::vector<AppRoutePreference> many;
    for (int i = 0; i < 101; ++i) many.push_back(app("com.app" + std::to_string(i)));
    EXPECT_EQ(SceneBook::sanitizedRoutes(many, kExclusions).size(), 100u);
}

TEST(SceneBook, SavingReplacesByNameAndRefusesTheFiftyFirst) {
    auto scenes = named({"Live", "Other"});
    // "live" matches "Live", so the scene keeps its place and id but takes the new spelling,
    // routes and time.
    auto saved = SceneBook::saving("live", {app("com.a")}, scenes, kExclusions, 5000);
    ASSERT_TRUE(saved);
    EXPECT_EQ(names(saved->scenes), (std::vector<std::string>{"live", "Other"}));
    EXPECT_EQ(saved->saved.id, scenes[0].id);
    EXPECT_EQ(saved->saved.savedAt, 5000.0);
    EXPECT_EQ(saved->scenes[0], saved->saved);
    EXPECT_FALSE(SceneBook::saving("  ", {}, scenes, kExclusions, 0));

    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back("S" + std::to_string(i));
    auto full = named(fifty);
    // A full book refuses a new name, but s7 replaces S7 and adds nothing, so it still succeeds.
    EXPECT_FALSE(SceneBook::saving("New", {}, full, kExclusions, 0));
    EXPECT_TRUE(SceneBook::saving("s7", {}, full, kExclusions, 0));
    auto added = SceneBook::saving("Third", {}, scenes, kExclusions, 1);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->scenes.back(), added->saved);
}

TEST(SceneBook, RenameMoveDeleteAndDigits) {
    auto scenes = named({"A", "B", "C"});
    EXPECT_FALSE(SceneBook::renaming(scenes[0].id, "b", scenes));
    EXPECT_FALSE(SceneBook::renaming(scenes[0].id, "   ", scenes));
    EXPECT_FALSE(SceneBook::renaming(Uuid::random(), "Z", scenes));
    // A scene does not clash with itself, so changing just the case of its own name is allowed.
    EXPECT_EQ(names(*SceneBook::renaming(scenes[0].id, "a", scenes)), (std::vector<std::string>{"a", "B", "C"}));

    // A move past either end leaves the list as it was.
    EXPECT_EQ(SceneBook::moving(scenes[0].id, -1, scenes), scenes);
    EXPECT_EQ(SceneBook::moving(scenes[2].id, 1, scenes), scenes);
    // Moving swaps the two scenes: A and C change places and B stays, where a shift would give B,
    // C, A.
    EXPECT_EQ(names(SceneBook::moving(scenes[0].id, 2, scenes)), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(SceneBook::moving(Uuid::random(), 1, scenes), scenes);

    EXPECT_EQ(names(SceneBook::deleting(scenes[1].id, scenes)), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(SceneBook::deleting(Uuid::random(), scenes), scenes);

    // shortcutDigit takes an index from 0, and scene takes a digit from 1, so index 8 has digit 9
    // and later scenes have none.
    EXPECT_EQ(SceneBook::shortcutDigit(8), 9);
    EXPECT_EQ(SceneBook::shortcutDigit(9), std::nullopt);
    EXPECT_EQ(SceneBook::shortcutDigit(-1), std::nullopt);
    auto two = named({"one", "two"});
    EXPECT_FALSE(SceneBook::scene(0, two));
    EXPECT_FALSE(SceneBook::scene(10, two));
    EXPECT_FALSE(SceneBook::scene(3, two));
    EXPECT_EQ(SceneBook::scene(2, two)->name, "two");
}

TEST(SceneBook, MergingAndItsSentence) {
    auto imported = named({"One", "Two", "Three"});
    auto merged = SceneBook::merging(imported, 1, {}, kExclusions);
    // The counts are added, replaced and skipped. The entry that the caller could not read, passed
    // in as 1, goes into skipped.
    EXPECT_EQ(merged.result, (SceneBook::ImportResult{3, 0, 1}));
    EXPECT_EQ(merged.result.sentence(), "Imported: added 3 scenes, skipped 1 scene that could not be read or did not fit.");
    EXPECT_NE(merged.scenes[0].id, imported[0].id);  // imported ids are never used

    auto again = named({"one", "dup", "DUP", " "});
    again[0].savedAt = 77;
    auto second = SceneBook::merging(again, 0, merged.scenes, kExclusions);
    // "one" replaces One, "dup" is added, "DUP" replaces the dup added a moment before, and the
    // blank name is skipped: 1 added, 2 replaced, 1 skipped.
    EXPECT_EQ(second.result, (SceneBook::ImportResult{1, 2, 1}));
    // A replaced scene keeps the id it had in the book, while its name and time come from the
    // import.
    EXPECT_EQ(second.scenes[0].id, merged.scenes[0].id);
    EXPECT_EQ(second.scenes[0].name, "one");
    EXPECT_EQ(second.scenes[0].savedAt, 77.0);
    EXPECT_EQ(second.scenes.back().name, "DUP");

    struct Case { SceneBook::ImportResult r; const char* text; };
    // Counts of zero are left out of the sentence, and a count of one takes the singular.
    Case cases[] = {
        {{0, 0, 0}, "Imported nothing: the file has no scenes."},
        {{1, 0, 0}, "Imported: added 1 scene."},
        {{0, 2, 0}, "Imported: replaced 2 scenes with the same name."},
        {{2, 1, 3}, "Imported: added 2 scenes, replaced 1 scene with the same name, skipped 3 scenes that could not be "
                    "read or did not fit."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.sentence(), c.text);

    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back("S" + std::to_string(i));
    auto full = SceneBook::merging(named({"new", "s3"}), 0, named(fifty), kExclusions);
    // With 50 scenes present "new" does not fit and is skipped, but s3 can still replace S3.
    EXPECT_EQ(full.result, (SceneBook::ImportResult{0, 1, 1}));
}

TEST(ConsoleScene, SummaryAndJsonForm) {
    ConsoleScene scene{Uuid::random(), "Live", {app("com.a", "Music"), app("com.b", "Video")}, std::nullopt};
    EXPECT_EQ(scene.summary(), "Music, Video");
    EXPECT_EQ(ConsoleScene{}.summary(), "No apps routed");

    Json j = scene.toJson();
    // A missing time is left out of the JSON, not written as null.
    EXPECT_FALSE(j.contains("savedAt"));
    EXPECT_EQ(j["id"], scene.id.string());
    EXPECT_EQ(ConsoleScene::fromJson(j), scene);
    scene.savedAt = 978307200.0 + 100;  // 100 s after the reference date
    EXPECT_EQ(scene.toJson()["savedAt"], 100.0);
}

TEST(ConsoleScene, LenientReadingTable) {
    auto withoutID = ConsoleScene::fromJson(*json::parse(R"({"name": "A"})"));
    auto again = ConsoleScene::fromJson(*json::parse(R"({"name": "A"})"));
    ASSERT_TRUE(withoutID && again);
    // A scene without an id gets a fresh one on each reading, so the same text read twice gives
    // two different scenes.
    EXPECT_NE(withoutID->id, again->id);
    EXPECT_FALSE(ConsoleScene::fromJson(*json::parse(R"({"id": "x"})")));
    EXPECT_FALSE(ConsoleScene::fromJson(*json::parse(R"({"name": 4})")));
    EXPECT_FALSE(ConsoleScene::fromJson(*json::parse(R"({"name": " \n "})")));
    EXPECT_FALSE(ConsoleScene::fromJson(Json::array()));
    // One bad field costs only itself: the unreadable time is dropped, route b is dropped for want
    // of a deviceUID, and the rest is kept. The id is read in lower case and written in upper
    // case.
    auto mixed = ConsoleScene::fromJson(*json::parse(
        R"({"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "name": "  Mixed  ", "savedAt": "soon",
            "routes": [{"bundleID": "a", "deviceUID": "1"}, {"bundleID": "b"}, {"bundleID": "c", "deviceUID": "3"}]})"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->id.string(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(mixed->name, "Mixed");
    EXPECT_FALSE(mixed->savedAt);
    ASSERT_EQ(mixed->routes.size(), 2u);
    EXPECT_EQ(mixed->routes[1].bundleID, "c");
    auto noRoutes = ConsoleScene::fromJson(*json::parse(R"({"name": "N", "routes": {}})"));
    ASSERT_TRUE(noRoutes);
    EXPECT_TRUE(noRoutes->routes.empty());
}

TEST(SceneFile, WritesSortedDocumentAndReadsDocumentsOrBareArrays) {
    auto scenes = named({"One", "Two"});
    auto bytes = SceneFile::encode(scenes);
    ASSERT_TRUE(bytes);
    // Offset 4 is the first key after the brace, the line break and two spaces of indent.
    EXPECT_EQ(bytes->find("\"format\""), 4u);
    EXPECT_LT(bytes->find("\"format\""), bytes->find("\"scenes\""));
    EXPECT_LT(bytes->find("\"scenes\""), bytes->find("\"version\": 1"));
    EXPECT_EQ(bytes->find("savedAt"), std::string::npos);
    auto decoded = SceneFile::decode(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->scenes, scenes);
    EXPECT_EQ(decoded->unreadable, 0);

    // The pair holds the readable scenes and the unreadable count; no pair means that the file is
    // refused.
    struct Case { const char* text; std::optional<std::pair<size_t, int>> result; };
    // The value of format is not checked, and a bare array works too. What counts is a list of
    // scenes: if it is missing, null or an object, nothing is decoded.
    Case cases[] = {
        {R"([{"name": "A"}, {"name": ""}, 3])", std::pair<size_t, int>{1, 2}},
        {R"({"format": "other", "scenes": [{"name": "A"}]})", std::pair<size_t, int>{1, 0}},
        {R"({"scenes": []})", std::pair<size_t, int>{0, 0}},
        {R"([])", std::pair<size_t, int>{0, 0}},
        {R"({"format": "quillotone-scenes"})", std::nullopt},
        {R"({"scenes": null})", std::nullopt},
        {R"({"scenes": {"name": "A"}})", std::nullopt},
        {"not json", std::nullopt},
        {"7", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = SceneFile::decode(c.text);
        // This has to stop the test on a mismatch, because the checks below read c.result whenever
        // d has a value.
        ASSERT_EQ(d.has_value(), c.result.has_value()) << c.text;
        if (d) {
            EXPECT_EQ(d->scenes.size(), c.result->first) << c.text;
            EXPECT_EQ(d->unreadable, c.result->second) << c.text;
        }
    }

    auto broken = scenes;
    broken[0].routes.push_back(app("com.a"));
    broken[0].routes[0].balance = NAN;
    // One NaN balance makes the whole encoding fail with an empty result, so no partial file is
    // produced.
    EXPECT_FALSE(SceneFile::encode(broken));
}

}  // namespace
}  // namespace quill
