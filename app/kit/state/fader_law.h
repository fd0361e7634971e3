#pragma once
// The long fader's law and hand-feel, without any drawing: a square-root taper from silence to unity at
// three quarters of the travel, then +12 dB straight in dB over the last quarter; steps chosen from the
// fader's length; nudges, drags and resets as pure rules. The widgets (LongFader, FaderScale,
// FaderTrack) inherit these, and other views use them to draw level controls of their own.
// Non-finite gains and positions count as silence.

#include "app/kit/state/console_metrics.h"

#include <optional>
#include <string>
#include <vector>

namespace quill {

struct LongFaderLaw {
    static constexpr double spanDB = 32.0;   // dB span assumed for the travel when the step is chosen
    static constexpr float floorDB = -60.0f;  // at or below: silence
    static constexpr double unity = 0.75;     // position of 0 dB
    static constexpr double boostDB = 12.0;   // top of the fader
    static constexpr double changeEpsilon = 1e-6;

    static double gain(double position);
    static double position(double gain);
    static double snapGain(double gain, float step);
    // The normal step of a fader of that height (1 dB on short faders, down to 0.1 dB).
    static float step(double height, const ConsoleMetrics& metrics);
    static float finestStep();
    // pt(30) + 2 + pt(28)
    static double width(const ConsoleMetrics& metrics);

    // The gain n steps away; none when it would not change by more than 1e-6. One step up from silence
    // lands on -20 dB.
    static std::optional<double> nudged(double gain, int steps, float step);
    // The gain a drag to `position` sets at that step; none when unchanged.
    static std::optional<double> dragged(double currentGain, double position, float step);
    // Exactly 1.0, or none when already there.
    static std::optional<double> reset(double currentGain);
};

struct FaderMark {
    std::string label;
    double gain = 0;
    friend bool operator==(const FaderMark&, const FaderMark&) = default;
};

struct FaderScaleLaw {
    // "+12" ... "-∞", top to bottom.
    static const std::vector<FaderMark>& marks();
    static double width(const ConsoleMetrics& m) { return m.pt(30); }
    static double rowHeight(const ConsoleMetrics& m) { return m.pt(12); }
    // "-∞ dB" for silence, else the signed dB at the step: "0 dB", "+0.5 dB".
    static std::string readout(double gain, float step);
    // "minus infinity decibels", or "-6.0 decibels".
    static std::string dbText(double gain);
};

struct FaderTrackLaw {
    static double width(const ConsoleMetrics& m) { return m.pt(28); }
    static double capWidth(const ConsoleMetrics& m) { return m.pt(24); }
    static double capHeight(const ConsoleMetrics& m) { return m.pt(14); }
    // max(height - pt(14), 0)
    static double capTravel(double height, const ConsoleMetrics& m);
    // Top edge of the cap at `position`.
    static double capTop(double position, double height, const ConsoleMetrics& m);
};

// One press on the fader track, from the first event to release. The widget feeds it the press's start
// point and translation in the track's own coordinates and the modifiers of each event.
class FaderDrag {
public:
    struct Move {
        double position;  // not clamped
        bool fine;
    };
    // None while an Alt press has not yet moved 3 points.
    std::optional<Move> change(double startY, double dx, double dy, bool optionHeld, bool fineHeld,
                               double trackPosition, double height, const ConsoleMetrics& metrics);
    // True when the press was an Alt-click (moved under 3 points): reset to 0 dB.
    bool end();
    bool optionPending() const { return optionPress_; }
    std::optional<double> grabbedAt() const { return grabbedAt_; }

private:
    std::optional<double> grabbedAt_;
    bool optionPress_ = false;
    bool started_ = false;
};

}  // namespace quill
