#pragma once
// Band analysers of the IO cycle: the visuals analyser (33 third-octave bands, waveforms, side levels),
// the spectrum analyser and the band meter (the 25 equaliser bands before and after the chain).

#include "core/equalizer/biquad.h"
#include "core/route/dsp/cpu_features.h"
#include "core/route/dsp/visuals_snapshot.h"
#include "platform/audioserver/audio_server.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quill {

namespace Analyser {

inline constexpr int bandCount = 33;
inline constexpr int waveLength = 128;
inline constexpr double q = 4.318473046963146;
inline constexpr int maxBands = 64;

// 1000 * 10^(k / 10) for k = -17 ... 13, then 22 kHz and 24 kHz.
const std::vector<double>& centres();
const std::array<std::string_view, bandCount>& labels();
// Band-pass with 0 dB at its centre; all coefficients 0 when the rate is not above 0, the frequency is not
// inside (0, 0.45 x rate) or q is not above 0.
Biquad bandPass(double frequency, double q, double sampleRate);

}  // namespace Analyser

// A record of blocks: copies share them. Default-made, it is absent. The IO thread writes it while its
// gate is on; the main thread reads levels, rings and sides without locks.
struct AnalyserKernel {
    double* coefficients = nullptr;  // bands x (b0, b1, b2, a1, a2)
    double* state = nullptr;         // bands x (z1, z2)
    float* levels = nullptr;         // bands
    float* wave = nullptr;           // 128 mono samples
    float* sideWave = nullptr;       // 128 (left, right) pairs
    float* sides = nullptr;          // left and right levels
    int64_t* cursor = nullptr;       // next ring position, frames since the last ring write
    // Reset requests: [0] asked for by the main thread, [1] carried out by the IO thread. The reset runs on
    // the IO thread at the start of its next cycle, so it never races the processing.
    uint32_t* resets = nullptr;
    int active = 0;
    int bands = 1;
    int length = Analyser::waveLength;
    int decimation = 1;
    float attack = 0;
    float release = 0;
    double sampleRate = 48000;
    dsp::WidePath path = dsp::widestPath();  // registers the band filters run on

    AnalyserKernel() = default;
    // At most Analyser::maxBands centres are used.
    explicit AnalyserKernel(double sampleRate, const std::vector<double>& centres = Analyser::centres());

    bool exists() const { return coefficients != nullptr; }
    // Main thread: asks the IO thread to zero every level, band delay word, side level and both rings
    // (the ring cursor stays) before it next processes. Until then the reads give the reset values.
    void reset();
    std::vector<float> readLevels() const;
    std::vector<float> readWave() const;
    std::vector<float> readSideWave(bool right) const;
    std::vector<float> readSides() const;
    VisualsSnapshot readSnapshot() const;
    void deallocate();
};

namespace Analyser {
// Reads the first two channels of the list (it writes nothing to the buffers).
void process(const AnalyserKernel& kernel, const hal::AudioBufferList& output) noexcept;
}  // namespace Analyser

}  // namespace quill
