#pragma once
// The numbers each player skin is drawn from, worked out from (time, level, playing) alone: a skin keeps
// nothing between frames, so a paused or reopened window shows the pose for the current time. Angles
// are degrees, clockwise on screen; `time` is seconds since 2001-01-01 00:00 UTC (about 8e8 s), so
// angles are also given reduced to one turn, in double, before anything is painted.

#include <array>
#include <string>

namespace quill {

namespace PlayerSkinValues {
// The angle within one turn, 0 <= a < 360 (negative angles wrap too).
double oneTurn(double degrees);
// min(level x 1.6, 1): how far the needles and the CD's bar swing.
double drive(double level);
}  // namespace PlayerSkinValues

struct GramophoneValues {
    struct Note {
        double phase = 0;  // 0...1 through its rise
        double x = 0;      // offset of its centre from the frame's centre
        double y = 0;
        double opacity = 1;
        double size = 18;       // point size, bold
        const char* glyph = "";  // UTF-8
    };
    double hornScale = 1;    // about the horn's neck
    double recordAngle = 0;  // of the label, unreduced
    bool notesShown = false;
    std::array<Note, 3> notes{};

    double labelTurn() const { return PlayerSkinValues::oneTurn(recordAngle); }
    static GramophoneValues at(double time, double level, bool playing);
};

struct CassetteValues {
    double reelAngle = 0;  // unreduced
    double leftNeedle = -45;
    double rightNeedle = -43.2;
    bool playDown = false;
    bool pauseDown = true;

    double reelTurn() const { return PlayerSkinValues::oneTurn(reelAngle); }
    static CassetteValues at(double time, double level, bool playing);
};

struct CDValues {
    static constexpr int segments = 12;
    double spin = 0;  // unreduced
    int seconds = 0;  // within the hour
    std::string display;
    int lit = 0;  // segments of the level bar lit, 0...12
    bool playDown = false;
    bool pauseDown = true;

    double spinTurn() const { return PlayerSkinValues::oneTurn(spin); }
    static CDValues at(double time, double level, bool playing);
};

struct LaserDiscValues {
    double spin = 0;  // unreduced
    int chapter = 0;  // 1...24 while playing, 0 otherwise
    std::string display;
    bool lampLit = false;
    bool playDown = false;

    double spinTurn() const { return PlayerSkinValues::oneTurn(spin); }
    static LaserDiscValues at(double time, double level, bool playing);
};

}  // namespace quill
