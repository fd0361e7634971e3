#pragma once
// The porcelain interface's colours: warm paper whites with gold in the sky look, near-black lacquer
// with gold at night. Like the console palette, each read picks its value by the sky switch now.

#include "app/kit/state/color.h"

#include <array>
#include <cstdint>

namespace quill::Porcelain {

inline constexpr double panelRadius = 4;
inline constexpr double wellRadius = 4;

// The light value (0xRRGGBB) while the sky switch is on, the dark one otherwise.
Color pick(uint32_t light, uint32_t dark);

Color groundStart();
Color groundEnd();
Color panelStart();
Color panelEnd();
Color chip();       // fill of wells
Color groove();     // fader slots and slider tracks
Color text();       // porcelain ink
Color secondary();  // section labels, detent mark
Color gold();
Color level();      // text at opacity 0.7
Color shadow();     // drop shadows
std::array<Color, 3> glazeStops();  // centre first

// The glaze of caps and knobs: centred at the top centre, from 0 to max(r * 1.4, 1).
RadialGradient glaze(double r);

}  // namespace quill::Porcelain
