/*
 * Gives the porcelain colours through pick, which reads the sky switch on each call, so a view has
 * to read them again after the switch changes. The translucent level and the glaze gradient are
 * derived from those picks and need no switch of their own.
 */
#include "app/kit/state/porcelain_palette.h"

#include "app/kit/state/console_palette.h"

namespace quill::Porcelain {

Color pick(uint32_t light, uint32_t dark) { return Color::porcelainHex(Console::sky() ? light : dark); }

Color groundStart() { return pick(0xFBFAF7, 0x0C0C0D); }
Color groundEnd() { return pick(0xECE8DF, 0x050505); }
Color panelStart() { return pick(0xFFFFFF, 0x121212); }
Color panelEnd() { return pick(0xF6F3EC, 0x0A0A0A); }
Color chip() { return pick(0xFFFDF8, 0x0A0A0A); }
Color groove() { return pick(0xECE8DF, 0x050505); }
Color text() { return pick(0x141414, 0xF4EFE6); }
Color secondary() { return pick(0x6B6558, 0xA99D88); }
Color gold() { return pick(0xB08D57, 0xC9A46A); }
Color level() { return text().withOpacity(0.7); }
Color shadow() { return Console::sky() ? Color::porcelainHex(0x6B6558, 0.12) : Color::black(0.5); }

std::array<Color, 3> glazeStops() {
    return {pick(0xFFFFFF, 0x3A3A3C), pick(0xF1EDE5, 0x151516), pick(0xDCD5C7, 0x050505)};
}

RadialGradient glaze(double r) {
    auto stops = glazeStops();
    // The floor of 1 keeps the radius from shrinking to nothing: r = 20 gives 28, while r = 0.5
    // gives 0.7 and is raised to 1.
    return RadialGradient{Gradient::even({stops[0], stops[1], stops[2]}), 0.5, 0.0, 0.0, r * 1.4 > 1.0 ? r * 1.4 : 1.0};
}

}  // namespace quill::Porcelain
