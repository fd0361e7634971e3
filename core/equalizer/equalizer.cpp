/*
 * Supplies the equaliser's fixed tables and turns a setting's decibel gains into second-order
 * filter sections and a frequency response. responseDB ties the parts together: it normalises the
 * setting, designs a peaking section per band plus a bass shelf, drops identity sections and adds
 * up the decibels of the rest. The tables are function-local statics, built on first use and then
 * shared by reference. slewStepDB and slewed are separate arithmetic that moves a gain towards its
 * target in bounded steps.
 */
#include "core/equalizer/equalizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quill::Equalizer {

// Ten steps multiply the frequency by 10, counted from 1 kHz at index 13. Index 0 is therefore
// about 50.1 Hz and index 24 about 12589 Hz, so labels() shows rounded values, not these exact
// ones.
const std::array<double, bandCount>& centres() {
    static const std::array<double, bandCount> values = [] {
        std::array<double, bandCount> c{};
        for (int i = 0; i < bandCount; ++i) c[size_t(i)] = 1000.0 * std::pow(10.0, double(i - 13) / 10.0);
        return c;
    }();
    return values;
}

const std::array<std::string_view, bandCount>& labels() {
    static const std::array<std::string_view, bandCount> values = {
        "50",  "63",  "80",  "100", "125",  "160",   "200", "250",   "315", "400", "500", "630",  "800",
        "1k",  "1.25k", "1.6k", "2k", "2.5k", "3.15k", "4k", "5k", "6.3k", "8k", "10k", "12.5k"};
    return values;
}

const std::vector<double>& headroomGrid() {
    static const std::vector<double> values = [] {
        std::vector<double> grid(200);
        // Dividing by 199 rather than 200 places the last of the 200 points at 20 kHz.
        for (int j = 0; j < 200; ++j) grid[size_t(j)] = 20.0 * std::pow(1000.0, double(j) / 199.0);
        return grid;
    }();
    return values;
}

const std::vector<EqualizerPreset>& presets() {
    // Columns: Flat, Voice, Dance, Game, Bass, Treble, Rock, Pop, Classical, Loudness, Movie.
    static const std::vector<EqualizerPreset> values = [] {
        const char* names[] = {"Flat", "Voice", "Dance", "Game", "Bass", "Treble",
                               "Rock", "Pop",   "Classical", "Loudness", "Movie"};
        // Rows follow the band order of centres() and columns follow names; the loops below
        // transpose them into one gain list per preset. A new preset needs a name, a value in each
        // row and both counts of 11 raised.
        const float rows[bandCount][11] = {
            {0, -6, 6, 3, 6, 0, 4.5f, -1, 3, 6, 2},           // 50
            {0, -6, 6, 3, 6, 0, 4.5f, -1, 3, 5.5f, 2},        // 63
            {0, -5, 5.5f, 2.5f, 6, 0, 4, 0, 2.5f, 5, 2},      // 80
            {0, -4, 5, 2, 5.5f, 0, 3.5f, 1, 2, 4, 1.5f},      // 100
            {0, -3, 4, 1, 5, 0, 3, 2, 1.5f, 3, 1},            // 125
            {0, -2, 3, 0, 4, 0, 2, 3, 1, 2, 0.5f},            // 160
            {0, -1, 1.5f, -1, 3, 0, 1, 3.5f, 0.5f, 1, 0},     // 200
            {0, 0, 0, -1.5f, 2, 0, 0, 3.5f, 0, 0.5f, -0.5f},  // 250
            {0, 0, -1, -2, 1, 0, -0.5f, 3, 0, 0, -1},         // 315
            {0, 0, -1.5f, -2, 0.5f, 0, -1, 2.5f, 0, 0, -1},   // 400
            {0, 0, -1.5f, -1.5f, 0, 0, -1.5f, 2, 0, 0, -0.5f},// 500
            {0, 0.5f, -1, -1, 0, 0, -1.5f, 1.5f, 0, 0, 0},    // 630
            {0, 1, -0.5f, 0, 0, 0, -1, 1, 0, 0, 0.5f},        // 800
            {0, 2, 0, 0.5f, 0, 0, -0.5f, 0.5f, 0, 0, 1.5f},   // 1k
            {0, 3, 0.5f, 1, 0, 0.5f, 0, 0, 0, 0, 2.5f},       // 1.25k
            {0, 3.5f, 1, 2, 0, 1, 1, 0, 0, 0, 3},             // 1.6k
            {0, 4, 1.5f, 3, 0, 2, 2, -0.5f, 0, 0, 3.5f},      // 2k
            {0, 4, 2, 3.5f, 0, 3, 3, -0.5f, 0, 0, 3.5f},      // 2.5k
            {0, 3.5f, 2.5f, 4, 0, 4, 3.5f, 0, 0.5f, 0, 3},    // 3.15k
            {0, 3, 3, 4, 0, 4.5f, 4, 0.5f, 1, 0, 2},          // 4k
            {0, 2, 3.5f, 3.5f, 0, 5, 4, 1, 1.5f, 0.5f, 1},    // 5k
            {0, 1, 4, 3, 0, 5.5f, 4, 1.5f, 2, 1, 0.5f},       // 6.3k
            {0, 0, 4, 2, 0, 6, 3.5f, 2, 2.5f, 2, 0.5f},       // 8k
            {0, -1, 4, 1.5f, 0, 6, 3, 2, 3, 3, 0.5f},         // 10k
            {0, -2, 3.5f, 1, 0, 6, 3, 2, 3, 3.5f, 0},         // 12.5k
        };
        std::vector<EqualizerPreset> list;
        for (int p = 0; p < 11; ++p) {
            EqualizerPreset preset{names[p], std::vector<float>(bandCount)};
            for (int band = 0; band < bandCount; ++band) preset.gainsDB[size_t(band)] = rows[band][p];
            list.push_back(std::move(preset));
        }
        return list;
    }();
    return values;
}

float snap(float dB) {
    // This test has to come first: +infinity would otherwise pass the range test below and become
    // 12 instead of 0.
    if (!std::isfinite(dB)) return 0;
    if (dB >= rangeDB) return rangeDB;
    float v = std::max(dB, -rangeDB);
    // For example, 3.52 / 0.05 is about 70.4, which rounds to 70 and gives 3.5. The product can be
    // slightly off the nearest float, so the rounding to thousandths below makes equal grid points
    // compare equal with ==.
    v = std::round(v / gridDB) * gridDB;
    // Adding 0 turns a rounded -0 into 0, so a stored value never reads "-0".
    return std::round(v * 1000.0f) / 1000.0f + 0.0f;
}

namespace {

// The comparisons are negated so that a NaN argument also counts as bypassed. At a rate of 22050
// Hz the limit is 9922.5 Hz, which drops the 10k and 12.5k bands.
bool bypassed(double frequency, double gainDB, double sampleRate) {
    return !(sampleRate > 0) || !(frequency < 0.45 * sampleRate) || !(std::fabs(gainDB) >= 0.01);
}

}  // namespace

Biquad coefficients(double frequency, double gainDB, double q, double sampleRate) {
    if (bypassed(frequency, gainDB, sampleRate)) return Biquad::identity();
    // A is the square root of the linear gain. The numerator uses alpha * A and the denominator
    // alpha / A, so the gain at the centre is A * A: for 12 dB, A is about 1.995 and the centre
    // gain about 3.98. q must be above 0, because alpha divides by it.
    const double A = std::pow(10.0, gainDB / 40.0);
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    // The a0 term before normalising; dividing the others by it gives the a0 = 1 form that Biquad
    // and magnitudeDB assume.
    const double d = 1.0 + alpha / A;
    Biquad s;
    s.b0 = (1.0 + alpha * A) / d;
    s.b1 = -2.0 * std::cos(w) / d;
    s.b2 = (1.0 - alpha * A) / d;
    s.a1 = s.b1;
    s.a2 = (1.0 - alpha / A) / d;
    return s;
}

Biquad lowShelf(double frequency, double gainDB, double sampleRate) {
    if (bypassed(frequency, gainDB, sampleRate)) return Biquad::identity();
    const double A = std::pow(10.0, gainDB / 40.0);
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double c = std::cos(w);
    // The factor sqrt(2.0) belongs to slope 1. The finished shelf has a gain of A * A at 0 Hz and
    // of 1 at half the sample rate.
    const double beta = 2.0 * std::sqrt(A) * (std::sin(w) / 2.0) * std::sqrt(2.0);
    const double d = (A + 1) + (A - 1) * c + beta;
    Biquad s;
    s.b0 = A * ((A + 1) - (A - 1) * c + beta) / d;
    s.b1 = 2 * A * ((A - 1) - (A + 1) * c) / d;
    s.b2 = A * ((A + 1) - (A - 1) * c - beta) / d;
    s.a1 = -2 * ((A - 1) + (A + 1) * c) / d;
    s.a2 = ((A + 1) + (A - 1) * c - beta) / d;
    return s;
}

double magnitudeDB(const Biquad& s, double frequency, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double c1 = std::cos(w), c2 = std::cos(2 * w), s1 = std::sin(w), s2 = std::sin(2 * w);
    // Real and imaginary parts on the unit circle. The sign of the sine terms does not matter,
    // since they are squared below.
    const double nr = s.b0 + s.b1 * c1 + s.b2 * c2, ni = s.b1 * s1 + s.b2 * s2;
    const double dr = 1 + s.a1 * c1 + s.a2 * c2, di = s.a1 * s1 + s.a2 * s2;
    const double n = nr * nr + ni * ni, d = dr * dr + di * di;
    // A zero or NaN power would give an infinite or NaN logarithm, which would spoil the sum in
    // responseDB.
    if (!(n > 0) || !(d > 0)) return 0;
    return 10.0 * std::log10(n / d);
}

std::vector<double> responseDB(const EqualizerSetting& setting, const std::vector<double>& frequencies,
                               double sampleRate) {
    // Normalising guarantees bandCount gains, which the indexing in the loop below relies on.
    const EqualizerSetting s = setting.normalized();
    std::vector<double> result(frequencies.size(), 0.0);
    if (!s.enabled) return result;
    std::vector<Biquad> sections;
    for (int i = 0; i < bandCount; ++i) {
        const Biquad b = coefficients(centres()[size_t(i)], s.gainsDB[size_t(i)], q, sampleRate);
        if (!b.isIdentity()) sections.push_back(b);
    }
    const Biquad shelf = lowShelf(bassFrequency, s.bassDB, sampleRate);
    if (!shelf.isIdentity()) sections.push_back(shelf);
    for (size_t k = 0; k < frequencies.size(); ++k) {
        double total = s.preampDB;
        // The sections act in series, so their gains multiply and their decibels add.
        for (const Biquad& b : sections) total += magnitudeDB(b, frequencies[k], sampleRate);
        result[k] = total;
    }
    return result;
}

float slewStepDB(double frames, double sampleRate) {
    if (!(frames > 0) || !(sampleRate > 0)) return minimumSlewStepDB;
    // 512 frames at 48000 Hz give 0.512 dB; 128 frames would give 0.128 dB and are raised to 0.25.
    return std::max(float(frames) / float(sampleRate) * slewDBPerSecond, minimumSlewStepDB);
}

float slewed(float current, float target, float step) {
    // Landing exactly on the target avoids overshooting and swinging around it: with a step of
    // 0.512, a move from 0 to 1 goes to 0.512 and then to 1. A non-finite current value jumps
    // straight to the target.
    if (!std::isfinite(current) || std::fabs(target - current) <= step) return target;
    return target > current ? current + step : current - step;
}

}  // namespace quill::Equalizer
