#include "core/route/dsp/stereo_sections.h"

#include "core/route/dsp/vectors.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// This file is compiled for the baseline processor. The pipeline below is written with the compiler's
// generic vectors and always inlined; only the entry points marked with a target use wider registers,
// and everything is internal to this file, so no wide code can stand in for a shared function elsewhere.

// The helpers that take and return wide vectors are always inlined into the entry points, so the calling
// convention that would differ between register widths never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quill::dsp {

#if defined(__x86_64__) || defined(__i386__)

namespace {

#define INLINE __attribute__((always_inline)) inline

constexpr int kMaxRegisters = 7;  // per pipeline: more would run out of registers to hold the delay words
constexpr int kMaxSections = 32;

// W sections side by side in one register, each on (left, right): lanes 2m and 2m + 1 belong to one section.
template <int W> struct Lanes {
    using V = VectorOf<double, 2 * W>;
    using F = VectorOf<float, 2 * W>;
    using M = VectorOf<long long, 2 * W>;
};

// The first register's input: the new frame in lanes 0-1, the last register's first W - 1 sections'
// outputs after them.
template <int W>
INLINE typename Lanes<W>::V shiftedIn(const typename Lanes<W>::V& fresh, const typename Lanes<W>::V& last) {
    if constexpr (W == 2) return __builtin_shufflevector(fresh, last, 0, 1, 4, 5);
    else return __builtin_shufflevector(fresh, last, 0, 1, 8, 9, 10, 11, 12, 13);
}

// Rounded samples back to 64 bits. The compiler splits the 512-bit conversion into halves when it is
// left to itself, so that one is asked for by name (in its masked form, every lane kept); it is inlined
// only into the 512-bit entry point, which flattens everything it calls into itself.
INLINE void widen(Lanes<2>::V& to, const Lanes<2>::F& from) { to = __builtin_convertvector(from, Lanes<2>::V); }
__attribute__((target("avx512f"))) inline void widen(Lanes<4>::V& to, const Lanes<4>::F& from) {
    to = Lanes<4>::V(_mm512_maskz_cvtps_pd(0xFF, __m256(from)));
}

// A frame's two samples in lanes 0-1 of a register (the other lanes are left as they come): one 8-byte
// load and one conversion. Written through a reference like `widen`: a wide vector returned by value from
// a function with a target of its own changes the calling convention, which clang refuses.
template <int W> void framePair(const float* p, typename Lanes<W>::V& to);
template <> __attribute__((target("avx"))) inline void framePair<2>(const float* p, Lanes<2>::V& to) {
    to = Lanes<2>::V(_mm256_castpd128_pd256(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))));
}
template <> __attribute__((target("avx512f"))) inline void framePair<4>(const float* p, Lanes<4>::V& to) {
    to = Lanes<4>::V(_mm512_castpd128_pd512(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))));
}

// A pipeline of P registers with W x P section slots, the real sections first; slot s sits in register
// s % P, lanes 2 (s / P) and 2 (s / P) + 1, so each register's input is the previous register's output
// lane for lane, and only the first register's input is shifted. In step t, slot s works on frame t - s,
// taking as input what slot s - 1 gave in step t - 1: the sections' recursions overlap instead of
// waiting on each other, and every section still sees exactly the rounded samples it would see alone.
template <int W, int P> struct Pipeline {
    using V = typename Lanes<W>::V;
    using F = typename Lanes<W>::F;
    using M = typename Lanes<W>::M;

    V b0[P], b1[P], b2[P], a1[P], a2[P];
    V z1[P], z2[P], out[P];
    float* data;
    size_t stride;
    int64_t n;
    int last;  // slot of the last real section: the pipeline's delay in frames
    int lastFloat;  // where the last real section's output sits in `staged`

    // Lanes 0 to 2c - 1 set, for c = 0 ... W: the lanes of a register's first c sections.
    struct Prefixes {
        alignas(64) long long lanes[W + 1][2 * W] = {};
        constexpr Prefixes() {
            for (int c = 0; c <= W; ++c)
                for (int k = 0; k < 2 * c; ++k) lanes[c][k] = -1;
        }
    };
    static constexpr Prefixes prefixes{};
    static INLINE M prefix(int c) {
        M m;
        std::memcpy(&m, prefixes.lanes[c], sizeof m);
        return m;
    }

    // How many of register J's sections (slots J, J + P, ...) have reached frame `f` in step t.
    template <int J> static INLINE int reached(int64_t t, int64_t f) {
        const int64_t past = t - f - J;
        return past < 0 ? 0 : int(std::min<int64_t>(past / P + 1, W));
    }

    // Frame t in lanes 0-1 (the other lanes are taken from the last register).
    INLINE V fresh(int64_t t, bool guarded) const {
        V frame{};
        if (!guarded || t < n) framePair<W>(data + size_t(t) * stride, frame);
        return frame;
    }

    // Register J's part of step t, from the last register to the first, so that each reads the previous
    // step's outputs; `first` is the first register's input, made before the last register moved on.
    // Unrolled at compile time, so the delay words stay in registers. In the first and last steps, lanes
    // whose frame lies outside the buffer keep their delay words; their masks come from a constant table,
    // indexed by two counts of integer arithmetic (no lane-by-lane compares assembled in memory).
    template <int J, bool Guarded> INLINE void stage(int64_t t, const V& first, F* staged) {
        const V x = J == 0 ? first : out[J == 0 ? 0 : J - 1];
        const V y = b0[J] * x + z1[J];
        V a = b1[J] * x - a1[J] * y + z2[J];
        V b = b2[J] * x - a2[J] * y;
        if constexpr (Guarded) {
            // Lanes whose frame t - slot lies in [0, n): those past frame 0 but not past frame n.
            const M m = prefix(reached<J>(t, 0)) & ~prefix(reached<J>(t, n));
            a = m ? a : z1[J];
            b = m ? b : z2[J];
        }
        z1[J] = a;
        z2[J] = b;
        const F rounded = __builtin_convertvector(y, F);
        widen(out[J], rounded);
        staged[J] = rounded;
        if constexpr (J > 0) stage<J - 1, Guarded>(t, first, staged);
    }

    // The last real section's output (frame t - last) is taken from the rounded outputs of every register,
    // kept in memory: its register is known only at run time, and a choice inside the steps would cost
    // more than the stores.
    template <bool Guarded> INLINE void step(int64_t t, F* staged) {
        stage<P - 1, Guarded>(t, shiftedIn<W>(fresh(t, Guarded), out[P - 1]), staged);
        const int64_t f = t - last;
        if (!Guarded || (f >= 0 && f < n)) {
            const float* from = reinterpret_cast<const float*>(staged) + lastFloat;
            float* p = data + size_t(f) * stride;
            p[0] = from[0];
            p[1] = from[1];
        }
    }

    INLINE void run() {
        F staged[P];  // each step's rounded outputs
        int64_t t = 0;
        for (; t < last && t < n + last; ++t) step<true>(t, staged);
        for (; t < n; ++t) step<false>(t, staged);
        for (; t < n + last; ++t) step<true>(t, staged);
    }
};

// One pipeline over `count` (at most W x P) sections; pads beyond them have zero coefficients and are
// never read back.
template <int W, int P>
INLINE void runGroup(float* data, size_t stride, uint32_t frames, const double* c, double* z1, double* z2, int count) {
    Pipeline<W, P> p;
    p.data = data;
    p.stride = stride;
    p.n = frames;
    p.last = count - 1;
    p.lastFloat = 2 * W * (p.last % P) + 2 * (p.last / P);
    for (int j = 0; j < P; ++j)
        p.b0[j] = p.b1[j] = p.b2[j] = p.a1[j] = p.a2[j] = p.z1[j] = p.z2[j] = p.out[j] = typename Lanes<W>::V{};
    for (int s = 0; s < count; ++s) {
        const int j = s % P, lane = 2 * (s / P);
        const double* k = c + 5 * s;
        for (int side = 0; side < 2; ++side) {
            p.b0[j][lane + side] = k[0];
            p.b1[j][lane + side] = k[1];
            p.b2[j][lane + side] = k[2];
            p.a1[j][lane + side] = k[3];
            p.a2[j][lane + side] = k[4];
            p.z1[j][lane + side] = z1[2 * s + side];
            p.z2[j][lane + side] = z2[2 * s + side];
        }
    }
    p.run();
    for (int s = 0; s < count; ++s)
        for (int side = 0; side < 2; ++side) {
            z1[2 * s + side] = p.z1[s % P][2 * (s / P) + side];
            z2[2 * s + side] = p.z2[s % P][2 * (s / P) + side];
        }
}

// Groups of at most W x kMaxRegisters sections, as even as possible, each over the whole pair before the next.
template <int W>
INLINE void runSections(float* data, size_t stride, uint32_t frames, const double* c, double* z1, double* z2,
                        int count) {
    const int perGroup = W * kMaxRegisters;
    const int groups = (count + perGroup - 1) / perGroup;
    for (int g = 0, s = 0; g < groups; ++g) {
        const int size = count / groups + (g < count % groups ? 1 : 0);
        double* w1 = z1 + 2 * s;
        double* w2 = z2 + 2 * s;
        const double* k = c + 5 * s;
        switch ((size + W - 1) / W) {
        case 7: runGroup<W, 7>(data, stride, frames, k, w1, w2, size); break;
        case 6: runGroup<W, 6>(data, stride, frames, k, w1, w2, size); break;
        case 5: runGroup<W, 5>(data, stride, frames, k, w1, w2, size); break;
        case 4: runGroup<W, 4>(data, stride, frames, k, w1, w2, size); break;
        case 3: runGroup<W, 3>(data, stride, frames, k, w1, w2, size); break;
        case 2: runGroup<W, 2>(data, stride, frames, k, w1, w2, size); break;
        default: runGroup<W, 1>(data, stride, frames, k, w1, w2, size); break;
        }
        s += size;
    }
}

__attribute__((target("avx"))) void sections256(float* data, size_t stride, uint32_t frames, const double* c,
                                                double* z1, double* z2, int count) {
    runSections<2>(data, stride, frames, c, z1, z2, count);
}

__attribute__((target("avx512f"), flatten)) void sections512(float* data, size_t stride, uint32_t frames, const double* c,
                                                    double* z1, double* z2, int count) {
    runSections<4>(data, stride, frames, c, z1, z2, count);
}

}  // namespace

void runWideStereoSections(WidePath path, float* data, size_t stride, uint32_t frames, const double* c, double* z1,
                           double* z2, int count) noexcept {
    if (count <= 0 || count > kMaxSections || frames == 0) return;
    if (path == WidePath::avx512) sections512(data, stride, frames, c, z1, z2, count);
    else sections256(data, stride, frames, c, z1, z2, count);
}

#else

void runWideStereoSections(WidePath, float*, size_t, uint32_t, const double*, double*, double*, int) noexcept {}

#endif

}  // namespace quill::dsp
