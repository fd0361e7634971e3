#include "core/route/dsp/true_peak.h"

#include "core/route/dsp/cpu_features.h"

#include <algorithm>
#include <cmath>

namespace quill::dsp {

namespace {

// Float lanes that may start at any float boundary.
typedef float Floats4 __attribute__((vector_size(16), aligned(4), __may_alias__));

inline Floats4 load4(const float* p) { return *reinterpret_cast<const Floats4*>(p); }

// The six values of one window from per-phase sums whose even lanes are left and odd lanes right, plus
// the pairs a window length that is no multiple of the vector width leaves over.
inline float largestOf(const Floats4 (&sums)[3], const float* w, int from, int taps, const DoubledTables& tables) {
    float peak = 0;
    for (int p = 0; p < 3; ++p) {
        float il = sums[p][0] + sums[p][2], ir = sums[p][1] + sums[p][3];
        for (int j = from; j < 2 * taps; j += 2) {
            il += w[j] * tables[p][j];
            ir += w[j + 1] * tables[p][j + 1];
        }
        peak = std::max(peak, std::max(std::fabs(il), std::fabs(ir)));
    }
    return peak;
}

// The largest magnitude of the three phases' (left, right) sums, each folded from four lanes.
inline float largestFolded(Floats4 a, Floats4 b, Floats4 c) {
    const auto half = [](Floats4 s) {  // lanes 0 and 1: left and right
        const Floats4 t = s + __builtin_shufflevector(s, s, 2, 3, 0, 1);
        return t < Floats4{} ? -t : t;
    };
    const Floats4 x = half(a), y = half(b), z = half(c);
    Floats4 m = x > y ? x : y;
    m = m > z ? m : z;
    return std::max(m[0], m[1]);
}

// With `Fixed` taps (the default look-ahead) the loops unroll into straight code; 0 takes `runtimeTaps`.
template <int Fixed>
void baseline(const float* line, int frames, int runtimeTaps, const DoubledTables& tables, float* peaks) {
    const int taps = Fixed > 0 ? Fixed : runtimeTaps;
    for (int i = 0; i < frames; ++i) {
        const float* w = line + 2 * (i + 1);
        // The three phases side by side, each with two accumulators, so that the sums do not wait on
        // each other.
        Floats4 a0 = {}, a1 = {}, b0 = {}, b1 = {}, c0 = {}, c1 = {};
        int k = 0;
        for (; k + 8 <= 2 * taps; k += 8) {
            const Floats4 w0 = load4(w + k), w1 = load4(w + k + 4);
            a0 += w0 * load4(tables[0] + k);
            a1 += w1 * load4(tables[0] + k + 4);
            b0 += w0 * load4(tables[1] + k);
            b1 += w1 * load4(tables[1] + k + 4);
            c0 += w0 * load4(tables[2] + k);
            c1 += w1 * load4(tables[2] + k + 4);
        }
        if (k == 2 * taps) {
            peaks[i] = largestFolded(a0 + a1, b0 + b1, c0 + c1);
        } else {
            const Floats4 sums[3] = {a0 + a1, b0 + b1, c0 + c1};
            peaks[i] = largestOf(sums, w, k, taps, tables);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)

// The same on 256-bit registers; used only when the processor has AVX. Everything here is internal to
// this file, so no AVX code can stand in for a shared function elsewhere.
typedef float Floats8 __attribute__((vector_size(32), aligned(4), __may_alias__));

__attribute__((target("avx"), always_inline)) inline Floats8 load8(const float* p) {
    return *reinterpret_cast<const Floats8*>(p);
}

__attribute__((target("avx"), always_inline)) inline Floats4 fold(Floats8 v) {
    return Floats4{v[0] + v[4], v[1] + v[5], v[2] + v[6], v[3] + v[7]};
}

template <int Taps>
__attribute__((target("avx"))) void wideFixed(const float* line, int frames, const DoubledTables& tables, float* peaks) {
    static_assert((2 * Taps) % 16 == 0);
    for (int i = 0; i < frames; ++i) {
        const float* w = line + 2 * (i + 1);
        Floats8 a0 = {}, a1 = {}, b0 = {}, b1 = {}, c0 = {}, c1 = {};
        for (int k = 0; k < 2 * Taps; k += 16) {
            const Floats8 w0 = load8(w + k), w1 = load8(w + k + 8);
            a0 += w0 * load8(tables[0] + k);
            a1 += w1 * load8(tables[0] + k + 8);
            b0 += w0 * load8(tables[1] + k);
            b1 += w1 * load8(tables[1] + k + 8);
            c0 += w0 * load8(tables[2] + k);
            c1 += w1 * load8(tables[2] + k + 8);
        }
        peaks[i] = largestFolded(fold(a0 + a1), fold(b0 + b1), fold(c0 + c1));
    }
}

#endif

}  // namespace

void interpolatedPeaks(const float* line, int frames, int taps, const DoubledTables& tables, float* peaks) noexcept {
    constexpr int standard = 2 * 12;  // the default look-ahead of 12 frames
    if (taps == standard) {
#if defined(__x86_64__) || defined(__i386__)
        if (hasAvx()) {
            wideFixed<standard>(line, frames, tables, peaks);
            return;
        }
#endif
        baseline<standard>(line, frames, taps, tables, peaks);
        return;
    }
    baseline<0>(line, frames, taps, tables, peaks);
}

}  // namespace quill::dsp
