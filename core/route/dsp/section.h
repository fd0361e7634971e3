#pragma once
// Second-order sections in transposed direct form II with 64-bit state, for one channel (double) or a
// stereo pair that shares its coefficients (two lanes of a vector, left and right).

#include "core/route/dsp/biquad.h"

#include <cmath>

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

// 32-bit samples in and out of a lane vector.
inline Lanes2 widen(Floats2 v) { return __builtin_convertvector(v, Lanes2); }
inline Floats2 narrow(Lanes2 v) { return __builtin_convertvector(v, Floats2); }

}  // namespace quill::dsp
