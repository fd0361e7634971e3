#pragma once
// Everything one visualiser frame draws from, the scenes' deterministic random source and what the
// view hands the engine for one frame.

#include <QColor>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/route/dsp/visuals_snapshot.h"
#include "core/rules/visual_palette.h"
#include "core/rules/visual_settings.h"

namespace quill {

struct VisualFrame {
    double w = 0;
    double h = 0;
    double cx = 0;
    double cy = 0;
    double radius = 10;
    std::vector<double> levels;  // shown band levels
    std::vector<double> wave;
    std::vector<double> waveLeft;
    std::vector<double> waveRight;
    std::vector<QColor> colors;  // one per band, opaque sRGB
    std::vector<std::array<float, 4>> colorsRGB;
    double glow = 0.5;
    bool additive = true;  // add light rather than paint over (every theme but the light one)
    double clock = 0;      // visual clock
    double real = 0;       // sum of the frame steps
    double count = 1;
    double detail = 0.6;  // smoothed detail times the plan's quality
    double symmetry = 6;
    double bass = 0;
    double mids = 0;
    double highs = 0;
    double loud = 0;
    double left = 0;
    double right = 0;
    double balance = 0;
    double beat = 0;
    double pulse = 0;
    double flash = 0;
    bool reduceMotion = false;
    bool light = false;
    bool black = false;
    bool porcelain = false;
    std::string shape;
    VisualPalette palette = VisualPalette::spectrum;
    double quality = 1;
    bool halos = true;
    double scale = 1;

    // base × quality, truncated, at least 1.
    int budget(double base) const;
    // Band level at an index taken modulo the band count (negative indices wrap from the end).
    double level(int index) const;
    QColor color(int index) const;
    // The sample at the fractional part of the position; side < 0 left, 0 mono, > 0 right.
    double waveAt(double position, int side) const;
    // Blend of the left and right waveforms by the horizontal position 0...1.
    double waveAtAcross(double position, double x) const;
    // Louder on the side the balance leans to; x is 0 at the left edge, 1 at the right.
    double sideGain(double x) const;
    // Mean level of the bands from...to (excluded).
    double band(int from, int to) const;
};

struct VRandom {
    std::uint64_t state;

    explicit VRandom(std::uint64_t seed) : state(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
    // Uniform in [0, 1).
    double next();
    double range(double a, double b) { return a + (b - a) * next(); }
    // 0...n − 1; n ≤ 0 gives 0 without drawing.
    int integer(int n);
};

struct VisualInput {
    VisualSettings settings;
    VisualsSnapshot snapshot = VisualsSnapshot::empty();
    bool fullScreen = false;
    bool lowPower = false;
    std::optional<double> glowHue;  // hue offset in turns, while the music glow is followed and active
    bool porcelain = false;
};

}  // namespace quill
