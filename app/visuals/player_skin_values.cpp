/*
 * Turns a time, a sound level and a playing flag into the angles, offsets, lamp states and texts
 * the skins are painted from. The at() functions build their results from their arguments alone,
 * so they can be called in any order and equal inputs give equal values. Running angles stay
 * unreduced here and are brought within one turn by the structs' turn methods.
 */
#include "app/visuals/player_skin_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quill {

double PlayerSkinValues::oneTurn(double degrees) {
    double a = std::fmod(degrees, 360.0);
    if (a < 0) a += 360.0;
    // A tiny negative remainder such as -1e-20 becomes exactly 360 once 360 is added, so it is
    // mapped to 0 to keep the result below a full turn.
    return a >= 360.0 ? 0.0 : a;
}

double PlayerSkinValues::drive(double level) { return std::min(level * 1.6, 1.0); }

GramophoneValues GramophoneValues::at(double time, double level, bool playing) {
    GramophoneValues v;
    v.hornScale = 1 + 0.08 * std::min(level, 1.0);
    v.recordAngle = playing ? time * 200 : 0;
    v.notesShown = playing;
    for (int i = 0; i < 3; ++i) {
        Note& n = v.notes[size_t(i)];
        // Truncating remainder: the phase keeps the sign of the sum.
        n.phase = std::fmod(0.45 * time + i / 3.0, 1.0);
        n.x = 150 + 40 * n.phase + 8 * i;
        n.y = -150 - 70 * n.phase;
        n.opacity = 1 - n.phase;
        n.size = 18 + 4 * i;
        n.glyph = i == 1 ? "\u266B" : "\u266A";
    }
    return v;
}

CassetteValues CassetteValues::at(double time, double level, bool playing) {
    CassetteValues v;
    v.reelAngle = playing ? time * 160 : 0;
    // Level 0 rests the needle at -45 and level 0.25 gives 0.4 x 90 - 45 = -9; from 0.625 up it
    // stays at 45.
    v.leftNeedle = PlayerSkinValues::drive(level) * 90 - 45;
    v.rightNeedle = v.leftNeedle * 0.96;
    v.playDown = playing;
    v.pauseDown = !playing;
    return v;
}

CDValues CDValues::at(double time, double level, bool playing) {
    CDValues v;
    v.spin = playing ? time * 900 : 0;
    v.seconds = playing ? static_cast<int>(std::fmod(time, 3600.0)) : 0;
    if (playing) {
        const int s = v.seconds;
        char clock[32];
        std::snprintf(clock, sizeof clock, "%02d:%02d", s / 60 - (s / 3600) * 60, s % 60);
        v.display = std::string("TRACK 01   ") + clock;
    } else {
        v.display = "NO DISC PLAYING";
    }
    // The cast drops the fraction: level 0.5 gives 0.8 x 12 = 9.6, so 9 segments are lit.
    v.lit = static_cast<int>(PlayerSkinValues::drive(level) * segments);
    v.playDown = playing;
    v.pauseDown = !playing;
    return v;
}

LaserDiscValues LaserDiscValues::at(double time, double /*level*/, bool playing) {
    LaserDiscValues v;
    v.spin = playing ? time * 500 : 0;
    if (playing) {
        // A chapter lasts one minute: at 1500 s, 25 % 24 + 1 gives chapter 2.
        v.chapter = static_cast<int>(static_cast<long long>(std::trunc(time / 60)) % 24) + 1;
        char text[48];
        std::snprintf(text, sizeof text, "SIDE A   CHAPTER %02d", v.chapter);
        v.display = text;
    } else {
        v.display = "STANDBY";
    }
    v.lampLit = playing;
    v.playDown = playing;
    return v;
}

}  // namespace quill
