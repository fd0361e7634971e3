#pragma once
// What happens to an application's own sound while the router taps it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quill {

enum class MuteMode { whenTapped, always, never };

inline constexpr std::array<MuteMode, 3> kAllMuteModes = {MuteMode::whenTapped, MuteMode::always, MuteMode::never};

// Stored words "whenTapped", "always", "never"; only these exact words decode.
std::string_view toWord(MuteMode mode);
template <typename E> std::optional<E> fromWord(std::string_view word);
template <> std::optional<MuteMode> fromWord<MuteMode>(std::string_view word);

// "Mute while routing (safe)", "Always mute source", "Play in both places".
std::string_view description(MuteMode mode);
// The tap's mute behaviour: muted when tapped 2, muted 1, unmuted 0.
uint32_t caValue(MuteMode mode);

}  // namespace quill
