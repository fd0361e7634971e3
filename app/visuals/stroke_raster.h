#pragma once
// Round-capped, round-joined strokes written straight into the scanlines of a 32-bit image. Such a
// stroke is the set of points within half the width of its centre line, so each segment is a capsule
// and the stroke is their union: row by row, every pixel takes the largest coverage any capsule gives
// it and is blended once, as one antialiased fill of the stroke's outline would blend it. Qt's raster
// engine fills the outline of a long many-armed stroke far more slowly (its cell lists grow with the
// number of edges on a scanline), and the visualiser's band strokes and halos are made of such strokes.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

#include <cstdint>
#include <span>
#include <vector>

namespace quill {

class StrokeRaster {
public:
    enum class Blend { over, plus };

    // The image the painter draws on, when this class can write it as the painter would: 32-bit RGB or
    // premultiplied ARGB, untransformed and unclipped; null otherwise.
    static QImage* target(const class QPainter& painter);

    // Whether this class draws the path's stroke as Qt's raster engine would; other paths are left to
    // Qt, so they look as they always have. Qt draws pens up to a pixel wide line by line (quickly, and
    // crossings add light), and it offsets curves to outline a stroke: where a curved figure is small
    // against the width (a petal, a dot) that outline folds over itself and adds light too.
    static bool draws(const QPainterPath& path, double width);

    // One stroke of a path: its width and opacity (times the colour's own).
    struct Layer {
        double width;
        double opacity;
    };

    // Strokes the path (curves flattened to within a tenth of a pixel) in the colour, once per layer
    // (one or two, the first underneath: a halo and its line), as that many strokes drawn in turn.
    void stroke(QImage& image, const QPainterPath& path, const QColor& color, std::span<const Layer> layers,
                Blend blend);
    void stroke(QImage& image, const QPainterPath& path, const QColor& color, double width, double opacity,
                Blend blend) {
        const Layer layer{width, opacity};
        stroke(image, path, color, {&layer, 1}, blend);
    }

    // The centre lines of a path as polylines: curves flattened to within `tolerance` pixels.
    static std::vector<std::vector<QPointF>> polylines(const QPainterPath& path, double tolerance);

    // One segment of a stroke, from its start: its run and the reciprocal of its squared length.
    struct Capsule {
        double ax, ay;
        float dx, dy, inverse;
    };

private:
    struct Span {
        int y, from, to;
        std::uint32_t capsule;
    };

    void addSpans(QPointF a, QPointF b, double reach, int width, int height);

    std::vector<Capsule> capsules_;  // the segments of the current stroke
    std::vector<Span> spans_;        // their rows
    std::vector<Span> sorted_;       // the same, row by row
    std::vector<std::uint32_t> rowStarts_, rowNext_;
    std::vector<std::uint8_t> first_, second_;  // one row's coverage by each layer
    std::vector<std::uint64_t> reached_;         // the row's blocks of four pixels that a span reaches
};

}  // namespace quill
