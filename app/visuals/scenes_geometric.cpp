// The scenes that are pure functions of the frame: tree, mandala, spiral, rings, Julia set,
// psychedelic tunnel and rainbow.

#include <cmath>
#include <cstdint>

#include "app/visuals/scene_support.h"
#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"

namespace quill {

using namespace scene;

// Each placement grows a whole tree through branch(), which sorts segments into one path per band,
// so a copy is painted with a single strokeAll.
void VisualsEngine::drawTree(QPainter& p, const VisualFrame& f) {
    const std::vector<VPlacement> copies = VDraw::placements(f);
    // Fewer than four copies earn one more level. Detail 0.5 and bass 0.4 give 3.6, rounded to 4,
    // so a single copy gets depth 7.
    const int d = nearestInt(f.detail * 6 + f.bass * 1.5, 0, 100) + (copies.size() < 4 ? 3 : 2);
    // Each extra level doubles the number of tips, so the cap matters: depth 9 already allows 1023
    // segments per copy.
    const int maxDepth = std::clamp(d, 2, 9);
    const double spread = f.mids * 0.5 + 0.22 + std::sin(f.clock * 0.7) * 0.06;
    for (const VPlacement& copy : copies) {
        const double r = f.radius * copy.scale;
        std::vector<QPainterPath> paths = VDraw::paths();
        // The root sits 0.9 r behind the placement's centre, against the growing direction, so
        // that the crown fills the area around it.
        branch(paths, copy.x - 0.9 * r * std::cos(copy.angle), copy.y - 0.9 * r * std::sin(copy.angle), copy.angle,
               r * 0.36, 0, maxDepth, 0, spread, f);
        // The fade lasts as long as this object, so it has to be a named local that outlives the
        // strokeAll below.
        Faded faded(p, copy.alpha);
        VDraw::strokeAll(p, paths, f, f.detail * 1.2 + 1.3);
    }
}

// Adds one segment to its band's path and calls itself for two children. Numbering them 2 * index
// and 2 * index + 1 gives each segment of a level its own index, which spreads the bands: depth 2
// and index 3 make 17.
void VisualsEngine::branch(std::vector<QPainterPath>& paths, double x, double y, double angle, double length, int depth,
                           int maxDepth, int index, double spread, const VisualFrame& f) {
    const int b = (depth * 7 + index) % bandCount;
    const double lv = f.level(b);
    const double l = length * (lv * 0.4 + 0.8);
    const double ex = x + l * std::cos(angle);
    const double ey = y + l * std::sin(angle);
    QPainterPath& path = paths[static_cast<std::size_t>(b)];
    path.moveTo(x, y);
    path.lineTo(ex, ey);
    // Stops at the depth limit or when a segment is under 2 units, and ends the twig in a dot. The
    // negated test also stops on a NaN length.
    if (depth >= maxDepth || !(l >= 2)) {
        VDraw::circle(path, ex, ey, lv * 3 + 1);
        return;
    }
    const double s = spread * (lv * 0.5 + 0.8);
    // The same sway is added to both children, so a fork leans as a whole, and the lean builds up
    // along a limb because each child starts from its parent's angle.
    const double sway = (f.bass + 0.3) * 0.1 * std::sin(depth * 0.6 + f.clock * 1.3 + (index % 7));
    // Children shrink from length, not from the level-stretched l, so one loud band does not
    // lengthen the whole limb beyond it.
    branch(paths, ex, ey, angle - s + sway, length * 0.72, depth + 1, maxDepth, index * 2, spread, f);
    branch(paths, ex, ey, angle + s + sway, length * 0.72, depth + 1, maxDepth, index * 2 + 1, spread, f);
}

// Draws one wavy ring per band with n ornaments on it, for each placement. Strokes and ornaments
// are kept in separate paths so that the ornaments can be filled on top.
void VisualsEngine::drawMandala(QPainter& p, const VisualFrame& f) {
    const std::vector<VPlacement> copies = VDraw::placements(f);
    const int n = nearestInt(f.symmetry, 2, 12);
    const int share = bandCount * static_cast<int>(copies.size());
    // The budget is shared among the rings of all copies, capped by detail and never below 24
    // segments. If it came to 9000 with 33 bands and one copy, the share of 272 would be cut to 72
    // at detail 0.5.
    const int N = segments(f.budget(9000), share, truncated(f.detail * 96) + 24, 24);
    for (const VPlacement& copy : copies) {
        const double r = f.radius * copy.scale;
        std::vector<QPainterPath> strokes = VDraw::paths();
        std::vector<QPainterPath> ornaments = VDraw::paths();
        for (int b = 0; b < bandCount; ++b) {
            const double lv = f.level(b);
            const double rho = r * (b * 0.86 / 32 + 0.1);
            const double amplitude = r * 0.045 * (lv + 0.3);
            // Neighbouring rings turn in opposite directions, and the speed factor grows from 0.4
            // at the centre to about 1.37 at band 32.
            const double phi = (b % 2 == 0 ? 1 : -1) * f.clock * 0.15 * (b / 33.0 + 0.4);
            const double q = b * 0.03;
            QPainterPath& path = strokes[static_cast<std::size_t>(b)];
            for (int j = 0; j <= N; ++j) {
                const double u = static_cast<double>(j) / N;
                const double a = phi + u * twoPi;
                // Maps the angle to a left-right position, 0 at the left edge of the ring and 1 at
                // the right, so each side answers to its own part of the sound.
                const double pan = std::cos(a) * 0.5 + 0.5;
                // The sine repeats n times per turn, which gives the ring as many lobes as it has
                // ornaments. The wave is added on top, scaled by the gain of that side.
                const double rr = rho + f.sideGain(pan) * amplitude *
                                            (0.8 * f.waveAtAcross(q + 2 * u, pan) + lv * std::sin(f.clock * (1 + q) + a * n));
                const QPointF point(copy.x + rr * std::cos(a), copy.y + rr * std::sin(a));
                if (j == 0) path.moveTo(point);
                else path.lineTo(point);
            }
            path.closeSubpath();
            for (int k = 0; k < n; ++k) {
                // Ornaments turn at twice the ring's rate and sit on its undisturbed radius, so
                // they do not follow the waves. The 0.19 per band staggers them from ring to ring.
                const double theta = b * 0.19 + 2 * phi + k * twoPi / n;
                VDraw::element(ornaments[static_cast<std::size_t>(b)], f.shape, copy.x + rho * std::cos(theta),
                               copy.y + rho * std::sin(theta), r * 0.012 * (lv * 3 + 1), theta);
            }
        }
        Faded faded(p, copy.alpha);
        VDraw::strokeAll(p, strokes, f, 1.2);
        VDraw::fillAll(p, ornaments, f, 0.85);
    }
}

// Draws logarithmic arms, each cut into 33 pieces along its length, so a band lights the same
// stretch of each arm.
void VisualsEngine::drawSpiral(QPainter& p, const VisualFrame& f) {
    const std::vector<VPlacement> copies = VDraw::placements(f);
    const int arms = nearestInt(f.symmetry, 1, 12);
    const int share = arms * bandCount * static_cast<int>(copies.size());
    const int N = segments(f.budget(8000), share, truncated(f.detail * 12) + 4, 3);
    const double turns = 3.2 * pi;
    for (const VPlacement& copy : copies) {
        const double r = f.radius * copy.scale;
        const double r0 = r * 0.04;
        // Chosen so that r0 * exp(k * turns) is r: the arm starts at 4% of the radius and reaches
        // all of it after 1.6 turns.
        const double k = std::log(r / r0) / turns;
        std::vector<QPainterPath> paths = VDraw::paths();
        for (int i = 0; i < arms; ++i) {
            const double base = f.clock * 0.3 + i * twoPi / arms;
            for (int b = 0; b < bandCount; ++b) {
                // A piece ends at the angle where the next begins. Their levels differ, though, so
                // loud neighbours can leave a small step at the joint.
                const double t0 = b / 33.0 * turns;
                const double t1 = (b + 1) / 33.0 * turns;
                const double lv = f.level(b);
                QPainterPath& path = paths[static_cast<std::size_t>(b)];
                for (int j = 0; j <= N; ++j) {
                    const double t = t0 + (t1 - t0) * j / N;
                    // The wave pushes the curve off the spiral by an amount set by the level, and
                    // 0.13 per arm keeps the arms from moving alike.
                    const double rr = r * lv * f.waveAt(i * 0.13 + t / turns, 0) * 0.07 + r0 * std::exp(k * t);
                    const QPointF point(copy.x + rr * std::cos(base + t), copy.y + rr * std::sin(base + t));
                    if (j == 0) path.moveTo(point);
                    else path.lineTo(point);
                }
            }
        }
        Faded faded(p, copy.alpha);
        VDraw::strokeAll(p, paths, f, 2);
    }
}

// Like the mandala without ornaments, but the rings turn in one direction and the beat widens
// their waves.
void VisualsEngine::drawRings(QPainter& p, const VisualFrame& f) {
    const std::vector<VPlacement> copies = VDraw::placements(f);
    const int share = bandCount * static_cast<int>(copies.size());
    const int N = segments(f.budget(9000), share, truncated(f.detail * 96) + 32, 24);
    for (const VPlacement& copy : copies) {
        const double r = f.radius * copy.scale;
        const double core = r * 0.05;
        std::vector<QPainterPath> paths = VDraw::paths();
        for (int b = 0; b < bandCount; ++b) {
            const double lv = f.level(b);
            const double rho = r * (b * 0.9 / 32 + 0.08);
            const double amplitude = (f.beat * 0.5 + 1) * core * (lv + 0.2);
            // The turning rate rises gently outwards, up to 1.64 times that of band 0.
            const double e = f.clock * 0.1 * (b * 0.02 + 1);
            QPainterPath& path = paths[static_cast<std::size_t>(b)];
            for (int j = 0; j <= N; ++j) {
                const double u = static_cast<double>(j) / N;
                const double a = e + u * twoPi;
                const double pan = std::cos(a) * 0.5 + 0.5;
                // With the beat at 1 the amplitude is half as large again as with none, and a
                // silent band keeps a small wave because of the 0.2 added to its level.
                const double rr = rho + f.sideGain(pan) * amplitude * f.waveAtAcross(b * 0.07 + u, pan) * 2;
                const QPointF point(copy.x + rr * std::cos(a), copy.y + rr * std::sin(a));
                if (j == 0) path.moveTo(point);
                else path.lineTo(point);
            }
            path.closeSubpath();
        }
        Faded faded(p, copy.alpha);
        VDraw::strokeAll(p, paths, f, 1.5);
        QPainterPath disc;
        // The disc is painted after the rings, so it covers the middle, and it swells with the
        // bass.
        VDraw::circle(disc, copy.x, copy.y, (f.bass + 1) * core);
        VDraw::fill(p, disc, f.color(0), f, 0.8);
    }
}

// Plots a Julia set by running z * z + c backwards: each step subtracts c and takes one of the two
// square roots at random, which draws the point onto the set. The constant c circles the origin
// with the clock, and mids and bass shift it.
void VisualsEngine::drawJulia(QPainter& p, const VisualFrame& f) {
    const std::vector<VPlacement> copies = VDraw::placements(f);
    // The point budget is divided among the copies, so placements has to give at least one.
    const int points = f.budget(f.detail * 2600 + 600) / static_cast<int>(copies.size());
    // Twenty steps are not plotted, so the floor of 170 leaves 150 visible ones.
    const int iterations = points < 151 ? 170 : points + 20;
    const double gamma = f.clock * 0.22 + f.mids * 1.4;
    const double magnitude = (f.bass * 0.08 + 0.96) * 0.7885;
    const double cx = magnitude * std::cos(gamma);
    const double cy = magnitude * std::sin(gamma);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const VPlacement& copy = copies[i];
        const double s = f.radius * copy.scale / 1.5;
        // The seed is the same in each frame, so the choice of roots repeats and the dots glide as
        // c moves instead of flickering. Adding i gives each copy its own sequence.
        VRandom random(i + 1234);
        const double psi = f.clock * 0.08 + copy.angle + pi / 2;
        const double cosPsi = std::cos(psi);
        const double sinPsi = std::sin(psi);
        double x = 0.5;
        double y = 0.25;
        std::vector<QPainterPath> paths = VDraw::paths();
        for (int it = 0; it < iterations; ++it) {
            const double r = random.next();
            x -= cx;
            y -= cy;
            const double w = std::hypot(x, y);
            // The real and imaginary parts of the principal square root come from the modulus w.
            // For x = 0 and y = 2, w is 2 and both parts are 1, and (1 + i) squared is indeed 2i.
            // The max with 0 stops rounding from putting a tiny negative under the root.
            const double nx = std::sqrt(std::max((w + x) / 2, 0.0));
            double ny = std::sqrt(std::max((w - x) / 2, 0.0));
            if (y < 0) ny = -ny;
            x = nx;
            y = ny;
            if (r < 0.5) {
                x = -x;
                y = -y;
            }
            // The starting point is arbitrary, so the first steps are dropped while the orbit
            // settles onto the set.
            if (it < 20) continue;
            // The angle around the origin selects the band. An angle of exactly pi would give 33,
            // which the clamp brings back to 32.
            const int band = clampedInt((std::atan2(y, x) + pi) / twoPi * 33, 0, 32);
            const double size = f.level(band) * 2.2 + 0.8;
            const double px = s * (x * cosPsi - y * sinPsi);
            const double py = s * (x * sinPsi + y * cosPsi);
            QPainterPath& path = paths[static_cast<std::size_t>(band)];
            path.addRect(QRectF(copy.x + px - size / 2, copy.y + py - size / 2, size, size));
            // The set is symmetric about the origin, so the mirrored dot belongs to it too and one
            // step yields two squares.
            path.addRect(QRectF(copy.x - px - size / 2, copy.y - py - size / 2, size, size));
        }
        Faded faded(p, copy.alpha);
        VDraw::fillAll(p, paths, f, 1);
    }
}

// Lays two families of circles behind a kaleidoscope of mirrored lines, which is drawn several
// times with a time lag to leave fading echoes.
void VisualsEngine::drawPsychedelic(QPainter& p, const VisualFrame& f) {
    const int k = truncated(f.detail * 20);
    const int rings = std::max(k + 14, 1);
    // One family is shifted by (m, v) and the other by the opposite amount, so their crossings
    // form patterns that drift as the centres move.
    const double m = f.radius * std::sin(f.clock * 0.7) * 0.08 + f.radius * f.bass * 0.04;
    const double v = f.radius * std::cos(f.clock * 0.53) * 0.06;
    std::vector<QPainterPath> tunnel = VDraw::paths();
    for (int i = 1; i <= rings; ++i) {
        // Spreads the bands over the rings by integer division. With 14 rings, ring 1 gets band 2,
        // and the last ring reaches 33 and wraps to band 0.
        const int band = (33 * i / rings) % 33;
        VDraw::circle(tunnel[static_cast<std::size_t>(band)], f.cx + m, f.cy + v,
                      f.radius * 1.25 * i / rings * (f.level(band) * 0.04 + 1));
    }
    for (int j = 1; j <= rings; ++j) {
        const int band = (33 * j / rings + 5) % 33;
        VDraw::circle(tunnel[static_cast<std::size_t>(band)], f.cx - m, f.cy - v,
                      f.radius * 1.25 * j / rings * (f.level(band) * 0.04 + 1));
    }
    VDraw::strokeAll(p, tunnel, f, 1.2, 0.4, false);

    const std::vector<VPlacement> copies = VDraw::placements(f);
    const int placed = static_cast<int>(copies.size());
    const int wedges = nearestInt(f.symmetry, 2, 12);
    // Detail asks for a number of echoes, and the loop below drops them until six segments per
    // line fit the budget. With 6 wedges and one copy a layer costs 2376: a budget of 5000 reduces
    // two echoes to one, since 7128 is too much and 4752 fits.
    int layers = truncated(f.detail * 2) + 1;
    while (layers > 0 && f.budget(20000) < 2 * wedges * 33 * (layers + 1) * 6 * placed) --layers;
    layers = std::max(layers, 0);
    // The share counts the current layer as well as the echoes, hence layers + 1.
    const int H = segments(f.budget(16000), 2 * wedges * 33 * placed * (layers + 1), k + 10, 5);
    const double g = twoPi / wedges;
    for (const VPlacement& copy : copies) {
        const double r = f.radius * copy.scale;
        // Counts down so that the oldest echo is painted first and the current layer lands on top.
        for (int layer = layers; layer >= 0; --layer) {
            const double tau = f.clock - 0.09 * layer;
            std::vector<QPainterPath> strokes = VDraw::paths();
            std::vector<QPainterPath> ornaments = VDraw::paths();
            for (int b = 0; b < bandCount; ++b) {
                const double lv = f.level(b);
                const double beta = g * (b + 0.5) / 33;
                QPainterPath& path = strokes[static_cast<std::size_t>(b)];
                for (int arm = 0; arm < 2 * wedges; ++arm) {
                    // Arms come in pairs around the same base angle. The odd one negates its
                    // offset, which makes it the mirror image of the other.
                    const double base = tau * 0.25 + g * (arm / 2);
                    double angle = 0;
                    double rr = 0;
                    for (int j = 0; j <= H; ++j) {
                        const double u = static_cast<double>(j) / H;
                        // Beta gives the band its place inside the wedge, and the wave and the
                        // sine bend the line around it by an amount set by the level, so a silent
                        // band is a straight ray.
                        double delta = beta + (g / 2) * (lv * 0.6 * f.waveAt(b * 0.05 + u, 0) +
                                                         lv * 0.8 * std::sin(b * 0.3 + 2.2 * tau + 7 * u));
                        if (arm % 2 == 1) delta = -delta;
                        angle = base + delta;
                        rr = r * (u * 0.92 + 0.06);
                        const QPointF point(copy.x + rr * std::cos(angle), copy.y + rr * std::sin(angle));
                        if (j == 0) path.moveTo(point);
                        else path.lineTo(point);
                    }
                    // The inner loop leaves angle and rr at the outer end of the line, which is
                    // where the ornament goes. Echoes get none.
                    if (layer == 0) {
                        VDraw::element(ornaments[static_cast<std::size_t>(b)], f.shape, copy.x + rr * std::cos(angle),
                                       copy.y + rr * std::sin(angle), r * 0.01 * (lv * 3 + 1), angle);
                    }
                }
            }
            // Each step back in time keeps 45% of the opacity: 1, 0.45, about 0.2.
            Faded faded(p, copy.alpha * std::pow(0.45, layer));
            VDraw::strokeAll(p, strokes, f, 1.6);
            if (layer == 0) VDraw::fillAll(p, ornaments, f);
        }
    }
}

// Paints the bands as wavy ribbons, as a spiral or, for other shapes, as an arch, and then
// scatters stars over whichever was drawn.
void VisualsEngine::drawRainbow(QPainter& p, const VisualFrame& f) {
    // Opacity swings around base by depth, and 0.7 per band makes the shimmer travel across the
    // colours.
    const auto shimmer = [&f](int b, double base, double depth) {
        return base + depth * std::sin(f.clock * 3 + b * 0.7);
    };
    if (f.shape == VShape::ribbons) {
        const int N = segments(f.budget(6000), 33, truncated(f.detail * 80) + 40, 24);
        for (int b = 0; b < bandCount; ++b) {
            const double lv = f.level(b);
            const double y0 = f.h * (b * 0.76 / 32 + 0.12);
            const double amplitude = f.h * 0.06 * (lv + 0.3);
            QPainterPath path;
            for (int j = 0; j <= N; ++j) {
                const double u = static_cast<double>(j) / N;
                const double x = f.w * u;
                const double y = f.h * lv * f.waveAtAcross(b * 0.02 + u, u) * 0.03 + y0 +
                                 amplitude * std::sin(b * 0.35 + f.clock * 1.2 + 3 * pi * u);
                if (j == 0) path.moveTo(x, y);
                else path.lineTo(x, y);
            }
            VDraw::stroke(p, path, f.color(b), lv * 8 + 2, f, shimmer(b, 0.75, f.highs * 0.25));
        }
    } else if (f.shape == VShape::spiralRainbow) {
        const int n = truncated(f.detail * 14) + 6;
        const double turns = 4 * pi;
        for (int b = 0; b < bandCount; ++b) {
            const double lv = f.level(b);
            QPainterPath path;
            for (int j = 0; j <= n; ++j) {
                // The pieces of neighbouring bands meet at the same angle, so the 33 strokes read
                // as one spiral of two turns.
                const double t = (b + static_cast<double>(j) / n) / 33 * turns;
                const double rr = (lv * 0.05 + 1) * f.radius * (t * 0.9 / turns + 0.08);
                const double a = f.clock * 0.3 + t;
                const QPointF point(f.cx + rr * std::cos(a), f.cy + rr * std::sin(a));
                if (j == 0) path.moveTo(point);
                else path.lineTo(point);
            }
            VDraw::stroke(p, path, f.color(b), lv * 10 + 3, f, shimmer(b, 0.75, f.highs * 0.25));
        }
    } else {
        const int n = std::max(truncated(f.detail * 40) + 24, 1);
        // Using the smaller of the two limits keeps the arch within the width in tall frames and
        // within the height in wide ones.
        const double outer = std::min(f.h * 0.88, f.w * 0.48);
        const double inner = outer * 0.35;
        // The spacing counts 33 bands plus 11 gaps. Below, k + k / 3 skips a slot after every
        // third band: k = 2 takes slot 2 and k = 3 takes slot 4. Band 0 has k = 32 and lies
        // outermost, at slot 42.
        const double g = (outer - inner) / (33 + 33 / 3);
        for (int b = 0; b < bandCount; ++b) {
            const double lv = f.level(b);
            const int k = 32 - b;
            const double rho = std::max(inner + g * (k + k / 3) + g * std::sin(f.clock * 1.5 + b * 0.4) * 0.3 * lv, 1.0);
            QPainterPath path;
            for (int j = 0; j <= n; ++j) {
                // With y pointing down, angles from pi to two pi trace the upper half from left to
                // right, around a centre near the bottom edge.
                const double a = pi + pi * j / n;
                const QPointF point(f.cx + rho * std::cos(a), f.h * 0.95 + rho * std::sin(a));
                if (j == 0) path.moveTo(point);
                else path.lineTo(point);
            }
            VDraw::stroke(p, path, f.color(b), g * (lv * 0.9 + 0.55), f, shimmer(b, 0.7, (f.highs + 0.3) * 0.3));
        }
    }

    const int sparkles = truncated(f.highs * 30 * f.quality) + 2;
    // The base changes each time real grows by 0.2, so the stars hold their places in between and
    // then jump together. Clamping before the cast keeps non-finite or huge times from overflowing
    // the product.
    const std::int64_t base = static_cast<std::int64_t>(std::clamp(std::isfinite(f.real) ? f.real * 5 : 0.0, 0.0, 1e15)) * 131;
    QPainterPath stars;
    stars.setFillRule(Qt::WindingFill);
    for (int k = 0; k < sparkles; ++k) {
        // Seeds step by 7 while the vertical position uses g + 3, so no star's x seed is another
        // star's y seed.
        const std::int64_t g = base + 7 * k;
        VDraw::star(stars, f.w * VDraw::hash(g), f.h * VDraw::hash(g + 3) * 0.9, f.highs * 5 + 2, 4, 0, 0.25);
    }
    VDraw::fill(p, stars, f.light ? VDraw::white(0.3) : VDraw::white(1), f, f.highs * 0.6 + 0.4);
}

}  // namespace quill
