#pragma once
// The equaliser's stereo sections on wide registers: several sections of a stereo pair per register (two
// on 256-bit registers, four on 512-bit ones), run as a skewed pipeline. Same arithmetic, same order,
// same results as one section at a time.

#include "core/route/dsp/cpu_features.h"

#include <cstddef>
#include <cstdint>

namespace quill::dsp {

// Runs `count` sections in index order over an interleaved pair of channels at `data` (frame f at
// data[f * stride], data[f * stride + 1]); each section over the whole pair before the next, its output
// rounded to 32 bits. `coefficients` holds count x (b0, b1, b2, a1, a2); `z1` and `z2` count x (left,
// right) delay words, updated. `path` is avx or avx512 and offered by the processor (cpu_features.h).
void runWideStereoSections(WidePath path, float* data, size_t stride, uint32_t frames, const double* coefficients,
                           double* z1, double* z2, int count) noexcept;

}  // namespace quill::dsp
