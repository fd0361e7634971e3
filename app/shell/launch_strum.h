#pragma once
// The launch strum: an E major chord of six plucked strings, low to high, synthesised by the
// Karplus-Strong method into a stereo 16-bit WAV in memory, and played once on the default output.

#include <cstdint>
#include <vector>

namespace quill {

namespace desktop { class PreferenceStore; }

namespace LaunchSound {

inline constexpr int sampleRate = 44100;
inline constexpr int frames = 123479;
inline constexpr float volume = 0.8f;

// The WAV file's bytes (493,960); the same bytes on every call.
std::vector<uint8_t> strumWAV();
// Synthesises off the main thread, then plays on the default output. Returns at once.
void play();
// play() when the stored setting allows it.
void playIfEnabled(const desktop::PreferenceStore& store);

}  // namespace LaunchSound

}  // namespace quill
