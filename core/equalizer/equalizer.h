#pragma once
// The equaliser's band table, presets, value grid and filter design, shared by the real-time kernel,
// the editor's response curve and the preset headroom rule.

#include "core/equalizer/biquad.h"
#include "core/equalizer/equalizer_setting.h"

#include <array>
#include <string_view>
#include <vector>

namespace quill::Equalizer {

inline constexpr int bandCount = 25;
inline constexpr float rangeDB = 12;
inline constexpr float stepDB = 0.5f;
inline constexpr float gridDB = 0.05f;
inline constexpr double bassFrequency = 100;
// One-third-octave bandwidth: sqrt(2^(1/3)) / (2^(1/3) - 1).
inline constexpr double q = 4.318473046963146;
inline constexpr float slewDBPerSecond = 48;
inline constexpr float minimumSlewStepDB = 0.25f;
inline constexpr int cellSize = 28;
inline constexpr int bassSlot = 27;
inline constexpr int filterCount = 26;

// Band centres in Hz: 1000 * 10^((i - 13) / 10).
const std::array<double, bandCount>& centres();
// "50", "63", ... "12.5k".
const std::array<std::string_view, bandCount>& labels();
// 200 log-spaced frequencies from 20 Hz to 20 kHz.
const std::vector<double>& headroomGrid();
// Flat, Voice, Dance, Game, Bass, Treble, Rock, Pop, Classical, Loudness, Movie.
const std::vector<EqualizerPreset>& presets();

// Into -12...12 dB and onto the 0.05 dB grid; non-finite values become 0.
float snap(float dB);

// Peaking section; the identity when the rate is not above 0, the frequency is at or above 0.45 x rate,
// or |gain| is below 0.01 dB.
Biquad coefficients(double frequency, double gainDB, double q, double sampleRate);
// Low shelf with slope 1; the same bypass rule.
Biquad lowShelf(double frequency, double gainDB, double sampleRate);
double magnitudeDB(const Biquad& section, double frequency, double sampleRate);
// The whole equaliser's gain in dB at each frequency (zeros when disabled).
std::vector<double> responseDB(const EqualizerSetting& setting, const std::vector<double>& frequencies,
                               double sampleRate);

// Gain slewing of the real-time kernel: max(frames / rate x 48, 0.25) dB per cycle.
float slewStepDB(double frames, double sampleRate);
float slewed(float current, float target, float step);

}  // namespace quill::Equalizer
