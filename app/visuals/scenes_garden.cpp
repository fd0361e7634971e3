// Scenes whose elements grow and move with the music: the flower garden and the lava lamp.

#include <cmath>

#include "app/visuals/scene_support.h"
#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"

namespace quill {

using namespace scene;

// A shape that is not tulip, rose or lotus is drawn as a daisy, with the narrowest petals and the
// most of them.
void VisualsEngine::drawFlowers(QPainter& p, const VisualFrame& f) {
    const bool tulip = f.shape == VShape::tulip;
    const bool rose = f.shape == VShape::rose;
    const bool lotus = f.shape == VShape::lotus;
    const bool daisy = !tulip && !rose && !lotus;
    const double widthRatio = daisy ? 0.12 : tulip ? 0.45 : 0.28;
    const bool pointed = tulip || lotus;

    // Stems go first so that the blooms cover their upper ends. The top stays fixed to the bloom
    // while the foot sways up to 6 units.
    if (tulip) {
        QPainterPath stems;
        for (const VBloom& bloom : blooms) {
            stems.moveTo(bloom.x * f.w, bloom.y * f.h);
            stems.lineTo(bloom.x * f.w + 6 * std::sin(f.clock + bloom.angle), f.h);
        }
        VDraw::stroke(p, stems, QColor::fromRgbF(0.3f, 0.7f, 0.35f), 2, f, 0.5);
    }

    std::vector<QPainterPath> petals = VDraw::paths();
    QPainterPath hearts;
    // Hearts of neighbouring blooms can overlap in this one path, and the default odd-even rule
    // would punch holes where they do.
    hearts.setFillRule(Qt::WindingFill);
    for (const VBloom& bloom : blooms) {
        const double progress = bloom.age / std::max(bloom.life, 0.1);
        // Full until three quarters of the life, then linear down to 0: progress 0.9 gives 0.4.
        // Blooms at 0.01 or below are skipped.
        const double fade = progress <= 0.75 ? 1 : 1 - 4 * (progress - 0.75);
        if (!(fade > 0.01)) continue;
        // Growth takes the first 30% of the life and is eased by g * g * (3 - 2g), so it starts
        // and stops gently: progress 0.15 gives g = 0.5 and half the size. The fade also shrinks
        // the bloom, towards 15% of its size.
        const double g = std::min(progress / 0.3, 1.0);
        const int band = ((bloom.band % bandCount) + bandCount) % bandCount;
        const double size =
            (0.85 * fade + 0.15) * g * g * (3 - 2 * g) * (f.level(band) * 0.1 + 0.1) * f.radius;
        const double x = bloom.x * f.w;
        const double y = bloom.y * f.h;
        const double turn = bloom.angle + f.clock * 0.15;
        const int n = std::max(daisy ? bloom.petals + 12 : tulip ? 3 : bloom.petals, 1);
        QPainterPath& path = petals[static_cast<std::size_t>(band)];
        // Adds n evenly spaced petals to the band's path. A rose calls it three times, with
        // shorter rings turned by 0.3 and 0.6 radians so that the petals do not line up.
        const auto ring = [&](double length, double offset) {
            for (int j = 0; j < n; ++j) {
                VDraw::petal(path, x, y, turn + twoPi * j / n + offset, length, length * widthRatio, pointed);
            }
        };
        ring(size, 0);
        if (rose) {
            ring(0.72 * size, 0.3);
            ring(0.44 * size, 0.6);
        }
        VDraw::circle(hearts, x, y, 0.18 * size + 1);
    }
    VDraw::fillAll(p, petals, f, 0.55);
    VDraw::strokeAll(p, petals, f, 1, 0.6, false);
    VDraw::fill(p, hearts, f.light ? VDraw::white(0.2) : VDraw::white(0.95), f, 0.8);
}

// Draws one blob per band inside a glass that keeps its proportions in narrow and wide frames. The
// level swells a blob, and its phase from blobPhase moves it.
void VisualsEngine::drawLava(QPainter& p, const VisualFrame& f) {
    const double gw = std::min(0.62 * f.h, 0.42 * f.w);
    const double gh = 0.86 * f.h;
    const double x0 = f.cx - gw / 2;
    const double y0 = f.cy - gh / 2;
    QPainterPath glass;
    glass.addRoundedRect(QRectF(x0, y0, gw, gh), 0.3 * gw, 0.3 * gw);
    VDraw::stroke(p, glass, f.light ? VDraw::white(0.35) : VDraw::white(0.85), 2, f, 0.35);

    p.save();
    // The clip keeps halos and blobs from spilling over the glass. It ends with the restore below,
    // so the base is painted unclipped.
    p.setClipPath(glass, Qt::IntersectClip);
    std::vector<QPainterPath> cores = VDraw::paths();
    for (int i = 0; i < bandCount; ++i) {
        const double lv = f.level(i);
        const double a = VSimulation::at(blobPhase, i, 0);
        const double across = VDraw::frac(i / 32.0 + std::sin(a * 0.5 + i) * 0.07);
        const double cycle = VDraw::frac(i * 0.031 + a * 0.045);
        const double x = x0 + gw * (across * 0.7 + 0.15);
        // The cosine carries a blob from 0.9 of the glass height at cycle 0 up to 0.12 at cycle
        // 0.5 and back, slowing at both turns.
        const double y = y0 + gh * ((0.5 - std::cos(twoPi * cycle) * 0.5) * -0.78 + 0.9);
        const double r = gw * (lv * 0.09 + 0.045) * (std::sin(2 * a) * 0.1 + 0.9);
        // Dividing just the vertical radius by this wobbles the blob between tall and flat. It
        // stays at 1 in silence and ranges from 0.75 to 1.25 at level 1.
        const double squash = lv * 0.25 * std::sin(3 * a) + 1;
        QPainterPath halo;
        halo.addEllipse(QPointF(x, y), 1.6 * r, 1.6 * r / squash);
        VDraw::fill(p, halo, f.color(i), f, lv * 0.12 + 0.1);
        cores[static_cast<std::size_t>(i)].addEllipse(QPointF(x, y), r, r / squash);
    }
    VDraw::fillAll(p, cores, f, 0.75);
    p.restore();

    QPainterPath base;
    // The base starts at 0.93 of the glass height and ends at 1.02, so it overlaps the foot of the
    // glass.
    base.addRoundedRect(QRectF(x0 - 0.1 * gw, y0 + 0.93 * gh, 1.2 * gw, 0.09 * gh), 8, 8);
    VDraw::fill(p, base, f.color(2), f, f.bass * 0.4 + 0.25);
}

}  // namespace quill
