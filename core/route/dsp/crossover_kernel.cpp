#include "core/route/dsp/crossover_kernel.h"

#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"
#include "core/route/dsp/section.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quill {

CrossoverKernel::CrossoverKernel(const Crossover& crossover, double sampleRate) : role(crossover.role) {
    const double rate = sampleRate > 0 ? sampleRate : 48000;
    const auto c = sectionCoefficients(role, std::min(double(crossover.hz), rate / 4), rate);
    coefficients = dsp::allocateBlock<double>(5);
    try {
        state = dsp::allocateBlock<double>(8);
    } catch (...) {
        dsp::freeBlock(coefficients);
        throw;
    }
    std::copy(c.begin(), c.end(), coefficients);
}

std::array<double, 5> CrossoverKernel::sectionCoefficients(Crossover::Role role, double hz, double sampleRate) {
    const double w = 2 * std::numbers::pi * hz / sampleRate;
    const double c = std::cos(w), alpha = std::sin(w) / std::numbers::sqrt2, d = 1 + alpha;
    double b0, b1;
    if (role == Crossover::Role::low) {
        b0 = (1 - c) / 2 / d;
        b1 = (1 - c) / d;
    } else {
        b0 = (1 + c) / 2 / d;
        b1 = -(1 + c) / d;
    }
    return {b0, b1, b0, -2 * c / d, (1 - alpha) / d};
}

void CrossoverKernel::process(const CrossoverKernel& kernel, hal::AudioBufferList& output) noexcept {
    if (!kernel.exists()) return;
    const dsp::ChannelPair pair = dsp::dataPair(output);
    if (!pair.first || pair.frames < 1) return;
    using dsp::Lanes2;
    const double* c = kernel.coefficients;
    const auto section = dsp::sectionOf(Biquad{c[0], c[1], c[2], c[3], c[4]}, Lanes2{});
    double* s = kernel.state;
    // Lane 0 is the first channel, lane 1 the second; without a second channel its lane carries silence.
    const bool second = bool(pair.second);
    Lanes2 z[4] = {{s[0], s[4]}, {s[1], s[5]}, {s[2], s[6]}, {s[3], s[7]}};
    if (!second) z[0][1] = z[1][1] = z[2][1] = z[3][1] = 0;
    const dsp::Channel a = pair.first, b = pair.second;
    auto input = [&](uint32_t f) {
        float x0 = a[f], x1 = second ? b[f] : 0.0f;
        return Lanes2{std::isfinite(x0) ? x0 : 0.0f, std::isfinite(x1) ? x1 : 0.0f};
    };
    auto put = [&](uint32_t f, Lanes2 y) {
        a[f] = float(y[0]);
        if (second) b[f] = float(y[1]);
    };
    // The second section runs one frame behind the first, so that the two recursions overlap.
    Lanes2 between = dsp::runSection(section, input(0), z[0], z[1]);
    for (uint32_t f = 1; f < pair.frames; ++f) {
        const Lanes2 y = dsp::runSection(section, between, z[2], z[3]);
        between = dsp::runSection(section, input(f), z[0], z[1]);
        put(f - 1, y);
    }
    put(pair.frames - 1, dsp::runSection(section, between, z[2], z[3]));
    for (int lane = 0; lane < 2; ++lane)
        for (int k = 0; k < 2; ++k) {
            double z1 = z[2 * k][lane], z2 = z[2 * k + 1][lane];
            dsp::flushState(z1, z2, 1e-30);
            s[4 * lane + 2 * k] = z1;
            s[4 * lane + 2 * k + 1] = z2;
        }
}

void CrossoverKernel::deallocate() {
    dsp::freeBlock(coefficients);
    dsp::freeBlock(state);
}

}  // namespace quill
