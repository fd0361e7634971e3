#include "core/route/dsp/dynamics.h"

#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"
#include "core/route/dsp/true_peak.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <numbers>

namespace quill {

namespace {

using dsp::kMaxLookAhead;

void fillTables(float* tables, int lookAhead) {
    const int taps = 2 * lookAhead;
    for (int p = 1; p <= 3; ++p) {
        double values[2 * kMaxLookAhead];
        double sum = 0;
        for (int i = 0; i < taps; ++i) {
            const double x = i - lookAhead + 1 - p / 4.0;
            const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / taps) +
                             0.08 * std::cos(4 * std::numbers::pi * (i + 0.5) / taps);
            values[i] = w * sinc;
            sum += values[i];
        }
        for (int i = 0; i < taps; ++i) tables[(p - 1) * taps + i] = float(values[i] / sum);
    }
}

float nonNegative(float v) { return v >= 0 ? v : 0; }  // also turns not-a-number into 0

int countIn(float v, float end) { return (v >= 0 && v < end) ? int(v) : 0; }

// The most an interpolated value can be per unit of its window's largest sample magnitude: the largest of
// the tables' sums of tap magnitudes, raised to cover the float rounding of up to 128 products and sums
// (never below 1, so that it bounds the samples themselves too).
double interpolationBound(const float* tables, int taps) {
    double largest = 0;
    for (int p = 0; p < 3; ++p) {
        double sum = 0;
        for (int k = 0; k < taps; ++k) sum += std::fabs(double(tables[p * taps + k]));
        largest = std::max(largest, sum);
    }
    return std::max(largest * (1 + 1e-4), 1.0);
}

// The largest sample magnitude of `count` interleaved frames; infinity when any sample is not finite.
float largestOf(const float* frames, int count) {
    typedef float Floats4 __attribute__((vector_size(16), aligned(4), __may_alias__));
    typedef int Ints4 __attribute__((vector_size(16)));
    const Floats4 zero = {}, huge = zero + 3.4028235e38f;
    Floats4 m = zero;
    Ints4 finite = Ints4{} - 1;
    int j = 0;
    for (; j + 4 <= 2 * count; j += 4) {
        Floats4 v = *reinterpret_cast<const Floats4*>(frames + j);
        v = v < zero ? -v : v;
        finite &= v <= huge;
        m = v > m ? v : m;
    }
    float largest = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    bool allFinite = (finite[0] & finite[1] & finite[2] & finite[3]) != 0;
    for (; j < 2 * count; ++j) {
        const float v = std::fabs(frames[j]);
        allFinite = allFinite && v <= 3.4028235e38f;
        largest = std::max(largest, v);
    }
    return allFinite ? largest : INFINITY;
}

// The hold's frame count and slot after `frames` frames, every completed block counted.
void advanceHold(int& count, int& slot, int frames, int holdFrames) {
    if (holdFrames < 1) return;
    const int first = std::max(holdFrames - count, 1);  // frames up to and with the next completed block
    if (frames < first) {
        count += frames;
        return;
    }
    const int rest = frames - first;
    slot = (slot + 1 + rest / holdFrames) % MixKernel::holdBlocks;
    count = rest % holdFrames;
}

}  // namespace

MixKernel::MixKernel(double rate)
    : MixKernel(rate, 0, 0, defaultCeiling, 0, defaultLookAhead) {
    const double r = sampleRate;
    rampFrames = int(std::lround(r * rampSeconds));
    holdFrames = rampFrames / holdBlocks;
    release = float(std::exp(-1.0 / (r * releaseSeconds)));
}

MixKernel::MixKernel(double rate, int ramp, float releaseFactor, float ceilingValue, int hold, int look)
    : lookAhead(std::clamp(look, 1, kMaxLookAhead)), holdFrames(std::max(hold, 0)), rampFrames(std::max(ramp, 0)),
      release(releaseFactor), ceiling(ceilingValue), sampleRate(rate > 0 ? rate : 48000) {
    gains = dsp::allocateBlock<double>(gainSlots);
    envelope = dsp::allocateBlock<float>(size_t(envelopeSize()));
    flags = dsp::allocateBlock<uint32_t>(flagSlots);
    fillTables(envelope + envelopeHeader + 4 * lookAhead, lookAhead);
}

bool MixKernel::isFadedOut() const { return flags != nullptr && dsp::loadShared(flags[0]) != 0; }

void MixKernel::deallocate() {
    dsp::freeBlock(gains);
    dsp::freeBlock(envelope);
    dsp::freeBlock(flags);
}

namespace Dynamics {

double rampStep(double from, double to, int frames) { return frames >= 1 ? (to - from) / frames : to - from; }

double plan(const MixKernel& kernel, int channel, double current, double target) noexcept {
    double& step = kernel.gains[2 + channel];
    double& stored = kernel.gains[4 + channel];
    if (stored == target && (step != 0 || current == target)) return step;
    stored = target;
    step = rampStep(current, target, kernel.rampFrames);
    return step;
}

float underrunGain(uint32_t frame, uint32_t got, uint32_t wanted, bool afterShort) noexcept {
    float u = 1;
    if (got < wanted) {
        const uint32_t m = std::min<uint32_t>(got, MixKernel::underrunRamp);
        if (m > 0 && frame + m >= got) u = float(int64_t(got) - int64_t(frame) - 1) / float(m);
    }
    if (afterShort && frame < uint32_t(MixKernel::underrunRamp))
        u = std::min(u, float(frame + 1) / float(MixKernel::underrunRamp));
    return u;
}

namespace {

constexpr int kChunk = dsp::kMaxPeakFrames;  // frames interpolated ahead of the envelope pass

}  // namespace

void limit(const MixKernel& kernel, hal::AudioBufferList& output, std::atomic<uint32_t>* heavy) noexcept {
    const dsp::ChannelPair pair = dsp::positionalPair(output);
    const uint32_t n = pair.frames;
    if (!pair.first || n == 0) return;

    const int L = kernel.lookAhead, R = 2 * L;
    float* env = kernel.envelope;
    float E = nonNegative(env[0]);
    float blocks[MixKernel::holdBlocks];
    for (int b = 0; b < MixKernel::holdBlocks; ++b) blocks[b] = nonNegative(env[1 + b]);
    float running = nonNegative(env[5]);
    int count = countIn(env[6], 1e9f);
    int slot = countIn(env[7], float(MixKernel::holdBlocks));
    const int pos = countIn(env[8], float(R));
    float* ring = env + MixKernel::envelopeHeader;

    // The ring read oldest-first, followed by each chunk's new frames: every window is contiguous.
    float line[2 * (2 * kMaxLookAhead + kChunk)];
    for (int j = 0; j < R; ++j) {
        const int from = (pos + j) % R;
        line[2 * j] = ring[2 * from];
        line[2 * j + 1] = ring[2 * from + 1];
    }
    const float* tables = ring + 2 * R;
    const double bound = interpolationBound(tables, R);

    const float ceiling = kernel.ceiling, release = kernel.release;
    const int holdFrames = kernel.holdFrames;
    bool wasHeavy = false;
    const dsp::Channel left = pair.first, right = pair.second;
    const bool interleaved = dsp::interleavedPair(left, right);
    float peaks[kChunk];

    for (uint32_t start = 0; start < n; start += kChunk) {
        const int m = int(std::min<uint32_t>(kChunk, n - start));
        if (interleaved) {
            // The common buffer: the pair is the line's own layout, so one pass over plain floats.
            const float* from = left.data + 2 * size_t(start);
            for (int j = 0; j < 2 * m; ++j) line[2 * R + j] = std::fabs(from[j]) <= 3.4028235e38f ? from[j] : 0.0f;
        } else {
            for (int i = 0; i < m; ++i) {
                float x = left[start + uint32_t(i)];
                float y = right ? right[start + uint32_t(i)] : 0.0f;
                line[2 * (R + i)] = std::isfinite(x) ? x : 0.0f;
                line[2 * (R + i) + 1] = std::isfinite(y) ? y : 0.0f;
            }
        }
        // Only an envelope over the ceiling shows, in the output and in the heavy count. The envelope is the
        // largest of the decayed and held peaks, none ever above the peak it came from, so peaks at or under
        // the ceiling never show, and neither do the interpolated values where none can pass the ceiling:
        // the window's largest sample times the tables' largest gain bounds them.
        const bool mayReach = double(largestOf(line + 2, R + m - 1)) * bound > double(ceiling);
        if (!mayReach && !(E > ceiling) && !(running > ceiling) &&
            !(std::max(std::max(blocks[0], blocks[1]), std::max(blocks[2], blocks[3])) > ceiling)) {
            // Nothing pending and nothing new can pass the ceiling: the chunk leaves delayed and unchanged.
            // The peaks it would hold stay under the ceiling, so they are stored as 0: a later peak over
            // the ceiling meets the same envelope either way.
            if (interleaved) {
                std::memcpy(left.data + 2 * size_t(start), line + 2 * L, sizeof(float) * 2 * size_t(m));
            } else {
                for (int i = 0; i < m; ++i) {
                    left[start + uint32_t(i)] = line[2 * (i + L)];
                    if (right) right[start + uint32_t(i)] = line[2 * (i + L) + 1];
                }
            }
            advanceHold(count, slot, m, holdFrames);
            E = running = 0;
            std::fill(blocks, blocks + MixKernel::holdBlocks, 0.0f);
            std::memmove(line, line + 2 * m, sizeof(float) * 2 * size_t(R));
            continue;
        }
        if (mayReach) dsp::interpolatedPeaks(kernel.path, line, m, R, tables, peaks);
        else std::fill(peaks, peaks + m, 0.0f);

        for (int i = 0; i < m; ++i) {
            // Frame i's window starts at line frame i + 1; its tap L - 1 is the frame written L frames ago.
            const float dl = line[2 * (i + L)], dr = line[2 * (i + L) + 1];
            const float peak = std::max(std::max(std::fabs(dl), std::fabs(dr)), peaks[i]);

            float hold = peak;
            if (holdFrames >= 1) {
                running = std::max(running, peak);
                if (++count >= holdFrames) {
                    blocks[slot] = running;
                    slot = (slot + 1) % MixKernel::holdBlocks;
                    count = 0;
                    running = 0;
                }
                hold = std::max(std::max(running, 0.0f),
                                std::max(std::max(blocks[0], blocks[1]), std::max(blocks[2], blocks[3])));
            }
            E = std::max(release * E, hold);

            float outL = dl, outR = dr;
            if (E > ceiling) {
                const float g = ceiling / E;
                outL = std::clamp(dl * g, -ceiling, ceiling);
                outR = std::clamp(dr * g, -ceiling, ceiling);
                if (E > ceiling * heavyLimitRatio) wasHeavy = true;
            }
            left[start + uint32_t(i)] = outL;
            if (right) right[start + uint32_t(i)] = outR;
        }
        std::memmove(line, line + 2 * m, sizeof(float) * 2 * size_t(R));
    }

    // Back into the ring at its positions: the newest frame just before the new write position.
    const int next = int((uint32_t(pos) + n) % uint32_t(R));
    for (int j = 0; j < R; ++j) {
        const int to = (next + j) % R;
        ring[2 * to] = line[2 * j];
        ring[2 * to + 1] = line[2 * j + 1];
    }
    env[0] = E < 1e-6f ? 0.0f : E;
    for (int b = 0; b < MixKernel::holdBlocks; ++b) env[1 + b] = blocks[b];
    env[5] = running;
    env[6] = float(count);
    env[7] = float(slot);
    env[8] = float(next);
    if (wasHeavy && heavy != nullptr) heavy->store(heavy->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void scanPeaks(const hal::AudioBufferList& output, std::atomic<float>* leftWord, std::atomic<float>* rightWord) noexcept {
    const dsp::ChannelPair pair = dsp::positionalPair(output);
    if (!pair.first) return;
    auto finite = [](float v) { return std::fabs(v) <= 3.4028235e38f ? std::fabs(v) : 0.0f; };  // not inf, not NaN
    float l = 0, r = 0;
    uint32_t f = 0;
    if (dsp::interleavedPair(pair.first, pair.second)) {
        // An interleaved pair, two frames at a time.
        typedef float Floats4a __attribute__((vector_size(16), aligned(4), __may_alias__));
        const Floats4a huge = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, zero = {};
        Floats4a m = zero;
        for (; f + 2 <= pair.frames; f += 2) {
            Floats4a v = *reinterpret_cast<const Floats4a*>(pair.first.data + 2 * f);
            v = v < zero ? -v : v;
            v = v <= huge ? v : zero;
            m = v > m ? v : m;
        }
        l = std::max(m[0], m[2]);
        r = std::max(m[1], m[3]);
    }
    for (; f < pair.frames; ++f) {
        l = std::max(l, finite(pair.first[f]));
        if (pair.second) r = std::max(r, finite(pair.second[f]));
    }
    if (!pair.second) r = l;
    dsp::raisePeak(leftWord, l);
    dsp::raisePeak(rightWord, r);
}

}  // namespace Dynamics

}  // namespace quill
