#pragma once
// The glow of a strip's scribble strip (name plate): pulsing while the application plays and carrying
// the equaliser colour while an equaliser is in use.

namespace quill {

enum class StripGlow { none, playing, equalizer, both };

namespace StripGlows {
StripGlow state(bool playing, bool routed, bool muted, bool usingEQ);
inline bool pulses(StripGlow g) { return g == StripGlow::playing || g == StripGlow::both; }
inline bool showsEqualizer(StripGlow g) { return g == StripGlow::equalizer || g == StripGlow::both; }
}  // namespace StripGlows

}  // namespace quill
