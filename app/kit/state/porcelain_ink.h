#pragma once
// The porcelain dress of the secondary screens. PorcelainInk is a colour set chosen once, when a face
// is drawn (paper in the sky look, lacquer at night), so a whole face paints from one choice;
// SetupPorcelain's colours pick their value at each read, like the console palette.

#include "app/kit/state/color.h"
#include "platform/desktop/preference_store.h"

#include <string_view>

namespace quill {

namespace PorcelainShim {
inline constexpr std::string_view interfaceKey = "interface";
inline constexpr std::string_view porcelainValue = "porcelain";
// Exactly "porcelain"; case matters.
inline bool isPorcelain(std::string_view stored) { return stored == porcelainValue; }
}  // namespace PorcelainShim

struct PorcelainInk {
    bool lacquer = false;  // the dark variant of the night look

    static PorcelainInk make(bool sky) { return PorcelainInk{!sky}; }

    Color groundStart() const { return pick(0xFBFAF7, 0x0C0C0D); }
    Color groundEnd() const { return pick(0xECE8DF, 0x050505); }
    Color bloom() const { return Color::white(1, lacquer ? 0.04 : 0.7); }
    Color panelStart() const { return pick(0xFFFFFF, 0x121212); }
    Color panelEnd() const { return pick(0xF6F3EC, 0x0A0A0A); }
    Color text() const { return pick(0x141414, 0xF4EFE6); }
    Color secondary() const { return pick(0x6B6558, 0xA99D88); }
    Color hairline() const { return pick(0xB08D57, 0xC9A46A).withOpacity(0.45); }
    Color onFill() const { return pick(0x141414, 0xC9A46A); }
    Color onText() const { return pick(0xF3E2C4, 0x0B0B0B); }
    Color shadow() const { return lacquer ? Color::black(0.6) : Color::porcelainHex(0x6B6558, 0.12); }
    // Top to bottom.
    Gradient panel() const { return Gradient::even({panelStart(), panelEnd()}); }

    friend bool operator==(const PorcelainInk&, const PorcelainInk&) = default;

private:
    Color pick(uint32_t paper, uint32_t lacquerHex) const { return Color::porcelainHex(lacquer ? lacquerHex : paper); }
};

namespace SetupPorcelain {
inline constexpr std::string_view interfaceKey = "interface";
inline constexpr std::string_view porcelainValue = "porcelain";
inline constexpr double panelRadius = 4;
inline constexpr double pillRadius = 2;

inline bool isOn(std::string_view stored) { return PorcelainShim::isPorcelain(stored); }
// The installed preferences' "interface" is exactly "porcelain" now.
bool isOnNow();
bool isOnNow(const desktop::PreferenceStore& store);
bool light();  // the sky switch now

Color groundTop();
Color groundBottom();
Color panelTop();
Color panelBottom();
Color chip();
Color secondary();
Color gold();
Color hairline();
Color inkHairline();
Color primaryFill();
Color primaryText();
Color text();
Color good();
Color waiting();
Color bad();
Color none();
// Top-leading to bottom-trailing; top to bottom.
Gradient ground();
Gradient panel();
}  // namespace SetupPorcelain

}  // namespace quill
