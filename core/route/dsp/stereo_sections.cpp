#include "core/route/dsp/stereo_sections.h"

#include "core/route/dsp/vectors.h"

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

// W sections side by side in one register, each on (left, right): lanes 2m and 2m + 1 belong to section m.
template <int W> struct Lanes {
    using V = VectorOf<double, 2 * W>;
    using F = VectorOf<float, 2 * W>;
    using M = VectorOf<long long, 2 * W>;
};

// The input of a register: the previous register's last section's output in lanes 0-1, its own first
// W - 1 sections' outputs after them.
template <int W>
INLINE typename Lanes<W>::V shifted(const typename Lanes<W>::V& previous, const typename Lanes<W>::V& own) {
    if constexpr (W == 2) return __builtin_shufflevector(previous, own, 2, 3, 4, 5);
    else return __builtin_shufflevector(previous, own, 6, 7, 8, 9, 10, 11, 12, 13);
}

// Rounded samples back to 64 bits. The compiler splits the 512-bit conversion into halves when it is
// left to itself, so that one is asked for by name (in its masked form, every lane kept); it is inlined
// only into the 512-bit entry point, which flattens everything it calls into itself.
INLINE void widen(Lanes<2>::V& to, const Lanes<2>::F& from) { to = __builtin_convertvector(from, Lanes<2>::V); }
__attribute__((target("avx512f"))) inline void widen(Lanes<4>::V& to, const Lanes<4>::F& from) {
    to = Lanes<4>::V(_mm512_maskz_cvtps_pd(0xFF, __m256(from)));
}

// A pipeline of P registers (W x P section slots, the real ones first). In step t, slot s works on frame
// t - s, taking as input what slot s - 1 gave in step t - 1: the sections' recursions overlap instead of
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

    INLINE V fresh(int64_t t, bool guarded) const {
        V v = {};
        if (!guarded || (t >= 0 && t < n)) {
            const float* p = data + size_t(t) * stride;
            const double l = p[0], r = p[1];
            for (int k = 0; k < 2 * W; k += 2) v[k] = l, v[k + 1] = r;
        }
        return v;
    }

    // Lanes whose frame lies outside the buffer keep their delay words.
    INLINE M inside(int64_t t, int j) const {
        M m = {};
        for (int k = 0; k < 2 * W; ++k) {
            const int64_t f = t - (W * j + k / 2);
            m[k] = (f >= 0 && f < n) ? -1 : 0;
        }
        return m;
    }

    // Register J's part of step t; the registers go from the last to the first, so that each reads the
    // previous step's outputs. Unrolled at compile time, so the delay words stay in registers.
    template <int J, bool Guarded> INLINE void stage(int64_t t, const V& first) {
        const V x = shifted<W>(J == 0 ? first : out[J == 0 ? 0 : J - 1], out[J]);
        const V y = b0[J] * x + z1[J];
        V a = b1[J] * x - a1[J] * y + z2[J];
        V b = b2[J] * x - a2[J] * y;
        if constexpr (Guarded) {
            const M m = inside(t, J);
            a = m ? a : z1[J];
            b = m ? b : z2[J];
        }
        z1[J] = a;
        z2[J] = b;
        const F rounded = __builtin_convertvector(y, F);
        widen(out[J], rounded);
        if constexpr (J == P - 1) {
            const int64_t f = t - last;
            if (!Guarded || (f >= 0 && f < n)) {
                const int lane = 2 * (last - W * (P - 1));
                float* p = data + size_t(f) * stride;
                p[0] = rounded[lane];
                p[1] = rounded[lane + 1];
            }
        }
        if constexpr (J > 0) stage<J - 1, Guarded>(t, first);
    }

    template <bool Guarded> INLINE void step(int64_t t) { stage<P - 1, Guarded>(t, fresh(t, Guarded)); }

    INLINE void run() {
        int64_t t = 0;
        for (; t < last && t < n + last; ++t) step<true>(t);
        for (; t < n; ++t) step<false>(t);
        for (; t < n + last; ++t) step<true>(t);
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
    for (int j = 0; j < P; ++j) {
        p.b0[j] = p.b1[j] = p.b2[j] = p.a1[j] = p.a2[j] = p.z1[j] = p.z2[j] = p.out[j] = typename Lanes<W>::V{};
        for (int m = 0; m < W; ++m) {
            const int s = W * j + m;
            if (s >= count) break;
            const double* k = c + 5 * s;
            for (int lane = 2 * m; lane < 2 * m + 2; ++lane) {
                p.b0[j][lane] = k[0];
                p.b1[j][lane] = k[1];
                p.b2[j][lane] = k[2];
                p.a1[j][lane] = k[3];
                p.a2[j][lane] = k[4];
                p.z1[j][lane] = z1[2 * s + lane - 2 * m];
                p.z2[j][lane] = z2[2 * s + lane - 2 * m];
            }
        }
    }
    p.run();
    for (int s = 0; s < count; ++s)
        for (int side = 0; side < 2; ++side) {
            z1[2 * s + side] = p.z1[s / W][2 * (s % W) + side];
            z2[2 * s + side] = p.z2[s / W][2 * (s % W) + side];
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
