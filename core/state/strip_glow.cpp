/*
 * Picks a strip's glow: none unless routed; muting or silence removes the playing part but keeps
 * the equaliser's.
 */
#include "core/state/strip_glow.h"

namespace quill::StripGlows {

StripGlow state(bool playing, bool routed, bool muted, bool usingEQ) {
    if (!routed) return StripGlow::none;
    bool audible = playing && !muted;
    if (audible) return usingEQ ? StripGlow::both : StripGlow::playing;
    return usingEQ ? StripGlow::equalizer : StripGlow::none;
}

}  // namespace quill::StripGlows
