/*
 * Picks the loudest of the playing entries for the player to show, with its level, playing state
 * and caption.
 */
#include "app/visuals/player_inputs.h"

namespace quill {

PlayerInputs PlayerInputs::choose(const std::vector<AppEntry>& playing,
                                  const std::function<float(const AppEntry&)>& level, bool paused) {
    PlayerInputs out;
    const AppEntry* best = nullptr;
    // Below a silent 0, so a silent entry can still be chosen.
    float bestLevel = -1;
    for (const AppEntry& entry : playing) {
        const float l = level(entry);
        // Strictly louder only, so a tie keeps the earlier entry.
        if (l > bestLevel) {
            best = &entry;
            bestLevel = l;
        }
    }
    // With no entry chosen the defaults go back, whatever paused says.
    if (best == nullptr) return out;
    out.shown = *best;
    out.level = static_cast<double>(level(*best));
    out.playing = !paused;
    out.caption = std::string(nowPlayingPrefix) + best->identity.name;
    return out;
}

}  // namespace quill
