#pragma once
// An sRGB colour as three components in 0...1, opaque.

namespace quill {

struct RGBComponents {
    double r = 0;
    double g = 0;
    double b = 0;
    friend bool operator==(const RGBComponents&, const RGBComponents&) = default;
};

}  // namespace quill
