#pragma once
// One second-order filter section, normalised so that a0 = 1.

namespace quill {

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static constexpr Biquad identity() { return Biquad{}; }
    constexpr bool isIdentity() const { return b0 == 1 && b1 == 0 && b2 == 0 && a1 == 0 && a2 == 0; }
    friend constexpr bool operator==(const Biquad&, const Biquad&) = default;
};

}  // namespace quill
