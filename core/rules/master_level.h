#pragma once
// The master level: every application's stereo level combined into one.

#include <algorithm>
#include <vector>

namespace quill::MasterLevel {

// A stereo level pair, linear (0 = silence).
struct Channels {
    float left = 0;
    float right = 0;
    float peak() const { return std::max(left, right); }
    bool operator==(const Channels&) const = default;
};

// Per side: each value counts as 0 when not finite and is clamped to 0...1; the side is the square root
// of the sum of squares, capped at 1.
Channels combine(const std::vector<Channels>& levels);

}  // namespace quill::MasterLevel
