/*
 * Classifies applications by identifier or store category and maps each category to an equaliser
 * preset worth suggesting. classify() yields the category, the text table supplies its words and
 * preset name, and suggestedPreset() looks that name up among the built-in presets.
 * PresetSuggestion::shouldOffer() then decides from the category and the output's current setting
 * whether to show the suggestion.
 */
#include "core/hardware/app_category.h"

#include "core/equalizer/equalizer.h"
#include "core/hardware/text_case.h"

#include <string>
#include <utility>
#include <vector>

namespace quill {

namespace {

struct CategoryText {
    std::string_view word, title, preset, reason;
};

// The enum value is the table index, so the rows must stay in the declaration order of
// AppCategory: music, podcast, video, game, call.
const CategoryText& text(AppCategory c) {
    static const CategoryText table[] = {
        {"music", "music", "Loudness", "fuller bass and treble when listening quietly"},
        {"podcast", "podcasts and spoken word", "Voice", "clearer speech, less rumble"},
        {"video", "films and video", "Movie", "clearer dialogue with a little weight underneath"},
        {"game", "games", "Game", "footsteps and effects stand out"},
        {"call", "calls", "Voice", "clearer voices, less rumble"},
    };
    return table[static_cast<int>(c)];
}

// Browsers and studios carry every kind of sound: they get no suggestion.
const std::vector<std::string_view> neverClassified = {
    "com.google.chrome", "org.mozilla.firefox", "com.apple.safari", "com.microsoft.edgemac",
    "com.brave.browser", "company.thebrowser.browser", "com.operasoftware.opera", "com.vivaldi.vivaldi",
    "com.apple.garageband10", "com.apple.logic10", "com.ableton.live"};

// Entries must be in lower case, because classify() lowercases the identifier before comparing.
const std::vector<std::pair<AppCategory, std::vector<std::string_view>>> known = {
    {AppCategory::music,
     {"com.spotify.client", "com.apple.music", "com.tidal.desktop", "com.amazon.music", "com.deezer.deezer-desktop",
      "com.plexapp.plexamp", "com.pandora.desktop", "com.soundcloud.desktop"}},
    {AppCategory::podcast, {"com.apple.podcasts", "com.audible.iphone", "com.apple.voicememos", "com.apple.books"}},
    {AppCategory::video,
     {"org.videolan.vlc", "com.apple.tv", "com.apple.quicktimeplayerx", "com.colliderli.iina", "tv.plex.desktop",
      "com.plexapp.plexmediaplayer", "com.netflix.netflix", "com.disney.disneyplus", "com.amazon.aiv.aivapp",
      "com.firecore.infuse", "io.mpv"}},
    {AppCategory::game, {"com.valvesoftware.steam"}},
    {AppCategory::call,
     {"us.zoom.xos", "com.microsoft.teams2", "com.microsoft.teams", "com.hnc.discord", "com.apple.facetime",
      "com.tinyspeck.slackmacgap", "net.whatsapp.whatsapp", "com.apple.ichat", "com.skype.skype",
      "com.cisco.webexmeetingsapp"}},
};

// The entry itself or any identifier that extends it by a further dot-separated part.
bool matches(const std::string& id, const std::vector<std::string_view>& entries) {
    for (std::string_view entry : entries) {
        if (id == entry) return true;
        // The dot test keeps names that merely share a prefix apart: "com.spotify.client.helper"
        // matches "com.spotify.client", but "com.microsoft.teams2" does not match
        // "com.microsoft.teams" and so has its own entry. The size test keeps the index inside the
        // string.
        if (id.size() > entry.size() && id.starts_with(entry) && id[entry.size()] == '.') return true;
    }
    return false;
}

}  // namespace

std::string_view toWord(AppCategory category) { return text(category).word; }

// Reverses toWord() by searching the same table; the comparison is exact and case-sensitive.
template <> std::optional<AppCategory> fromWord<AppCategory>(std::string_view word) {
    for (AppCategory c : allAppCategories)
        if (text(c).word == word) return c;
    return std::nullopt;
}

std::string_view title(AppCategory category) { return text(category).title; }
std::string_view suggestedPresetName(AppCategory category) { return text(category).preset; }
std::string_view reason(AppCategory category) { return text(category).reason; }

// The link to the preset is by name alone. If a preset is renamed without changing the table
// above, this returns nothing and shouldOffer() turns false for that category.
std::optional<EqualizerPreset> suggestedPreset(AppCategory category) {
    for (const auto& preset : Equalizer::presets())
        if (preset.name == suggestedPresetName(category)) return preset;
    return std::nullopt;
}

std::optional<AppCategory> classify(std::string_view bundleID, std::optional<std::string_view> appStoreCategory) {
    const std::string id = TextCase::lowercased(bundleID);
    // This check comes before the store category, so a browser stays unclassified whatever
    // category it declares.
    if (matches(id, neverClassified)) return std::nullopt;
    for (const auto& [category, ids] : known)
        if (matches(id, ids)) return category;
    // An absent category becomes an empty string, which fits none of the suffixes below.
    const std::string store = TextCase::lowercased(appStoreCategory.value_or(""));
    // The hyphen form catches genre categories such as "action-games", the dot form the general
    // games category.
    if (store.ends_with("-games") || store.ends_with(".games")) return AppCategory::game;
    if (store.ends_with(".music")) return AppCategory::music;
    if (store.ends_with(".video") || store.ends_with(".entertainment")) return AppCategory::video;
    return std::nullopt;
}

namespace PresetSuggestion {

bool shouldOffer(std::optional<AppCategory> category, const EqualizerSetting& heard, bool dismissed) {
    // The empty test must stand first, because the next operand dereferences the category.
    if (!category || !suggestedPreset(*category) || dismissed) return false;
    // isFlat() ignores the name, so this separate test is what respects a chosen preset whose
    // gains all happen to be 0. A flat setting without a name still qualifies.
    if (heard.presetName && *heard.presetName != "Flat") return false;
    return heard.isFlat();
}

}  // namespace PresetSuggestion

}  // namespace quill
