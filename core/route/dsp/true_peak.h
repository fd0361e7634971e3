#pragma once
// The limiter's look between samples: each frame's window of the look-ahead ring is convolved with the
// three interpolation tables (a quarter, half and three quarters of a sample after tap L - 1).

namespace quill::dsp {

inline constexpr int kMaxLookAhead = 64;  // bounds the limiter's scratch on the IO thread's stack

// Per-phase tables with every tap doubled, to meet interleaved (left, right) pairs.
using DoubledTables = float[3][2 * 2 * kMaxLookAhead];

// For i in [0, frames): peaks[i] = the largest magnitude of the six interpolated values (three phases, two
// channels) of the window of `taps` interleaved frames starting at line + 2 (i + 1).
void interpolatedPeaks(const float* line, int frames, int taps, const DoubledTables& tables, float* peaks) noexcept;

}  // namespace quill::dsp
