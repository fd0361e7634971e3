#pragma once
// The machined console's colours. Each has a night and a sky value; every read returns the one the
// shared sky switch selects at that moment, so nothing is cached and nothing needs invalidating.

#include "app/kit/state/color.h"

namespace quill::Console {

bool sky();  // ThemeState::shared().sky()
void setSky(bool sky);

// The night or the sky value, by the shared sky switch now.
Color pick(Color night, Color skyValue);

Color chassisLit();   // top of the chassis ground
Color chassisDark();  // bottom of the chassis ground
Color panelTop();
Color panelBottom();
Color well();      // inset wells, fader and slider tracks
Color hairline();  // edge of machined panels
Color cyan();      // accent; default tint of console keys
Color green();     // lamps and good states
Color amber();     // caution
Color red();       // danger
// The console's edge glow when a device arrives: the setup screens' porcelain red while porcelain is on.
Color edgeAlert();
Color soloYellow();
Color gold();       // gold ornament of the music chassis
Color eqGreen();    // meter segments and equaliser marks
Color meterRed();   // red-zone glow of meters
Color goldHalo();   // gold halo of the music chassis
Color text();
Color textDim();
Color muted();

// Raised and sunken edges: four colours, top to bottom, evenly spaced.
Gradient bevel();
Gradient insetBevel();

// The desktop's reduce-motion setting, read anew at every call.
bool reduceMotion();

}  // namespace quill::Console
