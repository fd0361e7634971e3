#pragma once
// The Now Playing window's skins. The word is both what is stored under "playerStyle" and the title
// the pickers show; only the exact words name a style.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

namespace desktop { class PreferenceStore; }

enum class PlayerStyle { gramophone, cassette, cd, laserDisc };

namespace PlayerStyles {
inline constexpr std::array<PlayerStyle, 4> allCases{PlayerStyle::gramophone, PlayerStyle::cassette, PlayerStyle::cd,
                                                     PlayerStyle::laserDisc};
inline constexpr std::string_view defaultsKey = "playerStyle";
inline constexpr std::string_view defaultWord = "Gramophone";

// The stored word, or the default when the key is absent or holds no string.
std::string stored(const desktop::PreferenceStore& store);
// The style the stored word names; the gramophone for any other word. Nothing is written back.
PlayerStyle shown(std::string_view stored);
}  // namespace PlayerStyles

std::string_view toWord(PlayerStyle style);  // "Gramophone", "Cassette", "CD", "Laser Disc"
std::optional<PlayerStyle> playerStyleFromWord(std::string_view word);  // exact words only

}  // namespace quill
