/*
 * Splits bass from the rest by filtering the first two channels in place. The constructor works
 * out one second-order section, and process runs it twice in cascade, with each channel in its own
 * lane of a two-lane vector. The delay words in the state block carry the filter from one call to
 * the next, so consecutive calls must receive consecutive audio.
 */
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
    // The cap keeps the corner well below half the rate; at a rate of 400 a 200 Hz corner becomes
    // 100 Hz.
    const auto c = sectionCoefficients(role, std::min(double(crossover.hz), rate / 4), rate);
    coefficients = dsp::allocateBlock<double>(5);
    // A constructor that throws gets no destructor call, so the first block must be freed here.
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
    // Dividing the sine by the square root of 2 makes a Butterworth section, 3 dB down at the
    // corner; two in cascade are 6 dB down.
    const double c = std::cos(w), alpha = std::sin(w) / std::numbers::sqrt2, d = 1 + alpha;
    double b0, b1;
    if (role == Crossover::Role::low) {
        // The low-pass has gain 1 at 0 Hz; the high-pass coefficients below sum to zero there and
        // give gain 1 at half the rate.
        b0 = (1 - c) / 2 / d;
        b1 = (1 - c) / d;
    } else {
        b0 = (1 + c) / 2 / d;
        b1 = -(1 + c) / d;
    }
    // The order is b0, b1, b2, a1, a2, already divided by a0; b2 equals b0.
    return {b0, b1, b0, -2 * c / d, (1 - alpha) / d};
}

void CrossoverKernel::process(const CrossoverKernel& kernel, hal::AudioBufferList& output) noexcept {
    if (!kernel.exists()) return;
    const dsp::ChannelPair pair = dsp::dataPair(output);
    if (!pair.first || pair.frames < 1) return;
    using dsp::Lanes2;
    const double* c = kernel.coefficients;
    const auto section = dsp::sectionOf(Biquad{c[0], c[1], c[2], c[3], c[4]}, Lanes2{});
    // Lane 0 is the first channel, lane 1 the second; without a second channel its lane carries silence.
    const bool second = bool(pair.second);
    // Clearing lane 1 lets a second channel that appears in a later cycle start from rest, not
    // from an old tail.
    if (!second) std::fill(kernel.state + 4, kernel.state + 8, 0.0);
    const dsp::Channel a = pair.first, b = pair.second;
    if (dsp::interleavedPair(a, b)) {
        // An interleaved pair: each frame is two adjacent samples, in and out in one move.
        dsp::runCascade(
            section, section, kernel.state, pair.frames, 1e-30,
            [&](uint32_t f) { return dsp::finitePairAt(a.data + 2 * size_t(f)); },
            [&](uint32_t f, Lanes2 y) { dsp::storePairAt(a.data + 2 * size_t(f), y); });
        return;
    }
    dsp::runCascade(
        section, section, kernel.state, pair.frames, 1e-30,
        [&](uint32_t f) {
            // A NaN or infinity would stay in the recursive state and spoil later samples, so it
            // enters as 0.
            const float x0 = a[f], x1 = second ? b[f] : 0.0f;
            return Lanes2{std::isfinite(x0) ? x0 : 0.0f, std::isfinite(x1) ? x1 : 0.0f};
        },
        [&](uint32_t f, Lanes2 y) {
            a[f] = float(y[0]);
            if (second) b[f] = float(y[1]);
        });
}

void CrossoverKernel::deallocate() {
    dsp::freeBlock(coefficients);
    dsp::freeBlock(state);
}

}  // namespace quill
