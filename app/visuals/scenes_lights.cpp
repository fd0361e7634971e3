// The light shows: starfield, laser and disco ball.

#include <cmath>

#include "app/visuals/scene_support.h"
#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"

namespace quill {

using namespace scene;

// Turns band levels and the clock into three light shows, each gathering shapes into one path per
// band before stroking or filling the set. The starfield projects the engine's stars in
// perspective, the laser shows derive their geometry from the frame alone, and the disco parts all
// turn with the shared discoTurn. The frame's shape selects a variant, and two of the laser
// variants return early, so just one is painted. Where shapes overlap, order matters: the ball
// goes over its beams, and the lamp over the foot of its rays.
void VisualsEngine::drawStarfield(QPainter& p, const VisualFrame& f) {
    // The cap by stars.size() keeps the index below in range whatever the budget says.
    const std::size_t shown = std::min({static_cast<std::size_t>(f.budget(360)), std::size_t{360}, stars.size()});
    const double projection = 0.6 * f.radius;
    const double vanishX = f.cx + f.balance * f.w * 0.12;
    const bool streaks = f.shape == VShape::streaks;
    const bool sparkles = f.shape == VShape::sparkles;
    std::vector<QPainterPath> paths = VDraw::paths();
    for (std::size_t i = 0; i < shown; ++i) {
        const VStar& star = stars[i];
        // Depth divides the position, so a star runs outward as z falls: x = 0.1 lies 0.12 radii
        // from the vanishing point at z = 0.5 and 0.6 radii at z = 0.1. The floor of 0.03 prevents
        // division by zero.
        const double zz = std::max(star.z, 0.03);
        const double x = vanishX + projection * star.x / zz;
        const double y = f.cy + projection * star.y / zz;
        // Written as a negated test so that a NaN position fails it and is skipped too. The margin
        // of 20 pixels keeps stars that are partly over the edge.
        if (!(x > -20 && x < f.w + 20 && y > -20 && y < f.h + 20)) continue;
        const int band = ((star.band % bandCount) + bandCount) % bandCount;
        // Nearer stars are larger: in silence z = 1 gives about 0.17 and z = 0.1 gives 1.68.
        const double s = (1.1 - zz) * (f.level(band) * 3 + 1.2) * 1.4;
        QPainterPath& path = paths[static_cast<std::size_t>(band)];
        if (streaks) {
            // The tail ends where the star would be slightly deeper; bass raises that depth step
            // from 0.04 towards 0.12 and so lengthens the streak.
            const double zt = std::min(zz + 0.04 + f.bass * 0.08, 1.0);
            path.moveTo(f.cx + projection * star.x / zt, f.cy + projection * star.y / zt);
            path.lineTo(x, y);
            VDraw::circle(path, x, y, s / 2);
        } else if (sparkles) {
            VDraw::star(path, x, y, 2.2 * s, 4, f.clock * 0.5, 0.25);
        } else {
            VDraw::circle(path, x, y, s);
        }
    }
    // Streaks are open lines with no area to fill, so they are stroked, which also leaves their
    // heads as small rings.
    if (streaks) VDraw::strokeAll(p, paths, f, 1.2, 0.9, false);
    else VDraw::fillAll(p, paths, f, 0.95);
}

void VisualsEngine::drawLaser(QPainter& p, const VisualFrame& f) {
    std::vector<QPainterPath> paths = VDraw::paths();
    if (f.shape == VShape::tunnel) {
        const int n = std::min(truncated(f.detail * 30) + 10, 40);
        const int sides = nearestInt(f.symmetry, 3, 12);
        for (int i = 0; i < n; ++i) {
            // Rings are spaced evenly in phase and start again at the centre after reaching 1.
            // Squaring the phase crowds them in the distance and speeds them up close by: halfway
            // through, a ring has a quarter of its final size.
            const double fr = VDraw::frac(f.clock * 0.12 + static_cast<double>(i) / n);
            const int band = (5 * i) % bandCount;
            VDraw::polygon(paths[static_cast<std::size_t>(band)], f.cx, f.cy,
                           1.5 * f.radius * fr * fr * (f.level(band) * 0.15 + 1), sides,
                           f.clock * 0.3 + (f.mids + 1) * 1.5 * fr);
        }
        VDraw::strokeAll(p, paths, f, 1.4, 0.8);
        return;
    }
    if (f.shape == VShape::gridFloor) {
        const double y0 = 0.42 * f.h;
        // The 19 lines span 5% of the width at the horizon and 2.6 widths at the bottom, so the
        // outer ones leave by the sides and the floor seems to pass under the viewer.
        for (int k = 0; k <= 18; ++k) {
            const double v = k / 18.0 - 0.5;
            QPainterPath& path = paths[static_cast<std::size_t>((3 * k) % bandCount)];
            path.moveTo(f.cx + f.w * v * 0.05, y0);
            path.lineTo(f.cx + f.w * v * 2.6, f.h);
        }
        for (int i = 0; i < 14; ++i) {
            // The cross lines use the same squared phase as the tunnel: at 0.5 a line is only a
            // quarter of the way down from the horizon.
            const double fr = VDraw::frac(f.clock * 0.25 + i / 14.0);
            const int band = (2 * i + 1) % bandCount;
            const double y = y0 + (f.h - y0) * fr * fr * (f.level(band) * 0.04 + 1);
            QPainterPath& path = paths[static_cast<std::size_t>(band)];
            path.moveTo(0, y);
            path.lineTo(f.w, y);
        }
        VDraw::strokeAll(p, paths, f, 1.3, 0.85);
        QPainterPath sun;
        VDraw::circle(sun, f.cx, y0 - 0.1 * f.radius, f.radius * (f.bass * 0.12 + 0.18));
        VDraw::fill(p, sun, f.color(0), f, 0.7);
        return;
    }
    const double baseY = 0.96 * f.h;
    for (int i = 0; i < bandCount; ++i) {
        const double lv = f.level(i);
        // With y growing downward, angles between pi and two pi point up. The fan opens from 1.1
        // pi, band 16 stands upright at 1.5 pi, and the whole swings by at most 0.25 radians.
        const double theta =
            0.25 * std::sin(f.clock * 1.4) * std::sin(f.clock + i * 0.4) + pi * (1.1 + 0.8 * i / 32);
        // A silent band keeps a quarter of its full reach, so the fan never loses a ray to silence
        // alone.
        const double length = f.sideGain(i / 32.0) * 2.4 * f.radius * (lv * 0.75 + 0.25);
        QPainterPath& path = paths[static_cast<std::size_t>(i)];
        path.moveTo(f.cx, baseY);
        path.lineTo(f.cx + length * std::cos(theta), baseY + length * std::sin(theta));
    }
    VDraw::strokeAll(p, paths, f, 1.8, 0.9);
    QPainterPath source;
    VDraw::circle(source, f.cx, baseY, f.bass * 10 + 6);
    VDraw::fill(p, source, f.color(0), f, 0.9);
}

void VisualsEngine::drawDisco(QPainter& p, const VisualFrame& f) {
    const bool smallSpots = f.shape == VShape::smallSpots;
    const double ball = f.radius * (smallSpots ? 0.3 : 0.45);
    const double ballY = f.cy - 0.15 * f.radius;

    if (f.shape == VShape::bigBeams) {
        std::vector<QPainterPath> beams = VDraw::paths();
        for (int k = 0; k < 10; ++k) {
            const int band = (3 * k) % bandCount;
            // Ten beams 36 degrees apart, turning at 0.6 of the ball's rate.
            const double theta = twoPi * k / 10 + discoTurn * 0.6;
            const double length = 2.6 * f.radius * f.sideGain(std::cos(theta) * 0.5 + 0.5);
            // Half the beam's opening angle, in radians, so a louder band throws a wider wedge.
            const double half = f.level(band) * 0.12 + 0.05;
            QPainterPath& path = beams[static_cast<std::size_t>(band)];
            path.moveTo(f.cx, ballY);
            path.lineTo(f.cx + length * std::cos(theta - half), ballY + length * std::sin(theta - half));
            path.lineTo(f.cx + length * std::cos(theta + half), ballY + length * std::sin(theta + half));
            path.closeSubpath();
        }
        VDraw::fillAll(p, beams, f, 0.35);
    }
    if (smallSpots) {
        std::vector<QPainterPath> spots = VDraw::paths();
        const int count = f.budget(140);
        for (int j = 0; j < count; ++j) {
            const int band = j % bandCount;
            // The remainder of j gives three drift speeds, so the spots don't move as one sheet;
            // the fraction wraps them across the width.
            const double x = f.w * VDraw::frac(VDraw::hash(j) + discoTurn * 0.03 * ((j % 3) + 1));
            const double y = f.h * VDraw::frac(VDraw::hash(j + 777) + std::sin(discoTurn * 0.5 + j) * 0.02);
            const double dx = x - f.cx;
            const double dy = y - ballY;
            // Leaves out spots whose centre falls on the ball or just beside it. Comparing squares
            // avoids a root, and the factor 1.2 means about 1.1 ball radii.
            if (dx * dx + dy * dy < 1.2 * ball * ball) continue;
            VDraw::circle(spots[static_cast<std::size_t>(band)], x, y, f.level(band) * 7 + 2);
        }
        VDraw::fillAll(p, spots, f, 0.7);
    }

    QPainterPath body;
    VDraw::circle(body, f.cx, ballY, ball);
    p.fillPath(body, f.light ? VDraw::white(0.75) : VDraw::white(0.16));

    std::vector<QPainterPath> tiles = VDraw::paths();
    // Rows are ball * pi / 9 apart along the surface; half a tile takes 0.42 of that, which leaves
    // a gap between rows at the middle of the ball.
    const double halfHeight = ball * pi / 9 * 0.42;
    for (int u = 0; u < 9; ++u) {
        // Latitude of the row's centre, from -80 to 80 degrees in steps of 20, so no row falls on
        // a pole, where its radius would be zero.
        const double phi = (u + 0.5) / 9 * pi - pi / 2;
        const double rowRadius = ball * std::cos(phi);
        const double rowY = ballY - ball * std::sin(phi);
        const double baseHalfWidth = rowRadius * pi / 22 * 0.85;
        for (int j = 0; j < 22; ++j) {
            const double lambda = twoPi * j / 22 + discoTurn;
            // Cosine of the longitude, 1 when facing the viewer. It narrows tiles towards the rim,
            // to half width at 60 degrees; those at 0.05 or less are edge slivers or on the far
            // side.
            const double facing = std::cos(lambda);
            if (!(facing > 0.05)) continue;
            const double halfWidth = baseHalfWidth * facing;
            const double x = f.cx + rowRadius * std::sin(lambda);
            // The band follows the tile's place on the ball, not on screen, so a tile keeps its
            // band as it turns.
            tiles[static_cast<std::size_t>((22 * u + j) % bandCount)].addRect(
                QRectF(x - halfWidth, rowY - halfHeight, 2 * halfWidth, 2 * halfHeight));
        }
    }
    VDraw::fillAll(p, tiles, f, 0.85);

    QPainterPath wire;
    wire.moveTo(f.cx, 0);
    wire.lineTo(f.cx, ballY - ball);
    VDraw::stroke(p, wire, VDraw::white(0.6), 1.5, f, 0.5);
}

}  // namespace quill
