// Strokes written straight into an image against the same strokes drawn by Qt's raster engine.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app/visuals/stroke_raster.h"

namespace quill {
namespace {

// Both drawings start from this colour, and compare() measures ink as the departure from it, so an
// image cleared to another colour can't be judged by its ink ratio.
const QColor kGround(12, 10, 30);

QImage ground(QImage::Format format = QImage::Format_RGB32) {
    QImage image(120, 90, format);
    image.fill(kGround);
    return image;
}

// The reference picture. Opacity goes to the painter here and is an argument of stroke() in
// byRaster, so a match also shows that the two combine it with the colour's alpha in the same way.
QImage byQt(const QPainterPath& path, const QColor& color, double width, double opacity, StrokeRaster::Blend blend) {
    QImage image = ground();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(opacity);
    // Without this the painter stays in its default source-over mode, which is what Blend::over is
    // compared with.
    if (blend == StrokeRaster::Blend::plus) painter.setCompositionMode(QPainter::CompositionMode_Plus);
    // Round caps and joins are part of the expected shape. Another pen style would change the ends
    // and corners, and the largest difference with them.
    painter.strokePath(path, QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    return image;
}

// Uses a new StrokeRaster for each picture, so nothing left from an earlier stroke can influence
// the result. Reuse of one raster is tested separately below.
QImage byRaster(const QPainterPath& path, const QColor& color, double width, double opacity, StrokeRaster::Blend blend) {
    QImage image = ground();
    StrokeRaster raster;
    raster.stroke(image, path, color, width, opacity, blend);
    return image;
}

// Three measures, because each misses something: the mean hides a single bad pixel, the largest
// says nothing about how many pixels are off, and the ink ratio shows strokes that are thinner or
// thicker as a whole.
struct Difference {
    double mean = 0;      // per channel, over the picture
    int largest = 0;      // one channel of one pixel
    double inkRatio = 1;  // light added by the raster over light added by Qt
};

// Walks the size of the expected picture, so the actual one must be at least as large. Alpha is
// left out of the comparison.
Difference compare(const QImage& expected, const QImage& actual) {
    Difference d;
    double sum = 0, inkExpected = 0, inkActual = 0;
    const QRgb base = kGround.rgb();
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb e = expected.pixel(x, y);
            const QRgb a = actual.pixel(x, y);
            // QRgb is laid out as 0xAARRGGBB, so these shifts pick red, green and blue.
            for (int shift : {16, 8, 0}) {
                const auto channel = [shift](QRgb c) { return static_cast<int>((c >> shift) & 0xff); };
                const int diff = std::abs(channel(e) - channel(a));
                sum += diff;
                d.largest = std::max(d.largest, diff);
                // Absolute, because a stroke laid over the ground may lower a channel, and that is
                // ink as well.
                inkExpected += std::abs(channel(e) - channel(base));
                inkActual += std::abs(channel(a) - channel(base));
            }
        }
    }
    // For 120 × 90 pixels the divisor is 32400, so one channel that is off by 56 raises the mean
    // by less than 0.002. That is why the largest difference is kept beside it.
    d.mean = sum / (expected.width() * expected.height() * 3.0);
    // With no ink expected the quotient would divide by zero. Two empty pictures count as equal
    // (1), while ink where none belongs gives infinity and fails any tolerance.
    d.inkRatio = inkExpected > 0 ? inkActual / inkExpected : (inkActual > 0 ? INFINITY : 1);
    return d;
}

// The first point opens the subpath and the others extend it. A list of one point leaves a bare
// move with no segment.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        if (first) path.moveTo(p);
        else path.lineTo(p);
        first = false;
    }
    return path;
}

// An empty asQt means that both sides draw the same path, so most entries in the table can leave
// it out.
struct Case {
    std::string name;
    QPainterPath path;
    QPainterPath asQt = {};  // what Qt is asked to draw, when not the same path
};

std::vector<Case> cases() {
    QPainterPath cross = polyline({{10, 10}, {110, 80}});
    // A second subpath, not a continuation, so the two lines meet only where they cross. The
    // crossing has to be lit once, as a single stroke is.
    cross.addPath(polyline({{10, 80}, {110, 10}}));
    // The same segment twice draws one stroke's light, not two (Qt's outline fill also doubles the light
    // of the antialiased edges where two outlines coincide).
    const QPainterPath once = polyline({{15, 45}, {105, 45}});
    QPainterPath doubled = once;
    doubled.addPath(once);
    QPainterPath square;
    square.addRect(QRectF(30, 20, 50, 40));
    QPainterPath ring;
    // With the widest pen, 11, the ring reaches 45 - 38 - 5.5 = 1.5 from the top edge, so it still
    // fits in the picture.
    ring.addEllipse(QPointF(60, 45), 38, 38);
    QPainterPath squares;  // Julia-like dots, each smaller than the width
    // Neighbours are 8 apart in x and 4 in y. A pen of width 4 makes each dot 5 wide and keeps
    // them separate, while width 11 makes them 12 wide, so they run together.
    for (int k = 0; k < 12; ++k) squares.addRect(QRectF(10 + 8 * k, 20 + 4 * k, 1, 1));
    return {
        {"horizontal", polyline({{10.3, 40.6}, {100.7, 40.6}})},
        {"sharp turn", polyline({{10, 80}, {60, 10}, {70, 80}, {110, 30}})},
        {"cross", cross},
        {"doubled", doubled, once},
        {"square", square},
        {"ring", ring},
        {"dots", squares},
    };
}

TEST(StrokeRaster, DrawsAsQtDraws) {
    for (const Case& c : cases()) {
        for (double width : {1.5, 4.0, 11.0}) {
            for (StrokeRaster::Blend blend : {StrokeRaster::Blend::plus, StrokeRaster::Blend::over}) {
                // Alpha 0.6 and opacity 0.7 multiply to 0.42. A raster that dropped either factor
                // would be far too bright.
                const QColor color = QColor::fromRgbF(0.9f, 0.5f, 0.2f, 0.6f);
                const QImage expected = byQt(c.asQt.isEmpty() ? c.path : c.asQt, color, width, 0.7, blend);
                const QImage actual = byRaster(c.path, color, width, 0.7, blend);
                const Difference d = compare(expected, actual);
                // Has to stand before the expectations, since the trace is added only to failures
                // that occur while it is in scope.
                SCOPED_TRACE(c.name + " width " + std::to_string(width) +
                             (blend == StrokeRaster::Blend::plus ? " plus" : " over"));
                // Over 32400 channel values this allows a total difference of 8100.
                EXPECT_LT(d.mean, 0.25);
                EXPECT_LE(d.largest, 56);  // edge pixels only: area against distance coverage
                EXPECT_NEAR(d.inkRatio, 1, 0.05);  // Qt's rings come out 3.5 % thinner than round
            }
        }
    }
}

TEST(StrokeRaster, SaturatesAndLaysOverAsQt) {
    // Light added onto light saturates at white; an opaque stroke laid over hides the ground.
    const QPainterPath line = polyline({{10, 45}, {110, 45}});
    for (StrokeRaster::Blend blend : {StrokeRaster::Blend::plus, StrokeRaster::Blend::over}) {
        QImage expected = ground();
        // Bright enough that adding 120 passes 255 in each channel (320, 300, 370), so the plus
        // case must clamp and not wrap around.
        expected.fill(QColor(200, 180, 250));
        // Taken before anything is drawn. QImage shares its data until one side is written, so the
        // painter below changes only the expected picture.
        QImage actual = expected;
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing, true);
            if (blend == StrokeRaster::Blend::plus) painter.setCompositionMode(QPainter::CompositionMode_Plus);
            painter.strokePath(line, QPen(QColor(120, 120, 120), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        StrokeRaster().stroke(actual, line, QColor(120, 120, 120), 6, 1, blend);
        // The first point is on the middle of a stroke 6 wide, where coverage is full, so the
        // colours must match exactly. The second is 35 rows away and must keep the fill.
        EXPECT_EQ(actual.pixel(60, 45), expected.pixel(60, 45));
        EXPECT_EQ(actual.pixel(60, 10), expected.pixel(60, 10));
    }
}

TEST(StrokeRaster, KeepsItsUnionsApartAcrossStrokes) {
    // More strokes than the marks' generations: each is still one union, and each adds its own light.
    QImage image = ground();
    // Black, so that the red channel read at the end is simply the number of strokes that reached
    // the pixel.
    image.fill(Qt::black);
    StrokeRaster raster;
    QPainterPath doubled = polyline({{10, 45}, {110, 45}});
    doubled.addPath(polyline({{10, 45}, {110, 45}}));
    // One unit of light per stroke: 300 strokes spread over two lines stay below 255, and
    // saturation can't hide a miscount.
    const QColor faint(1, 1, 1);
    for (int i = 0; i < 300; ++i) {
        // Every third stroke goes to the upper line, 100 in all, and the other 200 follow the
        // doubled path.
        raster.stroke(image, i % 3 == 0 ? polyline({{10, 20}, {110, 20}}) : doubled, faint, 4, 1,
                      StrokeRaster::Blend::plus);
    }
    // If the two coinciding segments were added separately this would be 400, clamped to 255. If
    // marks of an earlier stroke were taken for current ones, light would be lost and the count
    // would fall short.
    EXPECT_EQ(qRed(image.pixel(60, 45)), 200);
    EXPECT_EQ(qRed(image.pixel(60, 20)), 100);
    // The strokes reach only 2 to each side of rows 20 and 45, so row 32 stays black.
    EXPECT_EQ(qRed(image.pixel(60, 32)), 0);
}

TEST(StrokeRaster, OddPathsAreHarmless) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QPainterPath lone;
    lone.moveTo(50, 50);
    QPainterPath far = polyline({{-1e12, -1e12}, {1e12, 1e12}});  // crosses the picture
    // Passes through the picture's rows but stays at least 400 to the left of it, so a test of the
    // vertical range alone would not reject it.
    QPainterPath outside = polyline({{-500, -500}, {-400, 2000}});
    QPainterPath broken = polyline({{10, 10}, {nan, 20}, {60, 60}});
    QImage image = ground();
    StrokeRaster raster;
    raster.stroke(image, lone, Qt::white, 4, 1, StrokeRaster::Blend::plus);
    raster.stroke(image, outside, Qt::white, 4, 1, StrokeRaster::Blend::plus);
    raster.stroke(image, polyline({{10, 10}, {60, 60}}), Qt::white, nan, 1, StrokeRaster::Blend::plus);
    // Checked before the broken and far paths are drawn, because those may leave light. Up to here
    // a path without a segment, one outside the picture and a width that is not a number must have
    // changed nothing.
    EXPECT_EQ(image, ground());
    raster.stroke(image, broken, Qt::white, 4, 1, StrokeRaster::Blend::plus);
    raster.stroke(image, far, Qt::white, 4, 1, StrokeRaster::Blend::plus);
    // The far line follows x = y and so covers this pixel. White added more than once still reads
    // as white, so what the broken path drew here doesn't matter.
    EXPECT_EQ(image.pixel(45, 45), qRgb(255, 255, 255));
}

// Two questions are settled before a stroke is written directly: draws() judges the path and its
// width, target() the painter and its device. Both have to refuse what Qt would draw differently.
TEST(StrokeRaster, TakesOnlyWhatItDrawsAsQt) {
    struct Draws {
        std::string name;
        QPainterPath path;
        double width;
        bool drawn;
    };
    QPainterPath dot;
    // A radius of 2 is less than half the pen width of 6, so the inner edge of the stroke would
    // fold over itself. The wheel's radius of 40 leaves plenty of room.
    dot.addEllipse(QPointF(20, 20), 2, 2);
    QPainterPath wheel;
    wheel.addEllipse(QPointF(60, 45), 40, 40);
    QPainterPath petal;
    petal.moveTo(10, 10);
    // The two curves bulge 3 to each side (y = 7 and y = 13 at their middles) and meet in sharp
    // tips at both ends.
    petal.quadTo(20, 4, 30, 10);
    petal.quadTo(20, 16, 10, 10);
    const QPainterPath line = polyline({{0, 0}, {3, 1}});
    for (const Draws& d : std::vector<Draws>{{"line", line, 6, true},
                                             {"hairline", line, 1, false},  // Qt's line-by-line pen
                                             {"wide wheel", wheel, 6, true},
                                             {"small dot", dot, 6, false},
                                             {"petal", petal, 5, false},
                                             {"no width", line, std::nan(""), false}}) {
        EXPECT_EQ(StrokeRaster::draws(d.path, d.width), d.drawn) << d.name;
    }

    QImage image = ground();
    {
        QPainter painter(&image);
        // A painter fresh on an RGB32 image has no transform and no clip, and the raster gets that
        // very image, not a copy.
        EXPECT_EQ(StrokeRaster::target(painter), &image);
        painter.translate(0.5, 0);
        EXPECT_EQ(StrokeRaster::target(painter), nullptr);
        // Takes back the translation, so that the clip alone causes the next refusal.
        painter.resetTransform();
        painter.setClipRect(0, 0, 10, 10);
        EXPECT_EQ(StrokeRaster::target(painter), nullptr);
    }
    QImage straight(10, 10, QImage::Format_ARGB32);  // not premultiplied
    QPainter onStraight(&straight);
    EXPECT_EQ(StrokeRaster::target(onStraight), nullptr);
    QPixmap pixmap(10, 10);
    QPainter onPixmap(&pixmap);
    EXPECT_EQ(StrokeRaster::target(onPixmap), nullptr);
}

// Flattened points lie on the curve and the middle of a chord strays furthest from it, so the
// middles are what is measured. On a radius of 400 a deviation of 0.1 allows chords of about 18
// units, roughly 140 for the full circle.
TEST(StrokeRaster, FlattensCurvesClosely) {
    QPainterPath wheel;
    wheel.addEllipse(QPointF(0, 0), 400, 400);
    for (const auto& line : StrokeRaster::polylines(wheel, 0.1)) {
        // Starts at 1 because each step needs the point before it. A line of fewer than two points
        // has no chord to check.
        for (std::size_t i = 1; i < line.size(); ++i) {
            const QPointF middle = (line[i - 1] + line[i]) / 2;
            EXPECT_NEAR(std::hypot(middle.x(), middle.y()), 400, 0.15);  // Qt's arcs are within 0.03 % of a circle
        }
    }
}

}  // namespace
}  // namespace quill
