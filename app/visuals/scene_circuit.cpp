// The circuit board: a perspective fly-over with chips rising to the music, a flat board of traces
// with running sparks, or a honeycomb of hexagons that light up.

#include <QLinearGradient>

#include <cmath>
#include <cstdint>

#include "app/visuals/scene_support.h"
#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"

namespace quill {

using namespace scene;

namespace {

// Projects a flat board towards a horizon at 38% of the height. The whole part of flight decides
// which chips stand on a row, and its fraction moves the rows towards the viewer.
void drawFlyover(QPainter& p, const VisualFrame& f, double flight) {
    const double W = f.w;
    const double H = f.h;
    const double horizon = 0.38 * H;
    const double ground = H - horizon;
    const double roll = (f.mids + 0.5) * std::sin(f.clock * 0.23) * 0.06;
    const double pan = std::sin(f.clock * 0.11) * 0.12;
    // Here m runs across the board from -1 to 1 and z is depth. Dividing by z spreads the near
    // edge: at z = 0.06 a point lies 0.95 of the ground height below the horizon, at z = 1 just
    // 0.057 of it. The roll term tilts the board by lifting one side and lowering the other.
    const auto project = [&](double m, double z) {
        return QPointF(f.cx + 0.108 * W * (m + pan) / z, horizon + 0.057 * ground / z + 0.3 * H * roll * (m + pan));
    };

    {
        QLinearGradient sky(0, 0.2 * horizon, 0, horizon);
        sky.setColorAt(0, VDraw::withAlpha(f.color(28), 0));
        sky.setColorAt(1, VDraw::withAlpha(f.color(16), f.loud * 0.25 + 0.18));
        p.save();
        if (f.additive) p.setCompositionMode(QPainter::CompositionMode_Plus);
        p.fillRect(QRectF(0, 0, W, horizon), sky);
        p.restore();
    }

    std::vector<QPainterPath> traces = VDraw::paths();
    // Seventeen lengthwise lines, an eighth apart in m, take the even bands 0 to 32.
    for (int k = 0; k <= 16; ++k) {
        const double m = k / 8.0 - 1;
        QPainterPath& path = traces[static_cast<std::size_t>(2 * k)];
        path.moveTo(project(m, 0.06));
        path.lineTo(project(m, 1));
    }
    std::vector<QPainterPath> chips = VDraw::paths();
    std::vector<QPainterPath> highlights = VDraw::paths();
    const double travelled = VDraw::frac(flight);
    for (int o = 0; o < 22; ++o) {
        // Depth shrinks as travelled grows, so a row approaches until it wraps from 0.06 back to
        // 1. With o = 11 and travelled 0.25 the fraction is 0.25 and z is 0.295.
        const double z = VDraw::frac(o / 22.0 - travelled) * 0.94 + 0.06;
        QPainterPath& line = traces[static_cast<std::size_t>((3 * o + 1) % 33)];
        line.moveTo(project(-1, z));
        line.lineTo(project(1, z));

        // The row number changes just when the row wraps, so its chips stay the same on the whole
        // approach and a new set appears at the far edge. For o = 11, flight 0.25 gives row 0 and
        // key 11, while flight 0.75 gives row -1 and key 4. The clamp keeps the cast and the
        // product by 7 within 64 bits.
        const double row = std::floor(o / 22.0 - flight);
        const std::int64_t key = o + 7 * static_cast<std::int64_t>(std::isfinite(row) ? std::clamp(row, -1e15, 1e15) : 0);
        for (int j = 0; j < 16; ++j) {
            if (!(VDraw::hash(key, j) < 0.25)) continue;
            // The swapped hash arguments draw a value apart from the one that decided whether a
            // chip stands here. The remainder keeps the index valid even if the product reaches
            // 33.
            const int band = static_cast<int>(VDraw::hash(j, key) * 33) % 33;
            const double lv = f.level(band);
            // A cell is 0.125 wide in m, and 0.02 is taken off each side to leave a gap between
            // neighbours: cell 0 spans -0.98 to -0.895.
            const QPointF leftEdge = project(0.125 * j - 0.98, z);
            const double xl = leftEdge.x();
            const double xr = project(0.125 * (j + 1) - 1.02, z).x();
            // Height follows the projected width, so chips shrink with distance: 0.3 of the width
            // at level 0, 1.9 times it at level 1.
            const double height = (xr - xl) * (lv * 1.6 + 0.3);
            const double top = leftEdge.y() - height;
            const QRectF chip(xl, top, std::max(xr - xl, 1.0), std::max(height, 1.0));
            chips[static_cast<std::size_t>(band)].addRect(chip);
            QPainterPath& highlight = highlights[static_cast<std::size_t>(band)];
            highlight.moveTo(chip.topLeft());
            highlight.lineTo(chip.topRight());
        }
    }
    // Traces go down first so that the chips cover them, and the bright top edges follow last.
    VDraw::strokeAll(p, traces, f, 1.1, (1 - f.detail * 0.3) * 0.6, false);
    VDraw::fillAll(p, chips, f, 0.55);
    VDraw::strokeAll(p, highlights, f, 1.4, 0.9, false);
    QPainterPath glow;
    glow.addEllipse(QRectF(f.cx - W / 2, horizon - 10, W, 20));
    VDraw::fill(p, glow, f.color(16), f, f.loud * 0.3 + 0.2);
}

// Each band gets one stepped trace from left to right, and its spark rides along the same points,
// which are collected while the trace is built.
void drawFlatBoard(QPainter& p, const VisualFrame& f, const std::vector<double>& tracePhase) {
    const double W = f.w;
    const double H = f.h;
    const int k = truncated(f.detail * 6) + 4;
    std::vector<QPainterPath> traces = VDraw::paths();
    std::vector<QPainterPath> pads = VDraw::paths();
    std::vector<QPainterPath> sparks = VDraw::paths();
    std::vector<QPointF> points;
    for (int b = 0; b < 33; ++b) {
        double y = H * (b * 0.92 / 32 + 0.04);
        points.assign(1, QPointF(0, y));
        QPainterPath& trace = traces[static_cast<std::size_t>(b)];
        trace.moveTo(0, y);
        for (int i = 1; i <= k; ++i) {
            const double x = W * i / k;
            trace.lineTo(x, y);
            points.emplace_back(x, y);
            // The hash depends just on band and step, so the layout holds still from frame to
            // frame. The clamp keeps the trace 2 units inside the top and bottom edges.
            y = std::min(std::max(y + H * (VDraw::hash(b, i) - 0.5) * 0.05, 2.0), H - 2);
            trace.lineTo(x, y);
            points.emplace_back(x, y);
            VDraw::circle(pads[static_cast<std::size_t>(b)], x, y, 2.5);
        }
        // Phase is spread evenly over the segments, not over their length, so the spark slows on
        // the short vertical ones. With k = 4 there are 9 points: phase 0.3 gives a = 2.4, so the
        // spark is 0.4 along segment 2. Capping s at size - 2 keeps point s + 1 in range.
        const double phase = VDraw::frac(VSimulation::at(tracePhase, b, 0) * 0.4);
        const double a = phase * static_cast<double>(points.size() - 1);
        const int s = clampedInt(a, 0, static_cast<int>(points.size()) - 2);
        const QPointF from = points[static_cast<std::size_t>(s)];
        const QPointF to = points[static_cast<std::size_t>(s) + 1];
        const QPointF spark = from + (to - from) * (a - s);
        VDraw::circle(sparks[static_cast<std::size_t>(b)], spark.x(), spark.y(), f.level(b) * 5 + 3);
    }
    VDraw::strokeAll(p, traces, f, 1.2, 0.7, false);
    VDraw::fillAll(p, pads, f, 0.8);
    VDraw::fillAll(p, sparks, f, 1);
}

void drawHexGrid(QPainter& p, const VisualFrame& f) {
    // The floor of 10 limits how many cells a large frame can need.
    const double g = std::max(f.radius * (0.09 - 0.05 * f.detail), 10.0);
    const int columns = truncated(f.w / (1.732 * g)) + 2;
    const int rows = truncated(f.h / (1.5 * g)) + 2;
    std::vector<QPainterPath> outlines = VDraw::paths();
    std::vector<QPainterPath> fills = VDraw::paths();
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            // Pointy-topped hexagons of radius g sit 1.732 g apart in a row, with rows 1.5 g apart
            // and odd rows shifted by half a cell.
            const double x = 1.732 * g * j + (i % 2 == 1 ? 0.866 * g : 0.0);
            const double y = 1.5 * g * i;
            const int band = static_cast<int>(VDraw::hash(j, i) * 33) % 33;
            const double lv = f.level(band);
            const double q = std::sin(f.clock * 2 + VDraw::hash(i, j) * 6.28);
            VDraw::polygon(outlines[static_cast<std::size_t>(band)], x, y, 0.92 * g, 6, pi / 6);
            // The pulse runs from 0 to 1, so a cell at level 0.25 or less stays unfilled. At level
            // 0.5, q = 0.2 gives 0.3 and fills the cell, while q = -0.2 gives 0.2 and does not.
            if (lv * (q * 0.5 + 0.5) > 0.25) {
                VDraw::polygon(fills[static_cast<std::size_t>(band)], x, y, 0.8 * g * lv, 6, pi / 6);
            }
        }
    }
    VDraw::strokeAll(p, outlines, f, 0.8, 0.5, false);
    VDraw::fillAll(p, fills, f, 0.7);
}

}  // namespace

// A shape other than flatBoard and hexGrid falls through to the fly-over.
void VisualsEngine::drawCircuit(QPainter& p, const VisualFrame& f) {
    if (f.shape == VShape::flatBoard) drawFlatBoard(p, f, tracePhase);
    else if (f.shape == VShape::hexGrid) drawHexGrid(p, f);
    else drawFlyover(p, f, flight);
}

}  // namespace quill
