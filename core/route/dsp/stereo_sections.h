#pragma once
// The equaliser's stereo sections on 256-bit registers: two sections of a stereo pair per register, run
// as a skewed pipeline. Same arithmetic, same order, same results as one section at a time; chosen at run
// time on processors that have AVX.

#include <cstddef>
#include <cstdint>

namespace quill::dsp {

// Runs `count` sections in index order over an interleaved pair of channels at `data` (frame f at
// data[f * stride], data[f * stride + 1]); each section over the whole pair before the next, its output
// rounded to 32 bits. `coefficients` holds count x (b0, b1, b2, a1, a2); `z1` and `z2` count x (left,
// right) delay words, updated. Only call when hasAvx() (cpu_features.h).
void runWideStereoSections(float* data, size_t stride, uint32_t frames, const double* coefficients, double* z1,
                           double* z2, int count) noexcept;

}  // namespace quill::dsp
