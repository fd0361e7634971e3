#pragma once
// The real-time Linkwitz-Riley filter of an output with a crossover: two identical Butterworth sections
// in cascade on the first two channels (24 dB per octave, -6 dB at the corner).

#include "core/route/dsp/crossover.h"
#include "platform/audioserver/audio_server.h"

#include <array>

namespace quill {

// A record of blocks: copies share them. Default-made, it is absent.
struct CrossoverKernel {
    double* coefficients = nullptr;  // b0, b1, b2, a1, a2
    double* state = nullptr;         // (z1, z2) of section 1 and 2 of the first channel, then the second
    Crossover::Role role = Crossover::Role::low;

    CrossoverKernel() = default;
    // Rate 48,000 when not above 0; the design frequency is at most a quarter of the rate.
    CrossoverKernel(const Crossover& crossover, double sampleRate);

    bool exists() const { return coefficients != nullptr; }
    static std::array<double, 5> sectionCoefficients(Crossover::Role role, double hz, double sampleRate);
    static void process(const CrossoverKernel& kernel, hal::AudioBufferList& output) noexcept;
    void deallocate();
};

}  // namespace quill
