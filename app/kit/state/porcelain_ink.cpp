/*
 * Chooses each colour from a night value and a sky value by asking the console palette's sky
 * switch on every call. Nothing is kept between calls, so a caller that holds on to a Color keeps
 * the look it was read in. The gradients are built from the same functions and follow the switch
 * too. Whether porcelain is on at all is a separate question, read from the preference store.
 */
#include "app/kit/state/porcelain_ink.h"

#include "app/kit/state/console_palette.h"

namespace quill::SetupPorcelain {

namespace {
// The night value comes first here, the reverse of Porcelain::pick, so a pair copied between the
// two must be swapped.
Color pick(uint32_t night, uint32_t sky, double opacity = 1) {
    return Color::porcelainHex(Console::sky() ? sky : night, opacity);
}
}  // namespace

bool isOnNow() { return isOnNow(desktop::Preferences::standard()); }
bool isOnNow(const desktop::PreferenceStore& store) {
    auto stored = store.string(interfaceKey);
    // A missing key counts as off.
    return stored && isOn(*stored);
}
bool light() { return Console::sky(); }

Color groundTop() { return pick(0x0C0C0D, 0xFBFAF7); }
Color groundBottom() { return pick(0x050505, 0xECE8DF); }
Color panelTop() { return pick(0x121212, 0xFFFFFF); }
Color panelBottom() { return pick(0x0A0A0A, 0xF6F3EC); }
Color chip() { return pick(0x121212, 0xFFFDF8); }
Color secondary() { return pick(0xA99D88, 0x6B6558); }
Color gold() { return pick(0xC9A46A, 0x9A7440); }
// Written out because pick takes one opacity for both looks, and this line needs 0.45 and 0.4.
Color hairline() { return Console::sky() ? Color::porcelainHex(0xB08D57, 0.45) : Color::porcelainHex(0xC9A46A, 0.4); }
Color inkHairline() { return pick(0xF4EFE6, 0x141414, 0.14); }
Color primaryFill() { return pick(0xF4EFE6, 0x141414); }
Color primaryText() { return pick(0x0B0B0B, 0xF3E2C4); }
Color text() { return pick(0xF4EFE6, 0x141414); }
Color good() { return Console::sky() ? Color::porcelainHex(0x137A41) : Console::green(); }
Color waiting() { return Console::sky() ? Color::porcelainHex(0x935800) : Console::amber(); }
Color bad() { return Console::sky() ? Color::porcelainHex(0xC62828) : Console::red(); }
Color none() { return pick(0xA99D88, 0x6E685A); }
Gradient ground() { return Gradient::even({groundTop(), groundBottom()}); }
Gradient panel() { return Gradient::even({panelTop(), panelBottom()}); }

}  // namespace quill::SetupPorcelain
