// The drawing kit, read from a recording of the drawing operations.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/visuals/vdraw.h"
#include "recording_device.h"

namespace quill {
namespace {

using testing::DrawOp;
using testing::RecordingDevice;

// A fixed 200 × 100 frame in which all 33 bands share one level. The tests then change single
// fields, so each expected number depends on few inputs.
VisualFrame frameWithLevels(double level) {
    VisualFrame f;
    f.w = 200;
    f.h = 100;
    f.cx = 100;
    f.cy = 50;
    f.radius = 46;
    f.levels.assign(33, level);
    // Each band gets a hue of its own, which lets a test tell from a recorded colour which band
    // was drawn. The last hue is 32/33, short of the full turn that would repeat the first.
    for (int i = 0; i < 33; ++i) f.colors.push_back(QColor::fromHsvF(i / 33.0f, 1, 1));
    return f;
}

// The distinct corners of a closed figure.
std::vector<QPointF> corners(const QPainterPath& path) {
    std::vector<QPointF> result;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF point = path.elementAt(i);
        bool seen = false;
        // A closed figure ends on its starting point, perhaps with a rounding error. The small
        // distance merges the two, so a triangle counts 3 corners and not 4.
        for (const QPointF& c : result) seen = seen || QLineF(c, point).length() < 1e-9;
        if (!seen) result.push_back(point);
    }
    return result;
}

// Runs the drawing against a device that keeps the operations, so pens, brushes and modes can be
// read directly instead of being inferred from pixels.
std::vector<DrawOp> record(const std::function<void(QPainter&)>& draw) {
    RecordingDevice device(200, 100);
    {
        // The inner scope ends the painter before its device is read and destroyed.
        QPainter painter(&device);
        draw(painter);
    }
    return device.ops;
}

// The numbers are pinned because pictures built on the hash would change with it. The loop adds
// the range, including negative arguments: zero is allowed, one is not.
TEST(VDraw, HashIsFixed) {
    EXPECT_EQ(VDraw::hash(0), 0.0);
    EXPECT_DOUBLE_EQ(VDraw::hash(1), 0.7890715058824666);
    EXPECT_DOUBLE_EQ(VDraw::hash(0, 1), 0.2992434265794486);
    EXPECT_DOUBLE_EQ(VDraw::hash(-1), 0.6503994941975952);
    EXPECT_DOUBLE_EQ(VDraw::hash(3, -2), 0.41624765410840614);
    for (int n = -500; n < 500; ++n) {
        ASSERT_GE(VDraw::hash(n), 0);
        ASSERT_LT(VDraw::hash(n), 1);
    }
    // The fraction is taken from the floor, so -0.25 lies 0.75 above -1. Truncation would give
    // -0.25.
    EXPECT_DOUBLE_EQ(VDraw::frac(-0.25), 0.75);
}

TEST(VDraw, Placements) {
    VisualFrame f = frameWithLevels(0);
    // A count of 0 or NaN acts as 1, and 9 is held at 6. At 1.5 the second copy is half faded in
    // and the scale is halfway between 1 and 0.55. The 0.0005 in 3.0005 is too little to start a
    // fourth copy.
    struct Case {
        double count;
        std::size_t copies;
        double scale;
        double lastAlpha;
    } cases[] = {
        {1, 1, 1, 1}, {0, 1, 1, 1}, {std::nan(""), 1, 1, 1}, {1.5, 2, 0.775, 0.5}, {3.0005, 3, 0.55, 1},
        {6, 6, 0.45, 1}, {9, 6, 0.45, 1},
    };
    for (const Case& c : cases) {
        f.count = c.count;
        const std::vector<VPlacement> places = VDraw::placements(f);
        // Stops the test on a wrong size, since front() and back() need at least one element.
        ASSERT_EQ(places.size(), c.copies) << c.count;
        EXPECT_NEAR(places.front().scale, c.scale, 1e-9) << c.count;
        EXPECT_NEAR(places.back().alpha, c.lastAlpha, 1e-9) << c.count;
    }
    f.count = 1;
    const VPlacement single = VDraw::placements(f).front();
    EXPECT_DOUBLE_EQ(single.x, 100);
    EXPECT_DOUBLE_EQ(single.y, 50);
    // A single copy points up, because y grows downwards.
    EXPECT_DOUBLE_EQ(single.angle, -std::numbers::pi / 2);
    f.count = 6;
    f.clock = 0;
    // Several copies stand on a circle around the frame's centre: 0.52 × 46 = 23.92 from it,
    // whatever angle each has.
    for (const VPlacement& p : VDraw::placements(f)) {
        EXPECT_NEAR(std::hypot(p.x - 100, p.y - 50), 0.52 * 46, 1e-9);
    }
}

TEST(VDraw, Figures) {
    QPainterPath triangle;
    // Two sides can't enclose anything, so the request is raised to a triangle. The first corner
    // lies at angle 0, at the full radius.
    VDraw::polygon(triangle, 0, 0, 10, 2, 0);
    EXPECT_EQ(corners(triangle).size(), 3u);
    EXPECT_NEAR(triangle.elementAt(0).x, 10, 1e-12);

    QPainterPath star;
    // Zero points are raised to three, which gives three tips and three inner corners. The corner
    // after the first tip is an inner one, at 0.45 of the radius.
    VDraw::star(star, 0, 0, 10, 0, 0);
    const std::vector<QPointF> starCorners = corners(star);
    ASSERT_EQ(starCorners.size(), 6u);
    EXPECT_NEAR(QLineF(QPointF(), starCorners[1]).length(), 4.5, 1e-9);

    QPainterPath none;
    // A length of 0.5 is too short to be drawn and leaves the path untouched, while the length of
    // 10 below ends back at its base and reaches exactly 10.
    VDraw::petal(none, 0, 0, 0, 0.5, 3);
    EXPECT_TRUE(none.isEmpty());
    QPainterPath petal;
    VDraw::petal(petal, 0, 0, 0, 10, 3, true);
    EXPECT_NEAR(petal.elementAt(petal.elementCount() - 1).x, 0, 1e-9);
    EXPECT_NEAR(petal.boundingRect().right(), 10, 1e-9);

    // The right edge shows how each shape scales its size: stars reach 1.3 times and petals 2.2
    // times as far. A petal of size 0.2 would thus be 0.44 long, less than the length that drew
    // nothing above.
    struct Case {
        const char* shape;
        double size;
        std::size_t corners;  // 0: nothing drawn
        double right;         // right edge of the figure at angle 0
    } cases[] = {
        {"Circles", 2, 13, 2}, {"Neon", 2, 13, 2}, {"", 0, 0, 0}, {"Petals", 0.2, 0, 0},
        {"Stars", 2, 10, 2.6}, {"Triangles", 2, 3, 2}, {"Petals", 2, 99, 4.4},
    };
    for (const Case& c : cases) {
        QPainterPath path;
        VDraw::element(path, c.shape, 0, 0, c.size, 0);
        EXPECT_EQ(path.isEmpty(), c.corners == 0) << c.shape;
        if (c.corners == 0) continue;
        EXPECT_NEAR(path.boundingRect().right(), c.right, 0.01) << c.shape;
        // Path elements include the control points of curves, so a count means corners only for
        // straight-edged figures. The 13 and 99 in the table merely say that something is drawn.
        if (c.corners <= 10) {
            EXPECT_EQ(corners(path).size(), c.corners) << c.shape;
        }
    }
}

TEST(VDraw, StrokeWidthsHalosAndBlending) {
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(10, 0);
    VisualFrame f = frameWithLevels(0);
    f.scale = 0.5;
    f.glow = 0.5;
    f.halos = true;
    f.additive = true;
    // The width of 0.1 at scale 0.5 would be 0.05, and the recorded core is 0.5 wide: thin lines
    // are held at a minimum.
    const std::vector<DrawOp> ops = record([&](QPainter& p) { VDraw::stroke(p, line, Qt::red, 0.1, f, 0.5); });
    // The halo comes first, so that the line itself lies on top of it. The indices below rely on
    // that order.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_DOUBLE_EQ(ops[0].pen.widthF(), 2.5);
    // The tolerance covers the rounding of alpha, which QColor stores as an integer.
    EXPECT_NEAR(ops[0].pen.color().alphaF(), 0.14 * 0.5, 1e-3);
    EXPECT_DOUBLE_EQ(ops[1].pen.widthF(), 0.5);
    EXPECT_NEAR(ops[1].pen.color().alphaF(), 0.5, 1e-3);
    for (const DrawOp& op : ops) {
        EXPECT_EQ(op.mode, QPainter::CompositionMode_Plus);
        EXPECT_EQ(op.pen.capStyle(), Qt::RoundCap);
        EXPECT_EQ(op.pen.joinStyle(), Qt::RoundJoin);
        EXPECT_DOUBLE_EQ(op.pen.miterLimit(), 10);
    }

    f.halos = false;
    f.additive = false;
    // Four calls but two operations: the stroke with opacity 0.003 and the empty path must leave
    // no trace, which makes plain[1] the fill.
    const std::vector<DrawOp> plain = record([&](QPainter& p) {
        VDraw::stroke(p, line, Qt::red, 4, f);
        VDraw::stroke(p, line, Qt::red, 4, f, 0.003);  // below the cut-off
        VDraw::stroke(p, QPainterPath(), Qt::red, 4, f);
        VDraw::fill(p, line, Qt::red, f, 0.7);
    });
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].mode, QPainter::CompositionMode_SourceOver);
    EXPECT_DOUBLE_EQ(plain[0].pen.widthF(), 2);
    EXPECT_TRUE(plain[1].filled());
    EXPECT_FALSE(plain[1].stroked());
    EXPECT_NEAR(plain[1].brush.color().alphaF(), 0.7, 1e-3);

    f.halos = true;
    f.glow = 1;
    f.scale = 1;
    // The halo of a fill is a wide stroke along the outline, recorded before the fill. Its
    // expected width and alpha differ from those of a line's halo.
    const std::vector<DrawOp> halo = record([&](QPainter& p) { VDraw::fill(p, line, Qt::red, f, 1); });
    ASSERT_EQ(halo.size(), 2u);
    EXPECT_DOUBLE_EQ(halo[0].pen.widthF(), 10);
    EXPECT_NEAR(halo[0].pen.color().alphaF(), 0.17, 1e-3);
    EXPECT_TRUE(halo[1].filled());
}

TEST(VDraw, BatchesFollowTheBandLevels) {
    VisualFrame f = frameWithLevels(0);
    // One loud band among silent ones shows both ends of the range in a single recording.
    f.levels[3] = 1;
    f.halos = false;
    std::vector<QPainterPath> paths(10);
    for (QPainterPath& path : paths) VDraw::circle(path, 5, 5, 2);
    const std::vector<DrawOp> strokes = record([&](QPainter& p) { VDraw::strokeAll(p, paths, f, 2, 0.8); });
    ASSERT_EQ(strokes.size(), 10u);
    // A silent band gets 0.7 of the width and 0.45 of the opacity (1.4 and 0.36), a full one 1.6
    // times the width and the whole opacity (3.2 and 0.8).
    EXPECT_DOUBLE_EQ(strokes[0].pen.widthF(), 2 * 0.7);
    EXPECT_NEAR(strokes[0].pen.color().alphaF(), 0.8 * 0.45, 1e-3);
    EXPECT_DOUBLE_EQ(strokes[3].pen.widthF(), 2 * 1.6);
    EXPECT_NEAR(strokes[3].pen.color().alphaF(), 0.8, 1e-3);
    EXPECT_EQ(strokes[3].pen.color().rgb(), f.colors[3].rgb());

    const std::vector<DrawOp> fixed = record([&](QPainter& p) { VDraw::strokeAll(p, paths, f, 2, 1, false); });
    // The last argument turns off only the dependence of the width on the level: the loud band
    // keeps the given 2.
    EXPECT_DOUBLE_EQ(fixed[3].pen.widthF(), 2);

    std::vector<QPainterPath> sparse = VDraw::paths();
    // One path per band, 33 as in the frame. The size must hold before bands 7 and 20 are indexed.
    ASSERT_EQ(sparse.size(), 33u);
    VDraw::circle(sparse[7], 1, 1, 1);
    VDraw::circle(sparse[20], 1, 1, 1);
    f.halos = true;
    const std::vector<DrawOp> fills = record([&](QPainter& p) { VDraw::fillAll(p, sparse, f, 0.5); });
    ASSERT_EQ(fills.size(), 4u);  // halo and fill of two bands; empty bands cost nothing
    // Band 7 takes operations 0 and 1, band 20 takes 2 and 3, each with its halo first. The fills
    // are therefore the odd indices.
    EXPECT_NEAR(fills[1].brush.color().alphaF(), 0.5 * 0.45, 1e-3);
    EXPECT_EQ(fills[3].brush.color().rgb(), f.colors[20].rgb());
    // With the winding rule, overlapping figures of the same direction in one batch fill solid.
    // Qt's default odd-even rule would leave holes where two overlap.
    EXPECT_EQ(fills[1].path.fillRule(), Qt::WindingFill);

    const std::vector<DrawOp> faint = record([&](QPainter& p) { VDraw::fillAll(p, sparse, f, 0.006); });
    EXPECT_TRUE(faint.empty());  // 0.006 × 0.45 is below the cut-off
}

}  // namespace
}  // namespace quill
