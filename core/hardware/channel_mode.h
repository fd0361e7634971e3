#pragma once
// What one speaker receives of an application's stereo signal.

#include "platform/audioserver/audio_server.h"

#include <array>
#include <optional>
#include <string_view>

namespace quill {

enum class ChannelMode { stereo, left, right, mono };

inline constexpr std::array<ChannelMode, 4> kAllChannelModes = {ChannelMode::stereo, ChannelMode::left,
                                                                 ChannelMode::right, ChannelMode::mono};

// Stored words ("stereo", "left", "right", "mono"); only these exact lower-case words decode.
std::string_view toWord(ChannelMode mode);
template <typename E> std::optional<E> fromWord(std::string_view word);
template <> std::optional<ChannelMode> fromWord<ChannelMode>(std::string_view word);

// "Stereo", "Left", "Right", "Mono".
std::string_view title(ChannelMode mode);
inline bool changesSound(ChannelMode mode) { return mode != ChannelMode::stereo; }

// Rewrites the first two channels of the list in place (IO thread: no allocation, no locks). Channels
// beyond the second are never touched; a list without two channels with data is left alone.
void apply(ChannelMode mode, hal::AudioBufferList& list) noexcept;

}  // namespace quill
