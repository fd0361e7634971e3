/*
 * Checks how an app is sorted into a category and how that category leads to a suggested preset.
 * Classification looks at the bundle identifier first and falls back on the store category; the
 * category then names a preset, and the offer is made only if the current equalizer setting looks
 * untouched. The tests are tables of inputs and expected answers with no shared state.
 */
#include "core/hardware/app_category.h"
#include "core/equalizer/equalizer_setting.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// A missing storeCategory means that the app declares none, and a missing expected value means
// that the app stays unclassified.
struct ClassifyCase {
    const char* bundleID;
    std::optional<std::string_view> storeCategory;
    std::optional<AppCategory> expected;
};

TEST(AppCategory, ClassifiesByIdentifierThenStoreCategory) {
    // An identifier entry matches itself or itself followed by a dot, regardless of case, so
    // clientx does not match client. The Zoom row shows a known identifier beating the store
    // category, and the Chrome rows show that being barred from classification beats it too. The
    // store category decides only when neither applies.
    const ClassifyCase cases[] = {
        {"com.spotify.client.web", std::nullopt, AppCategory::music},  // entry plus a dotted part
        {"com.spotify.clientx", std::nullopt, std::nullopt},
        {"COM.APPLE.MUSIC", std::nullopt, AppCategory::music},
        {"com.google.chrome", "public.app-category.video", std::nullopt},  // never classified wins
        {"com.google.chrome.helper", "public.app-category.games", std::nullopt},
        {"com.example.thing", "public.app-category.action-games", AppCategory::game},
        {"com.example.thing", "public.app-category.games", AppCategory::game},
        {"com.example.thing", "public.app-category.music", AppCategory::music},
        {"com.example.thing", "PUBLIC.APP-CATEGORY.ENTERTAINMENT", AppCategory::video},
        {"com.example.thing", "public.app-category.video", AppCategory::video},
        {"com.example.thing", "public.app-category.productivity", std::nullopt},
        {"com.example.thing", std::nullopt, std::nullopt},
        {"com.valvesoftware.steam", std::nullopt, AppCategory::game},
        {"us.zoom.xos", "public.app-category.music", AppCategory::call},
        {"io.mpv", std::nullopt, AppCategory::video},
        {"com.apple.books", std::nullopt, AppCategory::podcast},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.bundleID, c.storeCategory), c.expected) << c.bundleID;
}

TEST(AppCategory, WordsAndSuggestions) {
    // Each category must survive the trip to its word and back, which keeps the two mappings in
    // step when a category is added to the list.
    for (AppCategory c : allAppCategories) EXPECT_EQ(fromWord<AppCategory>(toWord(c)), c);
    // Unlike bundle identifiers, words are matched with their exact case.
    EXPECT_EQ(fromWord<AppCategory>("Music"), std::nullopt);
    // Podcasts and calls share a preset but must give the user different reasons for it.
    EXPECT_EQ(suggestedPresetName(AppCategory::podcast), suggestedPresetName(AppCategory::call));
    EXPECT_NE(reason(AppCategory::podcast), reason(AppCategory::call));
    EXPECT_EQ(title(AppCategory::video), "films and video");
    EXPECT_EQ(suggestedPresetName(AppCategory::music), "Loudness");
}

TEST(PresetSuggestion, OfferedOnlyOnAFlatUnnamedOrFlatNamedOutput) {
    EXPECT_EQ(suggestedPreset(AppCategory::video)->name, "Movie");
    EXPECT_EQ(suggestedPreset(AppCategory::game)->gainsDB.size(), 25u);

    EqualizerSetting unnamed = EqualizerSetting::flat();
    // With the name gone and the curve still flat, this stands for an output on which no preset
    // was chosen.
    unnamed.presetName.reset();
    EqualizerSetting rockFlat = EqualizerSetting::flat();
    // The curve is flat here, so only the name can make the offer fail.
    rockFlat.presetName = "Rock";
    EqualizerSetting bumped = EqualizerSetting::flat();
    // The name stays that of the flat setting, so only the changed gain can make the offer fail.
    bumped.gainsDB[3] = 0.5f;
    EqualizerSetting disabledFlat = EqualizerSetting::flat();
    disabledFlat.enabled = false;

    struct Case {
        std::optional<AppCategory> category;
        EqualizerSetting heard;
        bool dismissed, offered;
    };
    // The first three rows are offered, including the disabled one: the switch does not count.
    // Each later row breaks one condition, in order: no category, already dismissed, another
    // preset's name, a curve that is not flat.
    const Case cases[] = {
        {AppCategory::music, EqualizerSetting::flat(), false, true},
        {AppCategory::music, unnamed, false, true},
        {AppCategory::music, disabledFlat, false, true},
        {std::nullopt, EqualizerSetting::flat(), false, false},
        {AppCategory::music, EqualizerSetting::flat(), true, false},
        {AppCategory::call, rockFlat, false, false},
        {AppCategory::call, bumped, false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetSuggestion::shouldOffer(c.category, c.heard, c.dismissed), c.offered);
}

}  // namespace
}  // namespace quill
