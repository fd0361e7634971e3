#pragma once
// What the Now Playing window shows: the loudest of the applications playing now (the earlier one on a
// tie, the first when all are silent), its level, whether it animates, and the caption under the skin.

#include "app/model/app_entry.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill {

struct PlayerInputs {
    static constexpr std::string_view nothingPlaying = "Nothing is playing";
    static constexpr std::string_view nowPlayingPrefix = "Now playing: ";
    static constexpr std::string_view noTape = "No tape";

    std::optional<AppEntry> shown;
    double level = 0;
    bool playing = false;  // something is shown and routing is not paused
    std::string caption{nothingPlaying};

    // The cassette's label: the shown application's name, or "No tape".
    std::string title() const { return shown ? shown->identity.name : std::string(noTape); }

    // `level` is the meter store's reading of an entry (0 without one).
    static PlayerInputs choose(const std::vector<AppEntry>& playing, const std::function<float(const AppEntry&)>& level,
                               bool paused);

    bool operator==(const PlayerInputs&) const = default;
};

}  // namespace quill
