// The arcade scenes: the maze muncher and the space rocks.

#include <cmath>

#include "app/visuals/scene_support.h"
#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"

namespace quill {

using namespace scene;

// Collects walls and pellets into one path per band, paints them, then puts the muncher and the
// ghosts on top. The outer save and restore keep the tilt transform from leaking into later
// painting.
void VisualsEngine::drawMaze(QPainter& p, const VisualFrame& f) {
    if (maze.isEmpty()) return;
    const bool retro = f.shape == VShape::retroPixel;
    p.save();
    if (f.shape == VShape::tilt) {
        // Moving the centre to the origin before scaling, and back afterwards, squashes the
        // picture about the middle of the frame.
        p.translate(f.cx, f.cy);
        p.scale(1.05, 0.72);
        p.translate(-f.cx, -f.cy);
    }
    const double w = std::min(f.w / VMaze::cols, f.h / VMaze::rows) * 0.92;
    // Half of 21 columns and half of 15 rows centre the grid. These numbers, like the neighbour
    // limits 19 and 13 below, are tied to VMaze::cols and VMaze::rows and must change with them.
    const double left = f.cx - 10.5 * w;
    const double top = f.cy - 7.5 * w;
    const auto centre = [&](double x, double y) { return QPointF(left + w * (x + 0.5), top + w * (y + 0.5)); };

    std::vector<QPainterPath> walls = VDraw::paths();
    std::vector<QPainterPath> pellets = VDraw::paths();
    for (int y = 0; y < VMaze::rows; ++y) {
        for (int x = 0; x < VMaze::cols; ++x) {
            const int band = (x + 3 * y) % bandCount;
            const QPointF c = centre(x, y);
            if (maze.isWall(x, y)) {
                QPainterPath& path = walls[static_cast<std::size_t>(band)];
                if (retro) {
                    // The block is inset by 1 unit on each side, so a cell of 2 units or less
                    // would leave no area.
                    if (w > 2) path.addRect(QRectF(left + w * x + 1, top + w * y + 1, w - 2, w - 2));
                    continue;
                }
                // Looking just right and down draws each link between two wall cells once, where
                // looking in all four directions would stroke it twice.
                const bool right = x <= 19 && maze.isWall(x + 1, y);
                const bool below = y <= 13 && maze.isWall(x, y + 1);
                if (right) {
                    path.moveTo(c);
                    path.lineTo(centre(x + 1, y));
                }
                if (below) {
                    path.moveTo(c);
                    path.lineTo(centre(x, y + 1));
                }
                // A wall cell with no wall neighbour gets no line above, so a dot keeps it
                // visible.
                if (x > 0 && y > 0 && !maze.isWall(x + 1, y) && !maze.isWall(x, y + 1) && !maze.isWall(x - 1, y) &&
                    !maze.isWall(x, y - 1)) {
                    VDraw::circle(path, c.x(), c.y(), 0.12 * w);
                }
                continue;
            }
            const std::size_t cell = static_cast<std::size_t>(y * VMaze::cols + x);
            // The size test guards the lookup when the pellet list is shorter than the grid.
            if (cell >= maze.pellets.size() || !maze.pellets[cell]) continue;
            const double s = w * (f.level(band) * 0.1 + 0.08);
            QPainterPath& path = pellets[static_cast<std::size_t>(band)];
            if (retro) path.addRect(QRectF(c.x() - s, c.y() - s, 2 * s, 2 * s));
            else VDraw::circle(path, c.x(), c.y(), s);
        }
    }
    if (retro) VDraw::fillAll(p, walls, f, 0.8);
    else VDraw::strokeAll(p, walls, f, 0.14 * w, 0.9, false);
    VDraw::fillAll(p, pellets, f, 0.9);

    // A walker stands t of the way from its cell to the next one along (dx, dy): cell 4, dx = -1
    // and t = 0.25 give column 3.75.
    const auto position = [&](const VMazeWalker& walker) {
        return centre(walker.cellX + walker.t * walker.dx, walker.cellY + walker.t * walker.dy);
    };
    const VMazeWalker& muncher = maze.muncher;
    const QPointF m = position(muncher);
    // With dx and dy both zero the angle is 0, so the muncher faces right.
    const double heading = std::atan2(static_cast<double>(muncher.dy), static_cast<double>(muncher.dx));
    QPainterPath pie;
    pie.moveTo(m);
    // The arc leaves out a wedge of twice the mouth angle around the heading: a mouth of 0.5
    // leaves a sweep of about 5.28 radians. The path starts at the centre, so addArc draws one lip
    // and closing the subpath draws the other.
    addArc(pie, m.x(), m.y(), 0.42 * w, heading + maze.mouth, heading - maze.mouth + twoPi);
    pie.closeSubpath();
    VDraw::fill(p, pie, QColor::fromRgbF(1.0f, 0.85f, 0.2f), f, 1);

    for (const VMazeWalker& ghost : maze.ghosts) {
        const QPointF g = position(ghost);
        const double k = 0.4 * w;
        const double x = g.x();
        const double y = g.y();
        QPainterPath body;
        body.moveTo(x - k, y - 0.1 * k);
        // With y pointing down, the sweep from pi to two pi passes over the top and forms the
        // dome.
        addArc(body, x, y - 0.1 * k, k, pi, twoPi);
        body.lineTo(x + k, y + 0.9 * k);
        double from = x + k;
        for (int i = 0; i < 3; ++i) {
            // Three scallops run from right to left, each 2k / 3 wide. The last end point is set
            // to x - k directly, so rounding cannot leave a kink at the left side.
            const double to = i == 2 ? x - k : x + k - (i + 1) * 2 * k / 3;
            // The control point rises between 0.175 k and 0.525 k above the hem, and adding i puts
            // the three scallops out of step.
            const double lift = 0.35 * k * (std::sin(f.clock * 8 + i) * 0.5 + 1);
            body.quadTo((from + to) / 2, y + 0.9 * k - lift, to, y + 0.9 * k);
            from = to;
        }
        body.closeSubpath();
        VDraw::fill(p, body, f.color(ghost.band), f, 0.9);
        QPainterPath eyes;
        VDraw::circle(eyes, x - 0.35 * k, y - 0.2 * k, 0.16 * k);
        VDraw::circle(eyes, x + 0.35 * k, y - 0.2 * k, 0.16 * k);
        VDraw::fill(p, eyes, QColor(Qt::white), f, 1);
    }
    p.restore();
}

// Positions are fractions of the frame, but rock sizes scale with its shorter side, so rocks are
// not stretched in a wide window. Rocks, ship and shots are built first and then painted in the
// way the shape asks for.
void VisualsEngine::drawSpaceRocks(QPainter& p, const VisualFrame& f) {
    const double W = f.w;
    const double H = f.h;
    const double S = std::min(W, H);
    std::vector<QPainterPath> rockPaths = VDraw::paths();
    for (const VRock& rock : rocks.rocks) {
        const int sides = std::max(rock.sides, 3);
        // Adding bandCount before the second remainder keeps the index valid for negative bands:
        // -1 becomes bandCount - 1.
        QPainterPath& path = rockPaths[static_cast<std::size_t>(((rock.band % bandCount) + bandCount) % bandCount)];
        for (int k = 0; k <= sides; ++k) {
            // The last step returns to vertex 0 with the same hash, so the outline ends exactly
            // where it began.
            const int vertex = k % sides;
            // Each corner lies between 0.7 and 1 of the radius for hashes from 0 to 1. The value
            // hangs on the seed and the corner, so a rock keeps its outline while it turns.
            const double q = VDraw::hash(rock.seed + vertex) * 0.3 + 0.7;
            const double a = rock.angle + vertex * twoPi / sides;
            const QPointF point(W * rock.x + S * rock.r * q * std::cos(a), H * rock.y + S * rock.r * q * std::sin(a));
            if (k == 0) path.moveTo(point);
            else path.lineTo(point);
        }
        path.closeSubpath();
    }

    const double c = f.bass * 6 + 10;
    const double heading = rocks.shipAngle;
    QPainterPath ship;
    // The nose reaches 1.6 c ahead, and the two tail corners sit at 2.5 radians, about 143
    // degrees, to either side of it.
    ship.moveTo(f.cx + 1.6 * c * std::cos(heading), f.cy + 1.6 * c * std::sin(heading));
    ship.lineTo(f.cx + c * std::cos(heading + 2.5), f.cy + c * std::sin(heading + 2.5));
    ship.lineTo(f.cx + c * std::cos(heading - 2.5), f.cy + c * std::sin(heading - 2.5));
    ship.closeSubpath();

    std::vector<QPainterPath> shotPaths = VDraw::paths();
    for (const VParticle& shot : rocks.shots) {
        VDraw::circle(shotPaths[static_cast<std::size_t>(((shot.band % bandCount) + bandCount) % bandCount)],
                      W * shot.x, H * shot.y, 2.5);
    }

    // Neon keeps the per-band paths because each band has its own colour. The other looks use one
    // ink, so everything is merged into a single path for one stroke.
    if (f.shape == VShape::neon) {
        VDraw::strokeAll(p, rockPaths, f, 1.8, 0.95);
        VDraw::stroke(p, ship, f.color(20), 2, f, 1);
        VDraw::fillAll(p, shotPaths, f, 1);
        return;
    }
    QPainterPath merged = ship;
    for (const QPainterPath& path : rockPaths) merged.addPath(path);
    for (const QPainterPath& path : shotPaths) merged.addPath(path);
    if (f.shape == VShape::crt) {
        VDraw::stroke(p, merged, QColor::fromRgbF(0.35f, 1.0f, 0.45f), 1.6, f, 0.9);
        QPainterPath lines;
        for (double y = 0; y < H; y += 4) lines.addRect(QRectF(0, y, W, 1));
        p.fillPath(lines, QColor::fromRgbF(0, 0, 0, 0.35f));
        return;
    }
    QPen pen(f.light ? VDraw::white(0.15) : VDraw::white(0.95), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.strokePath(merged, pen);
}

}  // namespace quill
