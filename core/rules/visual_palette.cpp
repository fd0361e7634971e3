#include "core/rules/visual_palette.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

struct Ramp {
    std::string_view title;
    double hueBase, hueSpan;
    double saturationFrom, saturationTo;
    double brightnessFrom, brightnessTo;
};

// In declaration order of VisualPalette.
constexpr Ramp ramps[] = {
    {"Spectrum", 0.985, 0.785, 0.95, 0.8, 0.78, 1.0},
    {"Rainbow", 0.0, 0.79, 1.0, 1.0, 1.0, 1.0},
    {"Neon", 0.83, 0.72, 1.0, 0.95, 1.0, 1.0},
    {"Sunset", 0.93, 0.22, 0.9, 0.72, 0.6, 1.0},
    {"Ocean", 0.72, -0.26, 0.95, 0.55, 0.55, 1.0},
    {"Acid", 0.25, -0.45, 1.0, 1.0, 1.0, 0.95},
    {"Natural", 0.08, 0.5, 0.6, 0.45, 0.72, 0.96},
    {"Mono", 0.53, 0.0, 0.95, 0.1, 0.35, 1.0},
};
static_assert(std::size(ramps) == VisualPalettes::allCases.size());

const Ramp& of(VisualPalette palette) { return ramps[static_cast<std::size_t>(palette)]; }

}  // namespace

RGBComponents VisualHSB::rgb() const {
    const double s = saturation;
    const double b = brightness;
    const double h = (hue - std::floor(hue)) * 6;
    const int sector = std::clamp(static_cast<int>(std::floor(h)), 0, 5);
    const double f = h - sector;
    const double p = b * (1 - s);
    const double q = b * (1 - s * f);
    const double t = b * (1 - s * (1 - f));
    switch (sector) {
    case 0: return {b, t, p};
    case 1: return {q, b, p};
    case 2: return {p, b, t};
    case 3: return {p, q, b};
    case 4: return {t, p, b};
    default: return {b, p, q};
    }
}

std::string_view toWord(VisualPalette palette) { return of(palette).title; }

std::optional<VisualPalette> visualPaletteFromWord(std::string_view word) {
    for (VisualPalette palette : VisualPalettes::allCases) {
        if (of(palette).title == word) return palette;
    }
    return std::nullopt;
}

VisualHSB VisualPalettes::hsb(VisualPalette palette, int index, int count, double cycle, bool light) {
    const Ramp& ramp = of(palette);
    const double t = count >= 2 ? static_cast<double>(index) / (count - 1) : 0.0;
    double hue = cycle + ramp.hueBase + t * ramp.hueSpan;
    hue -= std::floor(hue);
    if (!(hue >= 0 && hue < 1)) hue = 0;
    double saturation = ramp.saturationFrom + t * (ramp.saturationTo - ramp.saturationFrom);
    double brightness = ramp.brightnessFrom + t * (ramp.brightnessTo - ramp.brightnessFrom);
    if (light) {
        saturation = std::min(saturation + 0.1, 1.0);
        brightness *= 0.72;
    }
    return {hue, std::clamp(saturation, 0.0, 1.0), std::clamp(brightness, 0.0, 1.0)};
}

}  // namespace quill
