#include "core/route/dsp/analyser.h"

#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"
#include "core/route/dsp/cpu_features.h"
#include "core/route/dsp/section.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quill {

namespace Analyser {

const std::vector<double>& centres() {
    static const std::vector<double> values = [] {
        std::vector<double> c;
        for (int k = -17; k <= 13; ++k) c.push_back(1000.0 * std::pow(10.0, k / 10.0));
        c.push_back(22000);
        c.push_back(24000);
        return c;
    }();
    return values;
}

const std::array<std::string_view, bandCount>& labels() {
    static const std::array<std::string_view, bandCount> values = {
        "20",  "25",  "31.5", "40",  "50",  "63",    "80",   "100",  "125", "160", "200",
        "250", "315", "400",  "500", "630", "800",   "1k",   "1.25k", "1.6k", "2k", "2.5k",
        "3.15k", "4k", "5k",  "6.3k", "8k", "10k",   "12.5k", "16k", "20k", "22k", "24k"};
    return values;
}

Biquad bandPass(double frequency, double q, double sampleRate) {
    if (!(sampleRate > 0) || !(frequency > 0) || !(frequency < 0.45 * sampleRate) || !(q > 0)) return {0, 0, 0, 0, 0};
    const double w = 2 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w) / (2 * q), d = 1 + alpha;
    return {alpha / d, 0, -alpha / d, -2 * std::cos(w) / d, (1 - alpha) / d};
}

}  // namespace Analyser

AnalyserKernel::AnalyserKernel(double rate, const std::vector<double>& centres)
    : bands(std::clamp(int(centres.size()), 1, Analyser::maxBands)), sampleRate(rate > 0 ? rate : 48000) {
    decimation = std::max(int(std::lround(sampleRate / 6000)), 1);
    attack = float(1 - std::exp(-1 / (0.004 * sampleRate)));
    release = float(std::exp(-1 / (0.15 * sampleRate)));
    coefficients = dsp::allocateBlock<double>(size_t(bands) * 5);
    state = dsp::allocateBlock<double>(size_t(bands) * 2);
    levels = dsp::allocateBlock<float>(size_t(bands));
    wave = dsp::allocateBlock<float>(size_t(length));
    sideWave = dsp::allocateBlock<float>(size_t(length) * 2);
    sides = dsp::allocateBlock<float>(2);
    cursor = dsp::allocateBlock<int64_t>(2);
    resets = dsp::allocateBlock<uint32_t>(2);
    for (int i = 0; i < bands && i < int(centres.size()); ++i) {
        if (!(centres[size_t(i)] < 0.45 * sampleRate)) break;
        const Biquad b = Analyser::bandPass(centres[size_t(i)], Analyser::q, sampleRate);
        const double values[5] = {b.b0, b.b1, b.b2, b.a1, b.a2};
        std::copy(values, values + 5, coefficients + 5 * i);
        active = i + 1;
    }
}

void AnalyserKernel::reset() {
    if (resets != nullptr) dsp::storeShared(resets[0], resets[0] + 1);
}

namespace {

bool resetPending(const AnalyserKernel& k) { return dsp::loadShared(k.resets[1]) != k.resets[0]; }

float readable(float v) { return (std::isfinite(v) && v > 0) ? v : 0.0f; }

std::vector<float> readRing(const AnalyserKernel& k, const float* ring, int stride, int offset) {
    std::vector<float> out(size_t(k.length), 0.f);
    if (ring == nullptr || resetPending(k)) return out;
    int64_t start = dsp::loadShared(k.cursor[0]);
    if (start < 0 || start >= k.length) start = 0;
    for (int i = 0; i < k.length; ++i) {
        const float v = dsp::loadShared(ring[size_t((start + i) % k.length) * stride + offset]);
        out[size_t(i)] = std::isfinite(v) ? v : 0.0f;
    }
    return out;
}

}  // namespace

std::vector<float> AnalyserKernel::readLevels() const {
    std::vector<float> out(size_t(bands), 0.f);
    if (levels == nullptr || resetPending(*this)) return out;
    for (int i = 0; i < bands; ++i) out[size_t(i)] = readable(dsp::loadShared(levels[i]));
    return out;
}

std::vector<float> AnalyserKernel::readWave() const { return readRing(*this, wave, 1, 0); }

std::vector<float> AnalyserKernel::readSideWave(bool right) const { return readRing(*this, sideWave, 2, right ? 1 : 0); }

std::vector<float> AnalyserKernel::readSides() const {
    if (sides == nullptr || resetPending(*this)) return {0, 0};
    return {readable(dsp::loadShared(sides[0])), readable(dsp::loadShared(sides[1]))};
}

VisualsSnapshot AnalyserKernel::readSnapshot() const {
    return {readLevels(), readWave(), readSideWave(false), readSideWave(true), readSides()};
}

void AnalyserKernel::deallocate() {
    dsp::freeBlock(coefficients);
    dsp::freeBlock(state);
    dsp::freeBlock(levels);
    dsp::freeBlock(wave);
    dsp::freeBlock(sideWave);
    dsp::freeBlock(sides);
    dsp::freeBlock(cursor);
    dsp::freeBlock(resets);
}

namespace Analyser {

namespace {

// Four bands side by side; every lane follows the band-by-band rule exactly.
typedef double Bands4 __attribute__((vector_size(32)));
typedef float Levels4 __attribute__((vector_size(16)));
constexpr int kGroups = (maxBands + 3) / 4;

void carryOutReset(const AnalyserKernel& k) {
    for (int i = 0; i < k.bands; ++i) dsp::storeShared(k.levels[i], 0.0f);
    std::fill(k.state, k.state + 2 * k.bands, 0.0);
    for (int i = 0; i < k.length; ++i) dsp::storeShared(k.wave[i], 0.0f);
    for (int i = 0; i < 2 * k.length; ++i) dsp::storeShared(k.sideWave[i], 0.0f);
    dsp::storeShared(k.sides[0], 0.0f);
    dsp::storeShared(k.sides[1], 0.0f);
    dsp::storeShared(k.resets[1], dsp::loadShared(k.resets[0]));
}

inline float follow(float level, float e, float attack, float release) {
    return level < e ? level + attack * (e - level) : level * release;
}

constexpr int kChunk = 256;  // frames whose mono samples are gathered before the bands run over them

// The band filters and their envelopes, four bands to a group.
struct Bank {
    Bands4 b0[kGroups], b1[kGroups], b2[kGroups], a1[kGroups], a2[kGroups], z1[kGroups], z2[kGroups];
    Levels4 level[kGroups];
    Levels4 attack, release;
    int groups = 0;
};

__attribute__((always_inline)) inline void runBank(Bank& bank, const float* mono, int frames) {
    for (int f = 0; f < frames; ++f) {
        const double m = mono[f];
        const Bands4 x = {m, m, m, m};
        for (int g = 0; g < bank.groups; ++g) {
            const Bands4 y = bank.b0[g] * x + bank.z1[g];
            bank.z1[g] = bank.b1[g] * x - bank.a1[g] * y + bank.z2[g];
            bank.z2[g] = bank.b2[g] * x - bank.a2[g] * y;
            const Levels4 e = __builtin_convertvector(y < 0 ? -y : y, Levels4);
            const Levels4 level = bank.level[g];
            bank.level[g] = level < e ? level + bank.attack * (e - level) : level * bank.release;
        }
    }
}

void runBankBaseline(Bank& bank, const float* mono, int frames) { runBank(bank, mono, frames); }

#if defined(__x86_64__) || defined(__i386__)
// The same on 256-bit registers, used when the processor has AVX; internal to this file, like runBank.
__attribute__((target("avx"))) void runBankWide(Bank& bank, const float* mono, int frames) { runBank(bank, mono, frames); }
#endif

}  // namespace

void process(const AnalyserKernel& k, const hal::AudioBufferList& output) noexcept {
    if (!k.exists()) return;
    if (dsp::loadShared(k.resets[0]) != k.resets[1]) carryOutReset(k);
    const dsp::ChannelPair pair = dsp::dataPair(output);
    if (!pair.first || pair.frames < 1) return;
    const dsp::Channel first = pair.first, second = pair.second ? pair.second : pair.first;

    int64_t p = k.cursor[0];
    if (p < 0 || p >= k.length) p = 0;
    int64_t c = k.cursor[1] < 0 ? 0 : k.cursor[1];

    Bank bank;
    bank.groups = (k.active + 3) / 4;
    for (int g = 0; g < bank.groups; ++g)
        for (int lane = 0; lane < 4; ++lane) {
            const int band = 4 * g + lane;
            const bool on = band < k.active;
            const double* co = k.coefficients + 5 * band;
            bank.b0[g][lane] = on ? co[0] : 0;
            bank.b1[g][lane] = on ? co[1] : 0;
            bank.b2[g][lane] = on ? co[2] : 0;
            bank.a1[g][lane] = on ? co[3] : 0;
            bank.a2[g][lane] = on ? co[4] : 0;
            bank.z1[g][lane] = on ? k.state[2 * band] : 0;
            bank.z2[g][lane] = on ? k.state[2 * band + 1] : 0;
            bank.level[g][lane] = on ? k.levels[band] : 0;
        }
    const float attack = k.attack, release = k.release;
    bank.attack = Levels4{attack, attack, attack, attack};
    bank.release = Levels4{release, release, release, release};
    float sideL = k.sides[0], sideR = k.sides[1];

    float mono[kChunk];
    for (uint32_t start = 0; start < pair.frames; start += kChunk) {
        const int n = int(std::min<uint32_t>(kChunk, pair.frames - start));
        for (int i = 0; i < n; ++i) {
            const uint32_t f = start + uint32_t(i);
            float l = first[f], r = second[f];
            if (!std::isfinite(l)) l = 0;
            if (!std::isfinite(r)) r = 0;
            const float m = (l + r) * 0.5f;
            mono[i] = m;
            if (++c >= k.decimation) {
                dsp::storeShared(k.wave[p], m);
                dsp::storeShared(k.sideWave[2 * p], l);
                dsp::storeShared(k.sideWave[2 * p + 1], r);
                p = p + 1 == k.length ? 0 : p + 1;
                c = 0;
            }
            sideL = follow(sideL, std::fabs(l), attack, release);
            sideR = follow(sideR, std::fabs(r), attack, release);
        }
#if defined(__x86_64__) || defined(__i386__)
        if (dsp::hasAvx()) {
            runBankWide(bank, mono, n);
            continue;
        }
#endif
        runBankBaseline(bank, mono, n);
    }

    auto settle = [](float v) { return (std::isfinite(v) && v >= 1e-7f) ? v : 0.0f; };
    for (int band = 0; band < k.active; ++band) {
        double w1 = bank.z1[band / 4][band % 4], w2 = bank.z2[band / 4][band % 4];
        dsp::flushState(w1, w2, 1e-18);
        k.state[2 * band] = w1;
        k.state[2 * band + 1] = w2;
        dsp::storeShared(k.levels[band], settle(bank.level[band / 4][band % 4]));
    }
    dsp::storeShared(k.sides[0], settle(sideL));
    dsp::storeShared(k.sides[1], settle(sideR));
    dsp::storeShared(k.cursor[0], p);
    dsp::storeShared(k.cursor[1], c);
}

}  // namespace Analyser

}  // namespace quill
