/*
 * Measures how loud the tapped input is and turns that into a gradually moving correction gain.
 * Each measuring cycle filters the frames through a shelf and a high-pass and sums their squares
 * into blocks; a full block's energy enters a ring, the gates average the ring, and the gain takes
 * one step towards the target. The running values live in one array of doubles, so a block can
 * span several cycles. The input is only read: the caller receives a linear factor. Gain and
 * loudness are written with shared stores because another thread displays them.
 */
#include "core/route/dsp/loudness.h"

#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"
#include "core/route/dsp/section.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quill {

namespace {

// Slots of the kernel's block.
enum : int {
    kDelayWords = 0,  // shelf L, high-pass L, shelf R, high-pass R: (z1, z2) each
    kBlockSum = 8, kBlockFrames = 9, kWindowPosition = 10, kValidBlocks = 11,
    kGain = 12, kLoudness = 13, kRunning = 14,
    // Five coefficients each, in the order b0, b1, b2, a1, a2. They sit above word 15 so that a
    // restart can clear the running values without losing them.
    kShelf = 16, kHighPass = 21,
};

}  // namespace

namespace Loudness {

float clampTarget(float lufs) {
    // Tested before the clamp, because std::clamp would let a NaN through.
    if (!std::isfinite(lufs)) return defaultTarget;
    return std::clamp(lufs, minTarget, maxTarget);
}

std::array<double, 5> shelfCoefficients(double fs) {
    const double K = std::tan(std::numbers::pi * 1681.974450955533 / fs);
    const double Vh = 1.5848647011308556, Vb = 1.2587209302325617, Q = 0.7071752369554196;
    // Dividing by d makes the leading denominator coefficient 1, as the sections expect. The gain
    // is then 1 at 0 Hz and Vh, about +4 dB, at half the sample rate.
    const double d = K * K + K / Q + 1;
    return {(K * K + Vb * K / Q + Vh) / d, 2 * (K * K - Vh) / d, (K * K - Vb * K / Q + Vh) / d, 2 * (K * K - 1) / d,
            (K * K - K / Q + 1) / d};
}

std::array<double, 5> highPassCoefficients(double fs) {
    const double K = std::tan(std::numbers::pi * 38.13547087602444 / fs);
    const double Q = 0.5003270373238773;
    const double d = K * K + K / Q + 1;
    // The numerator sums to zero, so a constant offset adds no energy. It is not divided by d,
    // which leaves a gain of d at the top of the band, about 1.005 at 48 kHz.
    return {1, -2, 1, 2 * (K * K - 1) / d, (K * K - K / Q + 1) / d};
}

std::optional<double> gatedLoudness(std::span<const double> energies) {
    double sum = 0;
    int passing = 0;
    for (double e : energies)
        if (e > absoluteGateEnergy) {
            sum += e;
            ++passing;
        }
    if (passing == 0) return std::nullopt;
    // A tenth of the mean energy is the gate 10 dB below it. Energies 0.01, 0.01 and 0.0001 have a
    // mean of 0.0067, so the last one drops out and the result is -20 - 0.691 LUFS.
    const double threshold = std::max(0.1 * (sum / passing), absoluteGateEnergy);
    sum = 0;
    passing = 0;
    for (double e : energies)
        if (e > threshold) {
            sum += e;
            ++passing;
        }
    if (passing == 0) return std::nullopt;
    return 10 * std::log10(sum / passing) + offset;
}

double nextGainDB(double current, double loudness, double target) {
    // One step per measured block. With target -14, a loudness of -20 wants +6 dB and takes 30
    // steps from 0; a loudness of -8 wants -6 dB and takes 6.
    const double wanted = std::clamp(target - loudness, minGainDB, maxGainDB);
    if (wanted < current) return std::max(wanted, current - downStepDB);
    return std::min(wanted, current + upStepDB);
}

}  // namespace Loudness

LoudnessCell::LoudnessCell(bool enabled, float target) : storage_(new std::atomic<float>[2]) {
    storage_[0].store(enabled ? 1.0f : 0.0f, std::memory_order_relaxed);
    storage_[1].store(Loudness::clampTarget(target), std::memory_order_relaxed);
}

LoudnessCell::~LoudnessCell() { delete[] storage_; }

LoudnessKernel::LoudnessKernel(double rate) : sampleRate(rate > 0 ? rate : 48000) {
    blockFrames = std::max(int(std::lround(sampleRate * Loudness::blockSeconds)), 1);
    state = dsp::allocateBlock<double>(stateSize);
    const auto shelf = Loudness::shelfCoefficients(sampleRate);
    const auto highPass = Loudness::highPassCoefficients(sampleRate);
    std::copy(shelf.begin(), shelf.end(), state + kShelf);
    std::copy(highPass.begin(), highPass.end(), state + kHighPass);
    // The sentinel makes loudness() return none until a first measurement; gated results lie above
    // -70, so they cannot be mistaken for it.
    state[kLoudness] = Loudness::noLoudness;
}

float LoudnessKernel::gainDB() const { return state ? float(dsp::loadShared(state[kGain])) : 0.0f; }

std::optional<float> LoudnessKernel::loudness() const {
    if (!state) return std::nullopt;
    const double l = dsp::loadShared(state[kLoudness]);
    if (l > Loudness::noLoudness) return float(l);
    return std::nullopt;
}

void LoudnessKernel::deallocate() { dsp::freeBlock(state); }

namespace Loudness {

namespace {

using dsp::Lanes2;

dsp::SectionOf<Lanes2> sectionAt(const double* c) { return dsp::sectionOf(Biquad{c[0], c[1], c[2], c[3], c[4]}, Lanes2{}); }

float linearGain(double gainDB) { return gainDB == 0 ? 1.0f : float(std::pow(10.0, gainDB / 20.0)); }

}  // namespace

float process(const LoudnessKernel& kernel, const std::atomic<float>* cell, const hal::AudioBufferList& input,
              int firstInput) noexcept {
    double* s = kernel.state;
    if (s == nullptr || cell == nullptr) return 1;
    if (cell[0].load(std::memory_order_relaxed) == 0) {
        // The gain is reset only in the first cycle after switching off. The last loudness stays
        // readable until levelling starts again.
        if (s[kRunning] != 0) {
            s[kRunning] = 0;
            dsp::storeShared(s[kGain], 0.0);
        }
        return 1;
    }
    if (s[kRunning] == 0) {
        std::fill(s, s + 16, 0.0);
        std::fill(s + LoudnessKernel::header, s + LoudnessKernel::stateSize, 0.0);
        dsp::storeShared(s[kGain], 0.0);
        dsp::storeShared(s[kLoudness], noLoudness);
        s[kRunning] = 1;
    }
    const double target = clampTarget(cell[1].load(std::memory_order_relaxed));

    // Without input nothing is measured and the gain reached so far is held.
    if (input.numberBuffers == 0) return linearGain(s[kGain]);
    const uint32_t index = uint32_t(std::clamp<int64_t>(firstInput, 0, int64_t(input.numberBuffers) - 1));
    const hal::AudioBuffer& tap = input.buffers[index];
    if (tap.data == nullptr) return linearGain(s[kGain]);

    const float* left = static_cast<const float*>(tap.data);
    const float* right = nullptr;
    uint32_t leftStride = std::max(tap.numberChannels, 1u), rightStride = 1;
    uint32_t frames = dsp::frameCount(tap);
    // Two or more channels in the buffer are interleaved, and the first two are used. Otherwise
    // the next buffer, if it has data, is the right channel and the shorter of the two sets the
    // frame count.
    if (tap.numberChannels >= 2) {
        right = left + 1;
        rightStride = leftStride;
    } else if (index + 1 < input.numberBuffers && input.buffers[index + 1].data != nullptr) {
        const hal::AudioBuffer& next = input.buffers[index + 1];
        right = static_cast<const float*>(next.data);
        rightStride = std::max(next.numberChannels, 1u);
        frames = std::min(frames, dsp::frameCount(next));
    }
    const bool stereo = right != nullptr;
    if (!stereo) s[4] = s[5] = s[6] = s[7] = 0;  // the silent right lane then adds nothing

    // Both channels run side by side in two lanes; a mono signal leaves the right lane silent.
    const auto shelf = sectionAt(s + kShelf), highPass = sectionAt(s + kHighPass);
    double sum = s[kBlockSum];
    int64_t counted = int64_t(s[kBlockFrames]);
    const int64_t blockFrames = kernel.blockFrames;
    double gain = s[kGain];

    auto frame = [&](uint32_t f) {
        const float l = left[size_t(f) * leftStride];
        const float r = stereo ? right[size_t(f) * rightStride] : 0.0f;
        // A single NaN or infinity would stay in the recursive filters' delay words, so it is
        // replaced by 0.
        return Lanes2{std::isfinite(l) ? l : 0.0f, std::isfinite(r) ? r : 0.0f};
    };
    // One K-weighted frame into the block; a full block joins the window and may move the gain.
    auto measure = [&](Lanes2 y) {
        // Channel energies are added, not averaged: the same tone on both sides reads 3 dB louder
        // than on one.
        sum += y[0] * y[0] + y[1] * y[1];
        if (++counted < blockFrames) return;
        double energy = sum / double(counted);
        if (!std::isfinite(energy)) energy = 0;
        int p = int(s[kWindowPosition]);
        if (!(s[kWindowPosition] >= 0 && s[kWindowPosition] < windowBlocks)) p = 0;
        double* window = s + LoudnessKernel::header;
        window[p] = energy;
        s[kWindowPosition] = p + 1 == windowBlocks ? 0 : p + 1;
        // The ring fills from position 0, so its first n entries are the valid ones until it is
        // full; after that, all 30 are.
        const int n = int(s[kValidBlocks]) + 1;
        s[kValidBlocks] = std::min(n, windowBlocks);
        sum = 0;
        counted = 0;
        // The gain waits for 5 blocks, half a second, and stands still while the newest block is
        // silent, so pauses do not pull it upwards.
        if (n >= minBlocks && energy > absoluteGateEnergy) {
            if (auto measured = gatedLoudness(std::span<const double>(window, size_t(std::min(n, windowBlocks))))) {
                dsp::storeShared(s[kLoudness], *measured);
                gain = nextGainDB(gain, *measured, target);
                dsp::storeShared(s[kGain], gain);
            }
        }
    };
    const auto measured = [&](uint32_t, Lanes2 y) { measure(y); };
    if (stereo && leftStride == 2 && rightStride == 2 && right == left + 1) {
        // An interleaved pair: each frame is two adjacent samples, read in one move.
        dsp::runCascade(shelf, highPass, s + kDelayWords, frames, 1e-30,
                        [&](uint32_t f) { return dsp::finitePairAt(left + 2 * size_t(f)); }, measured);
    } else {
        dsp::runCascade(shelf, highPass, s + kDelayWords, frames, 1e-30, frame, measured);
    }
    // The unfinished block carries over. At 48 kHz with 512-frame cycles, the tenth cycle
    // completes a 4800-frame block and leaves 320 frames for the next.
    s[kBlockSum] = sum;
    s[kBlockFrames] = double(counted);
    return linearGain(gain);
}

}  // namespace Loudness

}  // namespace quill
