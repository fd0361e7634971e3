#pragma once
// What kind of application this is (music, podcasts, video, games, calls), for the equaliser preset
// the editor suggests.

#include "core/equalizer/equalizer_setting.h"

#include <array>
#include <optional>
#include <string_view>

namespace quill {

enum class AppCategory { music, podcast, video, game, call };

inline constexpr std::array<AppCategory, 5> allAppCategories = {
    AppCategory::music, AppCategory::podcast, AppCategory::video, AppCategory::game, AppCategory::call};

template <typename E> std::optional<E> fromWord(std::string_view word);

std::string_view toWord(AppCategory category);
template <> std::optional<AppCategory> fromWord<AppCategory>(std::string_view word);

std::string_view title(AppCategory category);
std::string_view suggestedPresetName(AppCategory category);
std::string_view reason(AppCategory category);

// The built-in equaliser preset of that name; absent if there is none.
std::optional<EqualizerPreset> suggestedPreset(AppCategory category);

// By bundle identifier first (browsers and studios never), then by the declared store category.
std::optional<AppCategory> classify(std::string_view bundleID, std::optional<std::string_view> appStoreCategory);

namespace PresetSuggestion {

// Only for a categorised application that did not dismiss it, while its output is still flat and
// carries no preset other than "Flat".
bool shouldOffer(std::optional<AppCategory> category, const EqualizerSetting& heard, bool dismissed);

}  // namespace PresetSuggestion

}  // namespace quill
