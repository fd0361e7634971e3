/*
 * Maps player styles to the words they are stored and shown as, and back, and reads the saved word
 * from the preference store.
 */
#include "app/visuals/player_style.h"

#include "platform/desktop/preference_store.h"

namespace quill {

std::string_view toWord(PlayerStyle style) {
    switch (style) {
        case PlayerStyle::gramophone: return "Gramophone";
        case PlayerStyle::cassette: return "Cassette";
        case PlayerStyle::cd: return "CD";
        case PlayerStyle::laserDisc: return "Laser Disc";
    }
    return "Gramophone";
}

std::optional<PlayerStyle> playerStyleFromWord(std::string_view word) {
    // Comparing through toWord keeps both directions in step; a style missing from allCases would
    // not be recognised.
    for (PlayerStyle style : PlayerStyles::allCases)
        if (toWord(style) == word) return style;
    return std::nullopt;
}

std::string PlayerStyles::stored(const desktop::PreferenceStore& store) {
    return store.string(defaultsKey).value_or(std::string(defaultWord));
}

PlayerStyle PlayerStyles::shown(std::string_view stored) {
    return playerStyleFromWord(stored).value_or(PlayerStyle::gramophone);
}

}  // namespace quill
