/*
 * Resolves colours at the moment of each call: a named colour hands its night and sky values to
 * pick(), which asks the shared theme state which one applies. The two bevels read the same switch
 * once and change only the strength of their white and black. A caller that keeps a colour across
 * a change of look holds the old one and has to ask again.
 */
#include "app/kit/state/console_palette.h"

#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "platform/desktop/reduce_motion.h"

namespace quill::Console {

bool sky() { return ThemeState::shared().sky(); }
void setSky(bool value) { ThemeState::shared().setSky(value); }

Color pick(Color night, Color skyValue) { return sky() ? skyValue : night; }

namespace {
constexpr Color c(double r, double g, double b) { return Color::rgb(r, g, b); }
}  // namespace

Color chassisLit() { return pick(c(0.106, 0.125, 0.153), c(0.867, 0.886, 0.906)); }
Color chassisDark() { return pick(c(0.027, 0.035, 0.043), c(0.914, 0.925, 0.937)); }
Color panelTop() { return pick(c(0.071, 0.082, 0.102), c(0.973, 0.976, 0.984)); }
Color panelBottom() { return pick(c(0.043, 0.051, 0.063), c(0.914, 0.925, 0.937)); }
Color well() { return pick(c(0.027, 0.035, 0.043), c(0.867, 0.886, 0.906)); }
Color hairline() { return pick(c(0.165, 0.188, 0.224), c(0.765, 0.792, 0.824)); }
Color cyan() { return pick(c(0.235, 0.949, 1.0), c(0.0, 0.38, 0.435)); }
Color green() { return pick(c(0.239, 0.863, 0.518), c(0.043, 0.416, 0.224)); }
Color amber() { return pick(c(1.0, 0.71, 0.278), c(0.541, 0.306, 0.0)); }
Color red() { return pick(c(1.0, 0.478, 0.478), c(0.722, 0.137, 0.227)); }
Color soloYellow() { return pick(c(1.0, 0.839, 0.039), c(0.431, 0.337, 0.0)); }
Color gold() { return pick(c(0.831, 0.686, 0.216), c(0.722, 0.525, 0.043)); }
// Tied to green(), so retuning that colour also changes the meters.
Color eqGreen() { return green(); }
Color meterRed() { return pick(c(1.0, 0.235, 0.2), c(0.78, 0.11, 0.11)); }
Color goldHalo() { return pick(c(0.98, 0.8, 0.36), c(0.87, 0.64, 0.18)); }
Color text() { return pick(c(0.91, 0.925, 0.941), c(0.071, 0.09, 0.11)); }
Color textDim() { return pick(c(0.667, 0.702, 0.741), c(0.247, 0.29, 0.333)); }
Color muted() { return pick(c(0.565, 0.604, 0.647), c(0.341, 0.388, 0.435)); }

Gradient bevel() {
    const bool s = sky();
    // Light stops above dark ones make the edge look raised. The sky look uses stronger white
    // (0.95 against 0.3 at the top) and weaker black (0.28 against 0.65 at the bottom).
    return Gradient::even({Color::white(1, s ? 0.95 : 0.3), Color::white(1, s ? 0.4 : 0.05),
                           Color::black(s ? 0.12 : 0.35), Color::black(s ? 0.28 : 0.65)});
}

Gradient insetBevel() {
    const bool s = sky();
    // The reverse order of bevel(), dark above and light below, is what makes the edge look
    // sunken.
    return Gradient::even({Color::black(s ? 0.25 : 0.75), Color::black(s ? 0.08 : 0.2),
                           Color::white(1, s ? 0.5 : 0.08), Color::white(1, s ? 0.9 : 0.22)});
}

// Porcelain is asked first, so the night or sky red counts only while it is off.
Color edgeAlert() { return SetupPorcelain::isOnNow() ? SetupPorcelain::bad() : red(); }

bool reduceMotion() { return desktop::ReduceMotion::isOn(); }

}  // namespace quill::Console
