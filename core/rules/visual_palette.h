#pragma once
// Band colours of the visualiser: each palette is a linear ramp of hue, saturation and brightness
// across the bands.

#include <array>
#include <optional>
#include <string_view>

#include "core/rules/rgb_components.h"

namespace quill {

struct VisualHSB {
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    // Hexcone conversion, for a finite hue.
    RGBComponents rgb() const;
    friend bool operator==(const VisualHSB&, const VisualHSB&) = default;
};

enum class VisualPalette { spectrum, rainbow, neon, sunset, ocean, acid, natural, mono };

std::string_view toWord(VisualPalette palette);
std::optional<VisualPalette> visualPaletteFromWord(std::string_view word);

namespace VisualPalettes {

inline constexpr std::array<VisualPalette, 8> allCases{
    VisualPalette::spectrum, VisualPalette::rainbow, VisualPalette::neon, VisualPalette::sunset,
    VisualPalette::ocean, VisualPalette::acid, VisualPalette::natural, VisualPalette::mono,
};
// With colour cycling on, the hues turn once every 25 seconds of visual clock.
inline constexpr double cycleTurnsPerSecond = 0.04;

// Colour of band `index` of `count`; `cycle` is a hue offset in turns, `light` the light theme.
VisualHSB hsb(VisualPalette palette, int index, int count, double cycle, bool light);

}  // namespace VisualPalettes
}  // namespace quill
