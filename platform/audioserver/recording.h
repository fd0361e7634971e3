#pragma once
// What an output device played, as a test reads it back from the simulated server, with the few
// measurements tests need: level, peak, the level of one frequency, and where a sound starts.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::hal {

struct Recording {
    double sampleRate = 0;
    uint32_t channels = 0;
    uint64_t firstHostTime = 0;  // host time of the first frame
    std::vector<float> samples;  // interleaved frames

    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    float sample(size_t frame, uint32_t channel) const { return samples[frame * channels + channel]; }
    // Root mean square and peak magnitude of one channel (0 for an empty recording or a missing channel).
    float rms(uint32_t channel) const;
    float peak(uint32_t channel) const;
    // Amplitude of the sine component at `hz` in one channel (a full-scale sine gives 1).
    float toneLevel(uint32_t channel, double hz) const;
    // First frame whose magnitude in the channel reaches `threshold`; frames() when none does.
    size_t firstFrameAbove(uint32_t channel, float threshold) const;
    // The frames [from, from + count) as a recording of their own.
    Recording slice(size_t from, size_t count) const;
};

}  // namespace quill::hal
