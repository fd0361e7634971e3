#pragma once
// Round-capped, round-joined strokes written straight into the scanlines of a 32-bit image. Such a
// stroke is the set of points within half the width of its centre line, so each segment is a capsule
// and the stroke is their union: every pixel takes the largest coverage any capsule gives it and is
// blended once, as one antialiased fill of the stroke's outline would blend it. Qt's raster engine
// fills the outline of a long many-armed stroke far more slowly (its cell lists grow with the number
// of edges on a scanline), which is what the visualiser's band strokes and halos are made of.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

#include <cstdint>
#include <vector>

namespace quill {

class StrokeRaster {
public:
    enum class Blend { over, plus };

    // Whether the painter draws straight onto an image this class can write (32-bit RGB or premultiplied
    // ARGB, no transform but a whole-pixel translation of zero, no clip); null when it cannot.
    static QImage* target(const class QPainter& painter);

    // Whether this class draws the path's stroke as Qt's raster engine would; other paths are left to
    // Qt, so they look as they always have. Qt draws pens up to a pixel wide line by line (quickly, and
    // crossings add light), and it offsets curves to outline a stroke: where a curved figure is small
    // against the width (a petal, a dot) that outline folds over itself and adds light too.
    static bool draws(const QPainterPath& path, double width);

    // Strokes the path (curves flattened to within a tenth of a pixel) in the colour at the given
    // opacity (the colour's own times `opacity`).
    void stroke(QImage& image, const QPainterPath& path, const QColor& color, double width, double opacity,
                Blend blend);

    // The centre lines of a path as polylines: curves flattened to within `tolerance` pixels.
    static std::vector<std::vector<QPointF>> polylines(const QPainterPath& path, double tolerance);

private:
    void capsule(QPointF a, QPointF b, double radius, int width, int height);
    void resize(int pixels);

    std::vector<std::uint16_t> marks_;    // per pixel: generation << 8 | coverage
    std::vector<std::uint32_t> touched_;  // pixels of the current stroke, in the order first reached
    std::vector<std::uint8_t> row_;       // coverage of one row of one capsule
    std::uint16_t generation_ = 0;
};

}  // namespace quill
