#pragma once
// The visualiser's hash noise and fractional part: deterministic, so scenes that use them need no
// stored random tables. Shared by the painting code and the simulations.

#include <cmath>
#include <cstdint>

namespace quill::VDraw {

inline double frac(double x) { return x - std::floor(x); }

inline double hash(std::int64_t n) {
    std::uint64_t x = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<double>((x >> 11) ^ (x >> 43)) * 0x1.0p-53;
}

inline double hash(std::int64_t a, std::int64_t b) {
    const std::uint64_t n = (static_cast<std::uint64_t>(a) * 73856093ULL) ^ (static_cast<std::uint64_t>(b) * 19349663ULL);
    return hash(static_cast<std::int64_t>(n));
}

}  // namespace quill::VDraw
