#pragma once
// The sound sources of simulated processes. A source is a pure function of time: rendering the same
// moment twice gives the same samples, whichever device or tap asks.

#include "platform/audioserver/world_description.h"

#include <memory>
#include <optional>
#include <vector>

namespace quill::hal {

struct WavData {
    double sampleRate = 0;
    uint32_t channels = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    double seconds() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0; }
};

// RIFF/WAVE with PCM 8/16/24/32-bit integers or 32-bit floats; nothing when the data cannot be read.
std::optional<WavData> decodeWAV(const uint8_t* bytes, size_t size);

// White noise as a pure function of a sample index: a value in -1...1.
float noiseSample(uint64_t n, uint32_t salt) noexcept;

class SourceRenderer {
public:
    SourceRenderer() = default;
    // Reads a WAV file or data now; a WAV that cannot be read renders silence (check hasAudio()).
    explicit SourceRenderer(const SourceSpec& spec);
    const SourceSpec& spec() const { return spec_; }
    bool hasAudio() const;
    // Seconds the source lasts from its start (WAV one-shots), or nothing when it does not end.
    std::optional<double> length() const;
    // Adds `frames` stereo frames, the first at `startSeconds`, spaced 1/rate apart, scaled by `gain`.
    void render(double startSeconds, double rate, uint32_t frames, float gain, float* stereo) const noexcept;

private:
    SourceSpec spec_;
    std::shared_ptr<const WavData> wav_;
};

}  // namespace quill::hal
