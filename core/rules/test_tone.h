#pragma once
// The setup check's two test sounds, built in memory as WAV data (integer PCM, 16-bit little-endian,
// 2 channels, 44,100 Hz, 44-byte header): a near-silent 1 kHz probe tone, and a two-note chime that
// carries the probe tone under it. Built anew on every call; nothing is written to a file.

#include <cstdint>
#include <iterator>
#include <vector>

namespace quill::TestTone {

inline constexpr int sampleRate = 44100;
inline constexpr double probeSeconds = 1.2;
inline constexpr double probeFrequency = 1000;
inline constexpr double probeAmplitude = 0.0005;  // about 66 dB below full scale
inline constexpr double chimeLeadIn = 0.5;
inline constexpr double chimeNote = 0.45;
inline constexpr double chimeTail = 0.3;
inline constexpr double chimeNotes[] = {880, 1318.51};  // Hz, in playing order
inline constexpr double chimePeak = 0.2;
inline constexpr double fadeSeconds = 0.01;
inline constexpr double chimeSeconds = chimeLeadIn + std::size(chimeNotes) * chimeNote + chimeTail;  // 1.7

std::vector<double> probeSamples();
std::vector<double> chimeSamples();

// Mono samples in -1...1 written to both channels; out-of-range samples are clamped.
std::vector<std::uint8_t> wav(const std::vector<double>& samples);
std::vector<std::uint8_t> wavHeader(std::uint32_t frames);

std::vector<std::uint8_t> probeWAV();
std::vector<std::uint8_t> chimeWAV();

}  // namespace quill::TestTone
