#include "core/route/dsp/stereo_sections.h"

// This file is compiled for the baseline processor; only the functions marked WIDE use AVX, and they are
// all internal to it, so no AVX code can stand in for a shared inline function elsewhere.

namespace quill::dsp {

#if defined(__x86_64__) || defined(__i386__)

}  // namespace quill::dsp

#include <immintrin.h>

namespace quill::dsp {

namespace {

#define WIDE __attribute__((target("avx"), always_inline)) inline

typedef double Quad __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));

// Two sections side by side: lanes 0-1 the first section's (left, right), lanes 2-3 the second's.
struct QuadSection {
    Quad b0, b1, b2, a1, a2;
};

WIDE Quad rounded(Quad v) { return Quad(_mm256_cvtps_pd(_mm256_cvtpd_ps(__m256d(v)))); }

// Pipeline of P pairs (2P sections): in step t, pair j runs section 2j on frame t - 2j and section 2j + 1 on
// frame t - 2j - 1; each pair's input is the previous step's outputs of the sections before it.
template <int P> struct Pipeline {
    const QuadSection* s;
    Quad z1[P], z2[P], out[P];
    float* data;
    size_t stride;
    int64_t n;

    template <int J, bool Guarded> WIDE void stage(int64_t t) {
        Quad x;
        if constexpr (J == 0) {
            Quad fresh = {0, 0, 0, 0};
            if (!Guarded || (t >= 0 && t < n)) {
                const float* p = data + size_t(t) * stride;
                fresh[0] = p[0];
                fresh[1] = p[1];
            }
            x = Quad(_mm256_permute2f128_pd(__m256d(fresh), __m256d(out[0]), 0x20));
        } else {
            x = Quad(_mm256_permute2f128_pd(__m256d(out[J - 1]), __m256d(out[J]), 0x21));
        }
        Quad a = z1[J], b = z2[J];
        const Quad y = s[J].b0 * x + a;
        a = s[J].b1 * x - s[J].a1 * y + b;
        b = s[J].b2 * x - s[J].a2 * y;
        if constexpr (Guarded) {
            // A lane whose frame lies outside the buffer keeps its delay words.
            const int64_t f0 = t - 2 * J, f1 = f0 - 1;
            if (f0 < 0 || f0 >= n) {
                a[0] = z1[J][0], a[1] = z1[J][1], b[0] = z2[J][0], b[1] = z2[J][1];
            }
            if (f1 < 0 || f1 >= n) {
                a[2] = z1[J][2], a[3] = z1[J][3], b[2] = z2[J][2], b[3] = z2[J][3];
            }
        }
        z1[J] = a;
        z2[J] = b;
        out[J] = rounded(y);
        if constexpr (J == P - 1) {
            const int64_t f = t - (2 * P - 1);
            if (!Guarded || (f >= 0 && f < n)) {
                float* p = data + size_t(f) * stride;
                p[0] = float(y[2]);
                p[1] = float(y[3]);
            }
        }
    }
    template <int J, bool Guarded> WIDE void steps(int64_t t) {
        stage<J, Guarded>(t);
        if constexpr (J > 0) steps<J - 1, Guarded>(t);
    }
    WIDE void run() {
        const int64_t lead = 2 * P - 1;
        int64_t t = 0;
        for (; t < lead && t < n + lead; ++t) steps<P - 1, true>(t);
        for (; t < n; ++t) steps<P - 1, false>(t);
        for (; t < n + lead; ++t) steps<P - 1, true>(t);
    }
};

template <int P>
__attribute__((target("avx"))) void runGroup(float* data, size_t stride, uint32_t frames, const QuadSection* sections,
                                             double* z1, double* z2) {
    Pipeline<P> p;
    p.s = sections;
    p.data = data;
    p.stride = stride;
    p.n = frames;
    for (int j = 0; j < P; ++j) {
        p.z1[j] = Quad{z1[4 * j], z1[4 * j + 1], z1[4 * j + 2], z1[4 * j + 3]};
        p.z2[j] = Quad{z2[4 * j], z2[4 * j + 1], z2[4 * j + 2], z2[4 * j + 3]};
        p.out[j] = Quad{0, 0, 0, 0};
    }
    p.run();
    for (int j = 0; j < P; ++j)
        for (int lane = 0; lane < 4; ++lane) {
            z1[4 * j + lane] = p.z1[j][lane];
            z2[4 * j + lane] = p.z2[j][lane];
        }
}

constexpr int kMaxSections = 32;

}  // namespace



void runWideStereoSections(float* data, size_t stride, uint32_t frames, const double* c, double* z1, double* z2,
                           int count) noexcept {
    if (count <= 0 || count > kMaxSections || frames == 0) return;
    // Sections in pairs; an odd count is made even with a section that passes its input unchanged.
    const int pairs = (count + 1) / 2;
    QuadSection quads[kMaxSections / 2];
    double w1[2 * kMaxSections] = {}, w2[2 * kMaxSections] = {};
    for (int k = 0; k < 2 * pairs; ++k) {
        const bool real = k < count;
        const double* s = c + 5 * k;
        const double v[5] = {real ? s[0] : 1.0, real ? s[1] : 0.0, real ? s[2] : 0.0, real ? s[3] : 0.0,
                             real ? s[4] : 0.0};
        QuadSection& q = quads[k / 2];
        const int lane = 2 * (k % 2);
        Quad* fields[5] = {&q.b0, &q.b1, &q.b2, &q.a1, &q.a2};
        for (int i = 0; i < 5; ++i) {
            (*fields[i])[lane] = v[i];
            (*fields[i])[lane + 1] = v[i];
        }
        if (real) {
            w1[2 * k] = z1[2 * k], w1[2 * k + 1] = z1[2 * k + 1];
            w2[2 * k] = z2[2 * k], w2[2 * k + 1] = z2[2 * k + 1];
        }
    }
    // Groups of at most seven pairs, as even as possible: the more sections overlap, the less each waits
    // on its own recursion, until the registers run out.
    const int groups = (pairs + 6) / 7;
    for (int g = 0, j = 0; g < groups; ++g) {
        const int size = pairs / groups + (g < pairs % groups ? 1 : 0);
        switch (size) {
        case 7: runGroup<7>(data, stride, frames, quads + j, w1 + 4 * j, w2 + 4 * j); break;
        case 6: runGroup<6>(data, stride, frames, quads + j, w1 + 4 * j, w2 + 4 * j); break;
        case 5: runGroup<5>(data, stride, frames, quads + j, w1 + 4 * j, w2 + 4 * j); break;
        case 4: runGroup<4>(data, stride, frames, quads + j, w1 + 4 * j, w2 + 4 * j); break;
        case 3: runGroup<3>(data, stride, frames, quads + j, w1 + 4 * j, w2 + 4 * j); break;
        case 2: runGroup<2>(data, stride, frames, quads + j, w1 + 4 * j, w2 + 4 * j); break;
        default: runGroup<1>(data, stride, frames, quads + j, w1 + 4 * j, w2 + 4 * j); break;
        }
        j += size;
    }
    for (int k = 0; k < count; ++k) {
        z1[2 * k] = w1[2 * k], z1[2 * k + 1] = w1[2 * k + 1];
        z2[2 * k] = w2[2 * k], z2[2 * k + 1] = w2[2 * k + 1];
    }
}

#else

void runWideStereoSections(float*, size_t, uint32_t, const double*, double*, double*, int) noexcept {}

#endif

}  // namespace quill::dsp
