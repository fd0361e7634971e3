/*
 * Ties each mute mode to its stored word, a readable phrase and the number given to the tap;
 * decoding compares against toWord, so both directions share one table.
 */
#include "core/route/mute_mode.h"

namespace quill {

std::string_view toWord(MuteMode mode) {
    switch (mode) {
        case MuteMode::whenTapped: return "whenTapped";
        case MuteMode::always: return "always";
        case MuteMode::never: return "never";
    }
    return "whenTapped";
}

template <> std::optional<MuteMode> fromWord<MuteMode>(std::string_view word) {
    for (MuteMode mode : kAllMuteModes) {
        if (toWord(mode) == word) return mode;
    }
    return std::nullopt;
}

std::string_view description(MuteMode mode) {
    switch (mode) {
        case MuteMode::whenTapped: return "Mute while routing (safe)";
        case MuteMode::always: return "Always mute source";
        case MuteMode::never: return "Play in both places";
    }
    return "Mute while routing (safe)";
}

// Depends on the enumerators' order: whenTapped is 0 and gives 2, always gives 1, never gives 0.
uint32_t caValue(MuteMode mode) { return 2u - static_cast<uint32_t>(mode); }

}  // namespace quill
