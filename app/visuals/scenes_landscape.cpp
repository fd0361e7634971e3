// The landscapes: the shore under a moon and the forest in a storm.

#include <QRadialGradient>

#include <cmath>

#include "app/visuals/scene_support.h"
#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"

namespace quill {

using namespace scene;

namespace {

// Paints two full scenes, a sea and a wood, from the frame's size, clock and band levels. Each
// scene works from back to front, since later paint covers earlier. Outlines are gathered into one
// path per band, and the whole set then goes to strokeAll or fillAll, so a level shapes the
// geometry before anything is painted. Foam, bolts and sheet light come from the engine's own
// state, with positions held as fractions of the width and height. The frame's shape picks the
// foreground of the sea and the kind of tree.
QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
}

QPainterPath closedShape(std::initializer_list<QPointF> corners) {
    QPainterPath path;
    path.addPolygon(QPolygonF(corners));
    path.closeSubpath();
    return path;
}

}  // namespace

void VisualsEngine::drawOcean(QPainter& p, const VisualFrame& f) {
    const double W = f.w;
    const double H = f.h;

    QPainterPath moon;
    VDraw::circle(moon, 0.75 * W, 0.22 * H, f.radius * (f.bass * 0.08 + 0.1));
    VDraw::fill(p, moon, f.light ? f.color(4) : VDraw::white(0.9), f, 0.8);

    // Segments per wave: a budget of 4000 gives 121, held to 120, while a small one still leaves
    // 24 so the curves don't turn into visible corners.
    const int n = std::clamp(f.budget(4000) / 33, 24, 120);
    std::vector<QPainterPath> waves = VDraw::paths();
    for (int i = 0; i < bandCount; ++i) {
        const double lv = f.level(i);
        // Low bands lie far off near the horizon, high ones close to the viewer. Band 16 has depth
        // 0.5, so it rests at 0.7 H with 3.5 crests, against 0.45 H and 5 crests for band 0.
        const double depth = i / 32.0;
        const double y0 = H * (depth * 0.5 + 0.45);
        // The 0.4 keeps a silent band moving gently; a level of 1 makes the swell five times as
        // high.
        const double amplitude = H * (depth * 0.03 + 0.005) * (lv * 1.6 + 0.4);
        const double crests = (1 - depth) * 3 + 2;
        const double phase = f.clock * (depth * 1.2 + 0.6);
        QPainterPath& path = waves[static_cast<std::size_t>(i)];
        for (int j = 0; j <= n; ++j) {
            const double u = static_cast<double>(j) / n;
            // Subtracting the phase moves the main swell to the right. The waveform and the faster
            // ripple are both scaled by the level, so a silent band is a plain sine.
            const double y = y0 + amplitude * (lv * f.waveAtAcross(i * 0.05 + 2 * u, u) * 0.5 +
                                               std::sin(i * 0.7 + twoPi * crests * u - phase) +
                                               lv * std::sin(2.3 * phase + 17 * u + i) * 0.3);
            if (j == 0) path.moveTo(W * u, y);
            else path.lineTo(W * u, y);
        }
    }
    VDraw::strokeAll(p, waves, f, f.detail * 1.2 + 1.4, 0.8);

    std::vector<QPainterPath> flecks = VDraw::paths();
    for (const VParticle& fleck : foam) {
        // The remainder of a negative number is negative in C++, so adding bandCount and reducing
        // again keeps the index in range: -1 becomes bandCount - 1.
        const int band = ((fleck.band % bandCount) + bandCount) % bandCount;
        // A fleck shrinks from radius 3.5 when new to 1 at the end of its life; the floor of 0.1
        // keeps a zero life from dividing by zero.
        VDraw::circle(flecks[static_cast<std::size_t>(band)], W * fleck.x, H * fleck.y,
                      (1 - fleck.age / std::max(fleck.life, 0.1)) * 2.5 + 1);
    }
    VDraw::fillAll(p, flecks, f, 0.8);

    if (f.shape == VShape::sandyBeach) {
        QPainterPath sand;
        sand.moveTo(0, H);
        sand.lineTo(0, 0.9 * H);
        // The waterline swings between 0.86 H and 0.94 H; the path then runs down to the bottom
        // corner so that it closes around the sand.
        for (int j = 0; j <= 30; ++j) {
            sand.lineTo(W * j / 30, H * (0.9 - 0.04 * std::sin(f.clock * 0.3 + 4.0 * j / 30)));
        }
        sand.lineTo(W, H);
        sand.closeSubpath();
        p.fillPath(sand, VDraw::withAlpha(f.light ? rgb(0.85, 0.75, 0.5) : rgb(0.5, 0.42, 0.25), 0.9));
        return;
    }
    QPainterPath land;
    if (f.shape == VShape::cliffs) {
        land.addPath(closedShape({{0, H}, {0, 0.3 * H}, {0.14 * W, 0.36 * H}, {0.2 * W, 0.75 * H}, {0.12 * W, H}}));
        land.addPath(closedShape({{W, H}, {W, 0.4 * H}, {0.9 * W, 0.44 * H}, {0.85 * W, 0.8 * H}, {0.92 * W, H}}));
    } else {
        for (int k = 0; k < 7; ++k) {
            // The seeds depend on k alone, so the mounds stay in place from frame to frame, and
            // position and size draw on different seeds.
            const double x = W * (VDraw::hash(3 * k) * 0.9 + 0.05);
            const double s = W * (VDraw::hash(3 * k + 1) * 0.05 + 0.03);
            land.addEllipse(QRectF(x - s, 0.9 * H - 0.6 * s, 2 * s, 1.2 * s));
        }
    }
    // Under the default odd-even rule, overlapping mounds would cut holes in each other.
    land.setFillRule(Qt::WindingFill);
    p.fillPath(land, VDraw::withAlpha(f.light ? VDraw::white(0.4) : VDraw::white(0.12), 0.95));
    VDraw::stroke(p, land, f.color(10), 1, f, f.highs * 0.4 + 0.25);
}

void VisualsEngine::drawForest(QPainter& p, const VisualFrame& f) {
    const double W = f.w;
    const double H = f.h;
    const double ground = 0.86 * H;

    // The glow goes down before the ground and trees, which then stand out against it. Its opacity
    // is capped at 1, reached at a sheet of 1.25, and the radius is kept at 1 or more for a tiny
    // frame.
    if (sheet > 0.01) {
        QRadialGradient light(QPointF(W * sheetX, 0.1 * H), std::max(f.radius * 1.8, 1.0));
        light.setColorAt(0, QColor::fromRgbF(1, 1, 1, static_cast<float>(std::min(sheet * 0.8, 1.0))));
        light.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        p.fillRect(QRectF(0, 0, W, ground), light);
    }
    p.fillRect(QRectF(0, ground, W, H - ground),
               VDraw::withAlpha(f.light ? rgb(0.45, 0.55, 0.35) : rgb(0.05, 0.09, 0.05), 0.95));

    // Signed sway shared by trees and rain, so both lean the same way: a slow gust that grows with
    // the mids, plus a small quick flutter.
    const double wind = (f.mids * 0.45 + 0.15) * std::sin(f.clock * 1.1) + std::sin(f.clock * 3.7) * 0.1;
    const int trees = clampedInt(f.count, 0, 6) + 5;
    const bool winter = f.shape == VShape::winter;
    const bool jungle = f.shape == VShape::jungle;
    std::vector<QPainterPath> paths = VDraw::paths();
    for (int k = 0; k < trees; ++k) {
        // Each tree stands in the middle of its own slot, shifted a little by its hash: with 5
        // trees the first slot is centred on 0.1 W.
        const double x = W * (k + 0.5) / trees + W * (VDraw::hash(k) - 0.5) * 0.06;
        const int b = (5 * k + 2) % bandCount;
        const double lv = f.level(b);
        const double t = (lv * 0.2 + 0.9) * H * (VDraw::hash(k + 50) * 0.22 + 0.32);
        const double lean = wind * (VDraw::hash(k + 90) * 0.5 + 0.5);
        QPainterPath& path = paths[static_cast<std::size_t>(b)];
        if (winter) {
            // Angles are measured with y growing downward, so -pi / 2 points straight up and the
            // wind tilts the trunk from there.
            branch(paths, x, ground, -pi / 2 + 0.12 * wind, 0.4 * t, 0, 6, k, lv * 0.2 + 0.42, f);
        } else if (jungle) {
            const QPointF top(x + 0.5 * lean * t, ground - t);
            path.moveTo(x, ground);
            path.quadTo(x + 0.1 * lean * t, ground - 0.5 * t, top.x(), top.y());
            // Seven fronds fan out 0.42 radians apart, from 1.26 on one side of upright to 1.26 on
            // the other, each in its own band's path and with a length that follows that band.
            for (int frond = 0; frond < 7; ++frond) {
                const int band = (b + 3 * frond) % bandCount;
                VDraw::petal(paths[static_cast<std::size_t>(band)], top.x(), top.y(),
                             0.6 * lean + (frond - 3) * 0.42 - pi / 2, t * (f.level(band) * 0.15 + 0.3), 0.08 * t,
                             true);
            }
        } else {
            // The trunk is a bare line with no area, so the fill below leaves it out and it shows
            // through the outline pass.
            path.moveTo(x, ground);
            path.lineTo(x + 0.2 * lean * t, ground - 0.3 * t);
            // Tiers start at 0.2, 0.35, 0.5 and 0.65 of the height and each is 0.3 tall, so they
            // overlap. Upper tiers are narrower and lean further, and a tier's tip shifts twice as
            // far as its base.
            for (int q = 0; q < 4; ++q) {
                const double a = q / 4.0 * 0.6;
                const double y = ground - t * (a + 0.2);
                const double half = (lv * 0.3 + 0.9) * t * 0.22 * (1 - a);
                const double offset = lean * t * (q / 4.0 * 0.5 + 0.2);
                path.moveTo(x - half + offset / 2, y);
                path.lineTo(x + offset, y - 0.3 * t);
                path.lineTo(x + half + offset / 2, y);
                path.closeSubpath();
            }
        }
    }
    if (winter) {
        VDraw::strokeAll(p, paths, f, f.detail + 1.2, 1);
    } else {
        VDraw::fillAll(p, paths, f, 0.7);
        VDraw::strokeAll(p, paths, f, 1.2, 0.7, false);
    }

    const int drops = f.budget(f.detail * 400 + 120);
    const double fall = f.real * (f.loud * 0.8 + 1.2);
    const double length = f.detail * 14 + 8;
    QPainterPath rain;
    for (int i = 0; i < drops; ++i) {
        const double a = VDraw::frac(fall + VDraw::hash(i + 3));
        // Taking the fraction brings a drop blown off one side back in at the other; the same wrap
        // on the next line returns fallen drops to the top.
        const double xf = VDraw::frac(VDraw::hash(i) + wind * 0.05 * a);
        const double yf = VDraw::frac(VDraw::hash(i + 1) + fall * (VDraw::hash(i + 2) * 0.6 + 0.6));
        rain.moveTo(W * xf, ground * yf);
        rain.lineTo(W * xf + 0.8 * wind * length, ground * yf + length);
    }
    p.strokePath(rain, QPen(VDraw::withAlpha(f.light ? rgb(0.3, 0.4, 0.6) : rgb(0.6, 0.75, 1), 0.35), 1,
                            Qt::SolidLine, Qt::RoundCap));

    for (const VBolt& bolt : bolts) {
        // front() on an empty vector is undefined, so a bolt without points must be skipped before
        // the path starts.
        if (bolt.points.empty()) continue;
        // Falls from 1 to 0 over an age of 0.45, so 0.09 gives 0.8; an older bolt stays at 0
        // instead of going negative.
        const double fade = std::max(1 - bolt.age / 0.45, 0.0);
        QPainterPath path;
        path.moveTo(W * bolt.points.front().x, H * bolt.points.front().y);
        for (std::size_t i = 1; i < bolt.points.size(); ++i) path.lineTo(W * bolt.points[i].x, H * bolt.points[i].y);
        // The wide coloured stroke goes first so that the thin white one forms a bright core on
        // top.
        VDraw::stroke(p, path, f.color(bolt.band), 3, f, fade);
        VDraw::stroke(p, path, QColor(Qt::white), 1.2, f, fade);
    }
}

}  // namespace quill
