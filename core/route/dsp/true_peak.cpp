#include "core/route/dsp/true_peak.h"

#include "core/route/dsp/vectors.h"

#include <cmath>

// Compiled for the baseline processor; the code below is written with the compiler's generic vectors and
// always inlined, and only the entry points marked with a target use wider registers. Everything is
// internal to this file, so no wide code can stand in for a shared function elsewhere.

// The helpers that take and return wide vectors are always inlined into the entry points, so the calling
// convention that would differ between register widths never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quill::dsp {

namespace {

#define INLINE __attribute__((always_inline)) inline

constexpr int kMaxTaps = 2 * kMaxLookAhead;
constexpr int kMaxLanes = 16;

template <int N> struct Floats {
    using V = typename UnalignedFloats<N>::type;
};

template <int N> INLINE typename Floats<N>::V loadAt(const float* p) {
    return *reinterpret_cast<const typename Floats<N>::V*>(p);
}

template <int N> INLINE typename Floats<N>::V magnitude(typename Floats<N>::V v) {
    return v < typename Floats<N>::V{} ? -v : v;
}

template <int N> INLINE typename Floats<N>::V larger(typename Floats<N>::V a, typename Floats<N>::V b) {
    return a > b ? a : b;
}

// N frames per step, one to a lane; with `Fixed` taps (the default look-ahead) the tap loop unrolls.
template <int N, int Fixed>
INLINE void peaksOf(const float* line, int frames, int runtimeTaps, const float* tables, float* peaks) {
    using V = typename Floats<N>::V;
    const int taps = Fixed > 0 ? Fixed : runtimeTaps;
    // The window's channels apart, so that N consecutive frames of one channel are one load; the frames
    // past the end are zeros whose results are dropped.
    float left[kMaxTaps + kMaxPeakFrames + kMaxLanes], right[kMaxTaps + kMaxPeakFrames + kMaxLanes];
    const int length = taps + frames - 1;  // line frames 1 ... taps + frames - 1 are read
    for (int f = 0; f < length; ++f) {
        left[f] = line[2 * (f + 1)];
        right[f] = line[2 * (f + 1) + 1];
    }
    for (int f = length; f < length + N; ++f) left[f] = right[f] = 0;
    for (int i = 0; i < frames; i += N) {
        V l0 = {}, l1 = {}, l2 = {}, r0 = {}, r1 = {}, r2 = {};
        for (int k = 0; k < taps; ++k) {
            const V wl = loadAt<N>(left + i + k), wr = loadAt<N>(right + i + k);
            const float t0 = tables[k], t1 = tables[taps + k], t2 = tables[2 * taps + k];
            l0 += wl * t0;
            l1 += wl * t1;
            l2 += wl * t2;
            r0 += wr * t0;
            r1 += wr * t1;
            r2 += wr * t2;
        }
        const V m = larger<N>(larger<N>(larger<N>(magnitude<N>(l0), magnitude<N>(l1)),
                                        larger<N>(magnitude<N>(l2), magnitude<N>(r0))),
                              larger<N>(magnitude<N>(r1), magnitude<N>(r2)));
        const int count = frames - i < N ? frames - i : N;
        for (int lane = 0; lane < count; ++lane) peaks[i + lane] = m[lane];
    }
}

template <int N> INLINE void peaks(const float* line, int frames, int taps, const float* tables, float* out) {
    constexpr int standard = 2 * 12;  // the default look-ahead of 12 frames
    if (taps == standard) peaksOf<N, standard>(line, frames, taps, tables, out);
    else peaksOf<N, 0>(line, frames, taps, tables, out);
}

void peaksBaseline(const float* line, int frames, int taps, const float* tables, float* out) {
    peaks<4>(line, frames, taps, tables, out);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void peaks256(const float* line, int frames, int taps, const float* tables, float* out) {
    peaks<8>(line, frames, taps, tables, out);
}

__attribute__((target("avx512f"))) void peaks512(const float* line, int frames, int taps, const float* tables,
                                                 float* out) {
    peaks<16>(line, frames, taps, tables, out);
}
#endif

}  // namespace

void interpolatedPeaks(WidePath path, const float* line, int frames, int taps, const float* tables,
                       float* peaks) noexcept {
    if (frames <= 0 || taps <= 0) return;
#if defined(__x86_64__) || defined(__i386__)
    if (path == WidePath::avx512) return peaks512(line, frames, taps, tables, peaks);
    if (path == WidePath::avx) return peaks256(line, frames, taps, tables, peaks);
#else
    (void)path;
#endif
    peaksBaseline(line, frames, taps, tables, peaks);
}

}  // namespace quill::dsp
