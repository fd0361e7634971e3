#pragma once
// Colours and gradients as plain values (sRGB components in 0...1), so the palettes need no GUI
// library; the widgets turn them into QColor and QGradient when they paint.

#include <cstdint>
#include <vector>

namespace quill {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    static constexpr Color rgb(double r, double g, double b, double opacity = 1) { return {r, g, b, opacity}; }
    // A grey of that white level.
    static constexpr Color white(double level, double opacity = 1) { return {level, level, level, opacity}; }
    static constexpr Color black(double opacity = 1) { return {0, 0, 0, opacity}; }
    // 0xRRGGBB, each byte divided by 255; bits above 23 are ignored.
    static constexpr Color porcelainHex(uint32_t hex, double opacity = 1) {
        return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, opacity};
    }
    // The same colour at another opacity (replaces, does not multiply).
    constexpr Color withOpacity(double o) const { return {red, green, blue, o}; }

    friend bool operator==(const Color&, const Color&) = default;
};

struct GradientStop {
    double location = 0;  // 0...1 along the gradient
    Color color;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// Stops along a line; the painter says which way it runs (top to bottom unless a Part says otherwise).
struct Gradient {
    std::vector<GradientStop> stops;
    // The colours spaced evenly from 0 to 1.
    static Gradient even(const std::vector<Color>& colors);
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

// A radial gradient: `centre` in unit coordinates of the frame it fills, radii in points.
struct RadialGradient {
    Gradient gradient;
    double centreX = 0.5;
    double centreY = 0;
    double startRadius = 0;
    double endRadius = 1;
    friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
};

}  // namespace quill
