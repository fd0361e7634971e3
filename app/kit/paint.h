#pragma once
// Drawing helpers every kit piece shares: palette values to Qt colours and gradients, continuous-corner
// shapes and inner borders, and one place that draws shadows, glows and blurs (cached, since meters
// repaint many times a second with the same few shapes).

#include "app/kit/state/color.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <functional>

namespace quill {

namespace Paint {
QColor qcolor(const Color& color);
QColor qcolor(const Color& color, double opacity);  // the colour's opacity times `opacity`
// Stops along the line from `from` to `to`.
QLinearGradient linear(const Gradient& gradient, QPointF from, QPointF to);
// Top to bottom of the rectangle.
QLinearGradient vertical(const Gradient& gradient, const QRectF& rect);
QLinearGradient horizontal(const Gradient& gradient, const QRectF& rect);
QRadialGradient radial(const RadialGradient& gradient, const QRectF& frame);
// Runs `draw` once for each rectangle of `region`, clipped to it and given it. Qt's raster engine copies
// a picture straight only under a clip of one rectangle; under a clip of several it fills line by line
// and hands every tall fill to a thread pool, which costs more than the copy it splits.
void eachRect(QPainter& painter, const QRegion& region, const std::function<void(const QRect&)>& draw);
// Whether a repaint of `region` reaches `area` (grown by a few pixels for antialiasing and glyphs that
// reach past their box): text that a meter's repaint only grazes need not be laid out again.
bool exposes(const QRegion& region, const QRectF& area);
}  // namespace Paint

namespace Shapes {
// A rounded rectangle whose corners ease into the straight edges (continuous curvature), as the
// console's panels, keys and wells are drawn.
QPainterPath continuousRect(const QRectF& rect, double radius);
QPainterPath capsule(const QRectF& rect);
QPainterPath circle(const QRectF& rect);
// A border of `width` drawn inside the shape's edge, so nothing reaches beyond it.
void innerBorder(QPainter& painter, const QRectF& rect, double radius, double width, const QBrush& brush);
void innerCapsuleBorder(QPainter& painter, const QRectF& rect, double width, const QBrush& brush);
}  // namespace Shapes

namespace Effects {
// A blurred copy of the filled shape in `color`, moved by `offset`: drop shadows and glows. `radius` is
// the blur radius in points (a Gaussian of sigma radius / 2). The blurred image is kept for the next
// paint unless `keep` is false: for shapes whose look changes from frame to frame, or whose picture the
// caller keeps itself.
void shadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset = {},
            bool keep = true);
// Whatever `draw` paints inside `bounds`, blurred by `radius`, clipped to the painter's clip.
void blurred(QPainter& painter, const QRectF& bounds, double radius, const std::function<void(QPainter&)>& draw);
// What `draw` paints for `rect` (in a frame at the origin), drawn once per key, size, look and pixel
// ratio and then copied: for pieces that repaint often with few distinct pictures. `pad` is the room
// around the rectangle that shadows may use.
struct SpriteKey {
    const char* kind;
    int a = 0, b = 0, c = 0;
};
void cached(QPainter& painter, const QRectF& rect, SpriteKey key, double pad,
            const std::function<void(QPainter&, const QRectF&)>& draw);
// Blurs an image in place (premultiplied ARGB).
void blurImage(QImage& image, double radius);
void clearCache();
size_t keptBytes();  // the images kept for shadows and sprites
}  // namespace Effects

// The kit's faces. Sizes are in points (one point is one logical pixel). The faces chosen have digits of
// one width, so readouts do not jitter.
namespace KitFonts {
QFont system(double size, QFont::Weight weight = QFont::Normal);
QFont monospaced(double size, QFont::Weight weight = QFont::Normal);
QFont serif(double size, QFont::Weight weight = QFont::Normal);
// Letter spacing in points.
QFont tracked(QFont font, double tracking);
}  // namespace KitFonts

}  // namespace quill
