#pragma once
// Second-order sections in transposed direct form II with 64-bit state, for one channel (double) or a
// stereo pair that shares its coefficients (two lanes of a vector, left and right).

#include "core/equalizer/biquad.h"

#include <cmath>
#include <cstring>

namespace quill::dsp {

typedef double Lanes2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

template <typename V> struct SectionOf {
    V b0, b1, b2, a1, a2;
};

inline SectionOf<double> sectionOf(const Biquad& s, double) { return {s.b0, s.b1, s.b2, s.a1, s.a2}; }
inline SectionOf<Lanes2> sectionOf(const Biquad& s, Lanes2) {
    return {Lanes2{s.b0, s.b0}, Lanes2{s.b1, s.b1}, Lanes2{s.b2, s.b2}, Lanes2{s.a1, s.a1}, Lanes2{s.a2, s.a2}};
}

// y = b0 x + z1; z1 <- b1 x - a1 y + z2; z2 <- b2 x - a2 y.
template <typename V> inline V runSection(const SectionOf<V>& s, V x, V& z1, V& z2) {
    const V y = s.b0 * x + z1;
    z1 = s.b1 * x - s.a1 * y + z2;
    z2 = s.b2 * x - s.a2 * y;
    return y;
}

// After a block: words below `floor` in magnitude become 0, and a non-finite pair restarts from 0.
inline void flushState(double& z1, double& z2, double floor) {
    if (!std::isfinite(z1) || !std::isfinite(z2)) {
        z1 = 0;
        z2 = 0;
        return;
    }
    if (std::fabs(z1) < floor) z1 = 0;
    if (std::fabs(z2) < floor) z2 = 0;
}

// Two sections in cascade on a pair of channels (two lanes), without rounding between them. `state` holds
// eight delay words: (z1, z2) of the first section, then of the second, for the first channel, then the
// same for the second channel; they are flushed below `floor` afterwards. The second section runs one
// frame behind the first, so that the two recursions overlap. `input(f)` gives frame f as two lanes;
// `output(f, y)` takes the cascade's result for frame f, in order.
template <typename In, typename Out>
void runCascade(const SectionOf<Lanes2>& first, const SectionOf<Lanes2>& second, double* state, uint32_t frames,
                double floor, In input, Out output) {
    Lanes2 z[4] = {{state[0], state[4]}, {state[1], state[5]}, {state[2], state[6]}, {state[3], state[7]}};
    if (frames > 0) {
        Lanes2 between = runSection(first, input(0), z[0], z[1]);
        for (uint32_t f = 1; f < frames; ++f) {
            const Lanes2 y = runSection(second, between, z[2], z[3]);
            between = runSection(first, input(f), z[0], z[1]);
            output(f - 1, y);
        }
        output(frames - 1, runSection(second, between, z[2], z[3]));
    }
    for (int lane = 0; lane < 2; ++lane)
        for (int k = 0; k < 2; ++k) {
            double z1 = z[2 * k][lane], z2 = z[2 * k + 1][lane];
            flushState(z1, z2, floor);
            state[4 * lane + 2 * k] = z1;
            state[4 * lane + 2 * k + 1] = z2;
        }
}

// 32-bit samples in and out of a lane vector.
inline Lanes2 widen(Floats2 v) { return __builtin_convertvector(v, Lanes2); }
inline Floats2 narrow(Lanes2 v) { return __builtin_convertvector(v, Floats2); }

// One frame of an interleaved pair (two adjacent samples) as two lanes, a sample that is not finite as 0.
inline Lanes2 finitePairAt(const float* p) {
    Floats2 v;
    std::memcpy(&v, p, sizeof v);
    const Floats2 zero = {}, magnitude = v < zero ? -v : v;
    return widen(magnitude <= zero + 3.4028235e38f ? v : zero);
}
inline void storePairAt(float* p, Lanes2 y) {
    const Floats2 v = narrow(y);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace quill::dsp
