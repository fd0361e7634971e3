/*
 * Synthesises two short sounds and packs them as WAV bytes in memory. The sample functions produce
 * mono doubles, and wav puts the header in front and writes each value to both channels. Both
 * sounds draw on probeAt, so the chime carries the probe tone from its first sample to its last.
 */
#include "core/rules/test_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace quill::TestTone {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// Shifting writes the low byte first whatever the host's byte order, as WAV requires.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
}

// The array of 5 is four characters plus the terminator, which isn't copied. A tag of another
// length fails to compile.
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

double probeAt(std::size_t n) {
    return std::sin(static_cast<double>(n) * twoPi * probeFrequency / sampleRate) * probeAmplitude;
}

// Both sizes in the header are unsigned 32-bit fields.
constexpr std::uint64_t maxFrames = (0xffffffffULL - 36) / 4;

}  // namespace

std::vector<double> probeSamples() {
    const auto count = static_cast<std::size_t>(probeSeconds * sampleRate);
    std::vector<double> samples(count);
    for (std::size_t n = 0; n < count; ++n) samples[n] = probeAt(n);
    return samples;
}

std::vector<double> chimeSamples() {
    const auto count = static_cast<std::size_t>(chimeSeconds * sampleRate);
    std::vector<double> samples(count);
    for (std::size_t n = 0; n < count; ++n) samples[n] = probeAt(n);

    const auto noteLength = static_cast<std::size_t>(chimeNote * sampleRate);
    const auto fadeLength = static_cast<std::size_t>(fadeSeconds * sampleRate);
    for (std::size_t k = 0; k < std::size(chimeNotes); ++k) {
        const double frequency = chimeNotes[k];
        // The notes start at 0.5 s and 0.95 s, back to back, and are added on top of the probe
        // tone already in the buffer.
        const auto start = static_cast<std::size_t>((chimeLeadIn + static_cast<double>(k) * chimeNote) * sampleRate);
        for (std::size_t j = 0; j < noteLength && start + j < count; ++j) {
            // Falls from 1 to about 0.11 over the note.
            const double decay = std::exp(-2.2 * static_cast<double>(j) / static_cast<double>(noteLength));
            // Distance to the nearer end of the note. Within 441 samples (10 ms) of either end the
            // level ramps linearly to zero, which avoids an audible click where a note starts or
            // stops.
            const std::size_t edge = std::min(j, noteLength - 1 - j);
            const double envelope = edge < fadeLength
                ? static_cast<double>(edge) / static_cast<double>(fadeLength) * chimePeak
                : chimePeak;
            samples[start + j] += std::sin(static_cast<double>(j) * twoPi * frequency / sampleRate) * decay * envelope;
        }
    }
    return samples;
}

std::vector<std::uint8_t> wavHeader(std::uint32_t frames) {
    // Checked before the multiplication below, which would otherwise wrap in 32 bits.
    if (frames > maxFrames) throw std::length_error("WAV data too long for its header");
    constexpr std::uint16_t channels = 2;
    constexpr std::uint16_t bitsPerSample = 16;
    constexpr std::uint16_t blockAlign = channels * bitsPerSample / 8;
    const std::uint32_t dataSize = frames * blockAlign;
    std::vector<std::uint8_t> out;
    out.reserve(44);
    putTag(out, "RIFF");
    // This size excludes the first 8 of the 44 header bytes. Ten frames give 40 bytes of data and
    // 76 here.
    put32(out, 36 + dataSize);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);  // integer PCM
    put16(out, channels);
    put32(out, sampleRate);
    put32(out, sampleRate * blockAlign);
    put16(out, blockAlign);
    put16(out, bitsPerSample);
    putTag(out, "data");
    put32(out, dataSize);
    return out;
}

std::vector<std::uint8_t> wav(const std::vector<double>& samples) {
    // wavHeader's own check isn't enough: the cast to 32 bits would already have turned a count of
    // 2^32 + 1 into 1.
    if (samples.size() > maxFrames) throw std::length_error("WAV data too long for its header");
    std::vector<std::uint8_t> out;
    out.reserve(44 + 4 * samples.size());
    const auto header = wavHeader(static_cast<std::uint32_t>(samples.size()));
    out.insert(out.end(), header.begin(), header.end());
    for (double x : samples) {
        // NaN would make the conversion undefined; it is silence.
        const double clean = std::isnan(x) ? 0.0 : std::clamp(x, -1.0, 1.0);
        // Scaling by 32767 keeps +1 within 16 bits; -1 becomes -32767. The unsigned cast in the
        // writes keeps the two's-complement bits.
        const auto value = static_cast<std::int16_t>(std::round(clean * 32767.0));
        put16(out, static_cast<std::uint16_t>(value));
        put16(out, static_cast<std::uint16_t>(value));
    }
    return out;
}

std::vector<std::uint8_t> probeWAV() { return wav(probeSamples()); }
std::vector<std::uint8_t> chimeWAV() { return wav(chimeSamples()); }

}  // namespace quill::TestTone
