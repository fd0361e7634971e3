#include "core/route/dsp/analyser.h"

#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"
#include "core/route/dsp/cpu_features.h"
#include "core/route/dsp/section.h"
#include "core/route/dsp/vectors.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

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

void carryOutReset(const AnalyserKernel& k) {
    for (int i = 0; i < k.bands; ++i) dsp::storeShared(k.levels[i], 0.0f);
    std::fill(k.state, k.state + 2 * k.bands, 0.0);
    for (int i = 0; i < k.length; ++i) dsp::storeShared(k.wave[i], 0.0f);
    for (int i = 0; i < 2 * k.length; ++i) dsp::storeShared(k.sideWave[i], 0.0f);
    dsp::storeShared(k.sides[0], 0.0f);
    dsp::storeShared(k.sides[1], 0.0f);
    dsp::storeShared(k.resets[1], dsp::loadShared(k.resets[0]));
}

// The helpers that take and return wide vectors are always inlined into the entry points, so the calling
// convention that would differ between register widths never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr int kChunk = 256;  // frames whose mono samples are gathered before the bands run over them

// Left and right in lanes 0 and 1 (two more lanes keep it in a vector register, not a general one).
typedef float Sides __attribute__((vector_size(16)));

inline Sides followSides(Sides level, Sides e, Sides up, Sides down) {
    return level < e ? level + up * (e - level) : level * down;
}

// The band filters and their envelopes, B bands to a group; every lane follows the band-by-band rule
// exactly, so the width changes nothing but the speed.
template <int B> struct Bank {
    using Bands = dsp::VectorOf<double, B>;
    using Levels = dsp::VectorOf<float, B>;
    using Bits = dsp::VectorOf<long long, B>;
    static constexpr int maxGroups = (maxBands + B - 1) / B;

    Bands b0[maxGroups], b1[maxGroups], b2[maxGroups], a1[maxGroups], a2[maxGroups], z1[maxGroups], z2[maxGroups];
    Levels level[maxGroups];
    Levels attack, release;
    // The side levels (left, right) follow the magnitudes of the two channels in the same loop as the
    // bands: their recursion then runs beside the bands' work instead of after it.
    Sides sides, sideAttack, sideRelease;
    int groups = 0;
    bool bandPasses = true;  // every band has b1 = 0 and b2 = -b0, as Analyser::bandPass designs them

    void load(const AnalyserKernel& k) {
        groups = (k.active + B - 1) / B;
        for (int g = 0; g < groups; ++g)
            for (int lane = 0; lane < B; ++lane) {
                const int band = B * g + lane;
                const bool on = band < k.active;
                const double* co = k.coefficients + 5 * band;
                b0[g][lane] = on ? co[0] : 0;
                b1[g][lane] = on ? co[1] : 0;
                b2[g][lane] = on ? co[2] : 0;
                a1[g][lane] = on ? co[3] : 0;
                a2[g][lane] = on ? co[4] : 0;
                z1[g][lane] = on ? k.state[2 * band] : 0;
                z2[g][lane] = on ? k.state[2 * band + 1] : 0;
                level[g][lane] = on ? k.levels[band] : 0;
                if (on && !(co[1] == 0 && co[2] == -co[0])) bandPasses = false;
            }
        for (int lane = 0; lane < B; ++lane) {
            attack[lane] = k.attack;
            release[lane] = k.release;
        }
        sides = Sides{k.sides[0], k.sides[1]};
        sideAttack = Sides{k.attack, k.attack};
        sideRelease = Sides{k.release, k.release};
    }

    static __attribute__((always_inline)) inline Levels magnitude(Bands y) {
        const Bits noSign = Bits{} + 0x7FFFFFFFFFFFFFFFLL;
        return __builtin_convertvector(Bands(Bits(y) & noSign), Levels);
    }
    template <typename L>
    static __attribute__((always_inline)) inline L follow(L l, L e, L up, L down) {
        return l < e ? l + up * (e - l) : l * down;
    }

    // The rule as written, for any coefficients: y = b0 x + z1; z1 <- b1 x - a1 y + z2; z2 <- b2 x - a2 y.
    __attribute__((always_inline)) inline void runAsWritten(const float* mono, const Sides* magnitudes, int frames) {
        for (int f = 0; f < frames; ++f) {
            sides = followSides(sides, magnitudes[f], sideAttack, sideRelease);
            const Bands x = double(mono[f]) - Bands{};  // every lane exactly the sample (-0 too)
            for (int g = 0; g < groups; ++g) {
                const Bands y = b0[g] * x + z1[g];
                z1[g] = b1[g] * x - a1[g] * y + z2[g];
                z2[g] = b2[g] * x - a2[g] * y;
                level[g] = follow(level[g], magnitude(y), attack, release);
            }
        }
    }

    // The same rule for band-passes and finite input, in six operations instead of nine, with the delay
    // words kept negated (n1 = -z1, n2 = -z2) and in registers for the whole chunk:
    //   p = b0 x;  y = p - n1;  n1 <- n2 + a1 y;  n2 <- p + a2 y.
    // Every result equals the rule's exactly: b1 x is a zero that leaves the sum as it is (only the sign
    // of a zero result can differ, and no level or stored word shows it), b2 x = -(b0 x) exactly, and a
    // negated operand only mirrors the rounding.
    // Two groups' levels side by side in one register of twice the width, so that their envelopes take
    // one set of operations.
    using Pair = dsp::VectorOf<float, 2 * B>;
    static __attribute__((always_inline)) inline Pair joined(Levels a, Levels b) {
        if constexpr (B == 8) return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        else return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    static __attribute__((always_inline)) inline Levels half(Pair p, int which) {
        if constexpr (B == 8) {
            return which == 0 ? __builtin_shufflevector(p, p, 0, 1, 2, 3, 4, 5, 6, 7)
                              : __builtin_shufflevector(p, p, 8, 9, 10, 11, 12, 13, 14, 15);
        } else {
            return which == 0 ? __builtin_shufflevector(p, p, 0, 1, 2, 3) : __builtin_shufflevector(p, p, 4, 5, 6, 7);
        }
    }

    template <int G>
    __attribute__((always_inline)) inline void runBandPasses(const float* mono, const Sides* magnitudes, int frames) {
        constexpr int H = G / 2;  // pairs of groups; an odd last group has its levels alone
        Bands c0[G], d1[G], d2[G], n1[G], n2[G];
        Pair lp[H > 0 ? H : 1];
        Levels lone = level[G - 1];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) c0[g] = b0[g], d1[g] = a1[g], d2[g] = a2[g], n1[g] = -z1[g], n2[g] = -z2[g];
#pragma GCC unroll 8
        for (int h = 0; h < H; ++h) lp[h] = joined(level[2 * h], level[2 * h + 1]);
        const Levels up = attack, down = release;
        const Pair upPair = joined(up, up), downPair = joined(down, down);
        Sides s = sides;
        const Sides sideUp = sideAttack, sideDown = sideRelease;
        for (int f = 0; f < frames; ++f) {
            s = followSides(s, magnitudes[f], sideUp, sideDown);
            const Bands x = double(mono[f]) - Bands{};  // every lane exactly the sample (-0 too)
            Levels e[G];
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) {
                const Bands p = c0[g] * x;
                const Bands y = p - n1[g];
                n1[g] = n2[g] + d1[g] * y;
                n2[g] = p + d2[g] * y;
                e[g] = magnitude(y);
            }
#pragma GCC unroll 8
            for (int h = 0; h < H; ++h) lp[h] = follow(lp[h], joined(e[2 * h], e[2 * h + 1]), upPair, downPair);
            if constexpr (G % 2 == 1) lone = follow(lone, e[G - 1], up, down);
        }
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) z1[g] = -n1[g], z2[g] = -n2[g];
#pragma GCC unroll 8
        for (int h = 0; h < H; ++h) level[2 * h] = half(lp[h], 0), level[2 * h + 1] = half(lp[h], 1);
        if constexpr (G % 2 == 1) level[G - 1] = lone;
        sides = s;
    }

    // `finite`: every mono sample of the chunk is finite (an infinite one would make b1 x not a zero).
    __attribute__((always_inline)) inline void run(const float* mono, const Sides* magnitudes, int frames, bool finite) {
        static_assert(maxGroups <= 16);
        if (!bandPasses || !finite) return runAsWritten(mono, magnitudes, frames);
        runGroups(std::make_integer_sequence<int, maxGroups>{}, mono, magnitudes, frames);
    }

    // The band-pass loop for the bank's number of groups, each count compiled on its own.
    template <int... G>
    __attribute__((always_inline)) inline void runGroups(std::integer_sequence<int, G...>, const float* mono,
                                                         const Sides* magnitudes, int frames) {
        (void)((groups == G + 1 && (runBandPasses<G + 1>(mono, magnitudes, frames), true)) || ...);
    }

    void store(const AnalyserKernel& k) const {
        auto settle = [](float v) { return (std::isfinite(v) && v >= 1e-7f) ? v : 0.0f; };
        for (int band = 0; band < k.active; ++band) {
            double w1 = z1[band / B][band % B], w2 = z2[band / B][band % B];
            dsp::flushState(w1, w2, 1e-18);
            k.state[2 * band] = w1;
            k.state[2 * band + 1] = w2;
            dsp::storeShared(k.levels[band], settle(level[band / B][band % B]));
        }
    }
};

void runBaseline(Bank<4>& bank, const float* mono, const Sides* magnitudes, int frames, bool finite) {
    bank.run(mono, magnitudes, frames, finite);
}

#if defined(__x86_64__) || defined(__i386__)
// The same on wider registers; internal to this file, like Bank::run.
__attribute__((target("avx"))) void run256(Bank<4>& bank, const float* mono, const Sides* magnitudes, int frames,
                                           bool finite) {
    bank.run(mono, magnitudes, frames, finite);
}
__attribute__((target("avx512f"))) void run512(Bank<8>& bank, const float* mono, const Sides* magnitudes, int frames,
                                              bool finite) {
    bank.run(mono, magnitudes, frames, finite);
}
#else
void run256(Bank<4>& bank, const float* mono, const Sides* magnitudes, int frames, bool finite) {
    bank.run(mono, magnitudes, frames, finite);
}
void run512(Bank<8>&, const float*, const Sides*, int, bool) {}
#endif

// The waveform rings, the side levels and the mono samples of one chunk.
struct Frames {
    int64_t p, c;
    float sideL, sideR;
};

float sample(float v) { return std::isfinite(v) ? v : 0.0f; }  // a sample that is not finite counts as 0

// The chunk's mono samples and side magnitudes; returns whether every mono sample is finite.
bool gather(const dsp::Channel first, const dsp::Channel second, uint32_t start, int n, float* mono, Sides* magnitudes) {
    int i = 0;
    bool finite = true;
    if (dsp::interleavedPair(first, second)) {
        // An interleaved pair, two frames at a time: (l0, r0, l1, r1).
        typedef float Floats4a __attribute__((vector_size(16), aligned(4), __may_alias__));
        typedef int Ints4 __attribute__((vector_size(16)));
        const Floats4a zero = {}, huge = zero + 3.4028235e38f, half = zero + 0.5f;
        Ints4 allFinite = Ints4{} - 1;
        const float* from = first.data + 2 * size_t(start);
        for (; i + 2 <= n; i += 2) {
            Floats4a v = *reinterpret_cast<const Floats4a*>(from + 2 * i);
            Floats4a a = v < zero ? -v : v;
            const Ints4 ok = a <= huge;
            v = ok ? v : zero;
            a = ok ? a : zero;
            const Floats4a m = (v + __builtin_shufflevector(v, v, 1, 0, 3, 2)) * half;  // l + r in lanes 0 and 2
            allFinite &= (m < zero ? -m : m) <= huge;
            mono[i] = m[0];
            mono[i + 1] = m[2];
            magnitudes[i] = __builtin_shufflevector(a, zero, 0, 1, 4, 4);
            magnitudes[i + 1] = __builtin_shufflevector(a, zero, 2, 3, 4, 4);
        }
        finite = (allFinite[0] & allFinite[2]) != 0;
    }
    for (; i < n; ++i) {
        const float l = sample(first[start + uint32_t(i)]), r = sample(second[start + uint32_t(i)]);
        const float m = (l + r) * 0.5f;
        mono[i] = m;
        magnitudes[i] = Sides{std::fabs(l), std::fabs(r)};
        finite &= std::isfinite(m);
    }
    return finite;
}

template <int B>
void runBands(const AnalyserKernel& k, const dsp::ChannelPair& pair, Frames& state) {
    const dsp::Channel first = pair.first, second = pair.second ? pair.second : pair.first;
    Bank<B> bank;
    bank.load(k);
    float mono[kChunk];
    Sides magnitudes[kChunk];
    for (uint32_t start = 0; start < pair.frames; start += kChunk) {
        const int n = int(std::min<uint32_t>(kChunk, pair.frames - start));
        const bool finite = gather(first, second, start, n, mono, magnitudes);
        // The rings keep every decimation-th frame: the first once the frame counter reaches it.
        const int64_t decimation = k.decimation;
        int64_t i = state.c >= decimation - 1 ? 0 : decimation - 1 - state.c, last = -1;
        for (; i < n; i += decimation) {
            const uint32_t f = start + uint32_t(i);
            dsp::storeShared(k.wave[state.p], mono[i]);
            dsp::storeShared(k.sideWave[2 * state.p], sample(first[f]));
            dsp::storeShared(k.sideWave[2 * state.p + 1], sample(second[f]));
            state.p = state.p + 1 == k.length ? 0 : state.p + 1;
            last = i;
        }
        state.c = last >= 0 ? n - 1 - last : state.c + n;
        if constexpr (B == 8) {
            run512(bank, mono, magnitudes, n, finite);
        } else if (k.path == dsp::WidePath::avx) {
            run256(bank, mono, magnitudes, n, finite);
        } else {
            runBaseline(bank, mono, magnitudes, n, finite);
        }
    }
    state.sideL = bank.sides[0];
    state.sideR = bank.sides[1];
    bank.store(k);
}

}  // namespace

void process(const AnalyserKernel& k, const hal::AudioBufferList& output) noexcept {
    if (!k.exists()) return;
    if (dsp::loadShared(k.resets[0]) != k.resets[1]) carryOutReset(k);
    const dsp::ChannelPair pair = dsp::dataPair(output);
    if (!pair.first || pair.frames < 1) return;

    Frames state;
    state.p = k.cursor[0];
    if (state.p < 0 || state.p >= k.length) state.p = 0;
    state.c = k.cursor[1] < 0 ? 0 : k.cursor[1];
    state.sideL = k.sides[0];
    state.sideR = k.sides[1];
    if (k.path == dsp::WidePath::avx512) runBands<8>(k, pair, state);
    else runBands<4>(k, pair, state);

    auto settle = [](float v) { return (std::isfinite(v) && v >= 1e-7f) ? v : 0.0f; };
    dsp::storeShared(k.sides[0], settle(state.sideL));
    dsp::storeShared(k.sides[1], settle(state.sideR));
    const int64_t p = state.p, c = state.c;
    dsp::storeShared(k.cursor[0], p);
    dsp::storeShared(k.cursor[1], c);
}

}  // namespace Analyser

}  // namespace quill
