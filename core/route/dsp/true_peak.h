#pragma once
// The limiter's look between samples: each frame's window of the look-ahead ring is convolved with the
// three interpolation tables (a quarter, half and three quarters of a sample after tap L - 1). Every path
// adds the products tap by tap, first tap first, so all give the same bits; the wide paths work on
// several frames at once, one frame to a lane.

#include "core/route/dsp/cpu_features.h"

namespace quill::dsp {

inline constexpr int kMaxLookAhead = 64;  // bounds the limiter's scratch on the IO thread's stack
inline constexpr int kMaxPeakFrames = 256;  // frames one call may ask for

// For i in [0, frames): peaks[i] = the largest magnitude of the six interpolated values (three phases, two
// channels) of the window of `taps` interleaved (left, right) frames starting at line + 2 (i + 1).
// `tables` holds the three phases' `taps` taps one after the other. frames <= kMaxPeakFrames,
// taps <= 2 kMaxLookAhead; `path` must be offered by the processor.
void interpolatedPeaks(WidePath path, const float* line, int frames, int taps, const float* tables,
                       float* peaks) noexcept;

}  // namespace quill::dsp
