/*
 * Builds small figures as subpaths and paints whole paths in the frame's style. A scene takes one
 * path per band from paths(), appends circles, stars or petals to them, often around the centres
 * that placements() gives, then hands the set to strokeAll or fillAll. These set the blend mode
 * once, derive each band's width and opacity from its level, and pass through strokeBand or
 * fillBand. Strokes end in strokeLayers, which picks direct pixel writing or Qt for each layer,
 * while fills go to Qt. The figure builders only append, so many figures share one path.
 */
#include "app/visuals/vdraw.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/visuals/stroke_raster.h"
#include "core/rules/visual_mode.h"
#include "core/rules/visual_sound.h"

namespace quill::VDraw {

namespace {

constexpr double pi = std::numbers::pi;

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

void strokeWithQt(QPainter& painter, const QPainterPath& path, const QColor& color, double width, double alpha) {
    QPen pen(withAlpha(color, alpha), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.strokePath(path, pen);
}

// Strokes of one path in one colour, drawn in turn (a halo, then its line): straight into the image
// where the painter draws on one in a blend the scenes use, each stroke there that looks as Qt draws it.
void strokeLayers(QPainter& painter, const QPainterPath& path, const QColor& color,
                  std::initializer_list<StrokeRaster::Layer> layers) {
    const QPainter::CompositionMode mode = painter.compositionMode();
    // In any other composition mode the image stays null, so Qt paints every layer.
    QImage* image = mode == QPainter::CompositionMode_Plus || mode == QPainter::CompositionMode_SourceOver
                        ? StrokeRaster::target(painter)
                        : nullptr;
    std::vector<StrokeRaster::Layer> direct;
    // The colour's own alpha is already multiplied into each layer's opacity below, so it must be
    // dropped here or it would count twice.
    QColor opaque = color;
    opaque.setAlphaF(1);
    // Draws the layers collected so far. The list is filled only when image is non-null, which is
    // what permits the dereference. The raster is kept per thread, so its buffers are reused from
    // stroke to stroke.
    const auto flush = [&] {
        if (direct.empty()) return;
        thread_local StrokeRaster raster;
        raster.stroke(*image, path, opaque, direct,
                      mode == QPainter::CompositionMode_Plus ? StrokeRaster::Blend::plus : StrokeRaster::Blend::over);
        direct.clear();
    };
    for (const StrokeRaster::Layer& layer : layers) {
        if (image && StrokeRaster::draws(path, layer.width)) {
            // Writing to the image bypasses the painter, so its opacity has to be multiplied in by
            // hand. The Qt branch leaves that to the painter.
            direct.push_back({layer.width, withAlpha(color, layer.opacity).alphaF() * painter.opacity()});
        } else {
            // Pending layers must land before this one, or a halo written directly would cover the
            // line that Qt draws over it.
            flush();
            strokeWithQt(painter, path, color, layer.width, layer.opacity);
        }
    }
    flush();
}

// Draws through a copy of the caller's state: added light in dark themes.
class Blend {
public:
    // The mode has to be set before strokeLayers runs, because that reads it back to choose its
    // blend. Without additive, the caller's own mode stays in force, and the destructor restores
    // the state on every way out.
    Blend(QPainter& painter, const VisualFrame& frame) : painter_(painter) {
        painter_.save();
        if (frame.additive) painter_.setCompositionMode(QPainter::CompositionMode_Plus);
    }
    ~Blend() { painter_.restore(); }
    Blend(const Blend&) = delete;
    Blend& operator=(const Blend&) = delete;

private:
    QPainter& painter_;
};

void strokeBand(QPainter& painter, const QPainterPath& path, const QColor& color, double width,
                const VisualFrame& frame, double alpha) {
    // Lines never get thinner than half a pixel, and a width that is not finite falls back to the
    // same value.
    const double w = std::max(finiteOr(width * frame.scale, 0.5), 0.5);
    if (frame.halos) {
        // The halo comes first so that the line lies on top. With glow 0.5 it is 5 times as wide
        // as the line and has 0.14 of its opacity.
        strokeLayers(painter, path, color, {{w * (frame.glow * 6 + 2), alpha * (frame.glow * 0.16 + 0.06)}, {w, alpha}});
    } else {
        strokeLayers(painter, path, color, {{w, alpha}});
    }
}

void fillBand(QPainter& painter, const QPainterPath& path, const QColor& color, const VisualFrame& frame,
              double alpha) {
    if (frame.halos) {
        // The halo follows the outline and is half covered by the fill: at scale 1 and glow 0.5 it
        // is 6 pixels wide, so about 3 show outside the figure.
        strokeLayers(painter, path, color, {{finiteOr(frame.scale * (frame.glow * 8 + 2), 1), alpha * (frame.glow * 0.12 + 0.05)}});
    }
    const QColor fillColor = withAlpha(color, alpha);
    // Under the odd-even rule, overlapping figures in one path would cut holes in each other. The
    // rule is changed on a copy because the caller's path is const.
    if (path.fillRule() == Qt::WindingFill) {
        painter.fillPath(path, fillColor);
    } else {
        QPainterPath winding = path;
        winding.setFillRule(Qt::WindingFill);
        painter.fillPath(winding, fillColor);
    }
}

}  // namespace

QColor withAlpha(const QColor& color, double alpha) {
    QColor c = color;
    // A product that is not finite becomes fully transparent. Alpha 0.5 at opacity 0.5 gives 0.25,
    // and opacities above 1 can brighten a translucent colour only up to opaque.
    c.setAlphaF(static_cast<float>(std::clamp(finiteOr(color.alphaF() * alpha, 0), 0.0, 1.0)));
    return c;
}

void onOneThread(const std::function<void()>& draw) {
    QThreadPool* pool = QThreadPool::globalInstance();
    // A pool thread that queued the task and waited would hold the very slot the task may need, so
    // nested calls draw at once.
    if (pool->contains(QThread::currentThread()) || pool->maxThreadCount() < 1) {
        draw();
        return;
    }
    QSemaphore done;
    // The task refers to draw and done in this stack frame, so the function must not return before
    // the release.
    pool->start([&] {
        draw();
        done.release();
    });
    done.acquire();
}

void circle(QPainterPath& path, double x, double y, double r) {
    if (r > 0) path.addEllipse(QRectF(x - r, y - r, 2 * r, 2 * r));
}

void polygon(QPainterPath& path, double cx, double cy, double r, int sides, double angle) {
    // Fewer than three sides would enclose no area, so three is the minimum.
    const int n = std::max(sides, 3);
    path.moveTo(cx + r * std::cos(angle), cy + r * std::sin(angle));
    for (int k = 1; k < n; ++k) {
        const double a = angle + k * 2 * pi / n;
        path.lineTo(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    path.lineTo(cx + r * std::cos(angle), cy + r * std::sin(angle));
    path.closeSubpath();
}

void star(QPainterPath& path, double cx, double cy, double r, int points, double angle, double inner) {
    const int n = std::max(points, 3);
    // Corners alternate between the outer radius and inner times that radius. Five points give ten
    // corners 36 degrees apart, with the first outer one at the given angle.
    for (int k = 0; k < 2 * n; ++k) {
        const double a = angle + k * pi / n;
        const double radius = k % 2 == 0 ? r : r * inner;
        const QPointF corner(cx + radius * std::cos(a), cy + radius * std::sin(a));
        if (k == 0) path.moveTo(corner);
        else path.lineTo(corner);
    }
    path.closeSubpath();
}

void petal(QPainterPath& path, double x, double y, double angle, double length, double width, bool pointed) {
    // Written as a negation so that a NaN length is rejected along with tiny ones.
    if (!(length > 0.5)) return;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double f = pointed ? 0.45 : 0.6;
    // A quadratic curve bulges half as far as its control point, so h is the full breadth of the
    // petal. A rounded one of length 10 and width 4 has control points 6 along the axis and 4.4 to
    // either side, and is 4.4 across.
    const double h = width * (pointed ? 0.9 : 1.1);
    const QPointF tip(x + c * length, y + s * length);
    const QPointF mid(x + c * length * f, y + s * length * f);
    path.moveTo(x, y);
    path.quadTo(QPointF(mid.x() - s * h, mid.y() + c * h), tip);
    path.quadTo(QPointF(mid.x() + s * h, mid.y() - c * h), QPointF(x, y));
    path.closeSubpath();
}

void element(QPainterPath& path, std::string_view shape, double x, double y, double size, double angle) {
    if (shape == VShape::petals) {
        // A petal grows outward from (x, y), reaching 2.2 sizes away, while the other shapes are
        // centred on that point.
        petal(path, x, y, angle, 2.2 * size, 0.7 * size, false);
    } else if (shape == VShape::triangles) {
        path.moveTo(x + size * std::cos(angle), y + size * std::sin(angle));
        for (int k = 1; k < 3; ++k) {
            const double a = angle + k * 2 * pi / 3;
            path.lineTo(x + size * std::cos(a), y + size * std::sin(a));
        }
        path.closeSubpath();
    } else if (shape == VShape::stars) {
        star(path, x, y, 1.3 * size, 5, angle, 0.45);
    } else {
        circle(path, x, y, size);
    }
}

std::vector<VPlacement> placements(const VisualFrame& frame) {
    const double c = frame.count >= 1 ? std::min(frame.count, 6.0) : 1.0;
    // The small subtraction keeps a count such as 2.0005 at two copies instead of adding a third
    // that is almost invisible.
    const int n = static_cast<int>(std::ceil(c - 0.001));
    // Moves the layout from one centred copy to a full ring as the count goes from 1 to 2. At 1.5
    // there are two copies at scale 0.775, on a ring of 0.26 radius, with alphas 1 and 0.5.
    const double spread = std::clamp(c - 1, 0.0, 1.0);
    // The sine term shrinks copies as neighbours on the ring get closer. The 0.55 cap decides for
    // two to four copies; six get 0.45.
    const double scale = n == 1 ? 1.0 : 1 + spread * (std::min(0.9 * std::sin(pi / n), 0.55) - 1);
    const double ring = spread * frame.radius * 0.52;
    const double phase = frame.clock * 0.05;
    std::vector<VPlacement> result;
    result.reserve(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        const double angle = spread * (phase + j * 2 * pi / n) - pi / 2;
        result.push_back({frame.cx + ring * std::cos(angle), frame.cy + ring * std::sin(angle), scale,
                          std::clamp(c - j, 0.0, 1.0), angle});
    }
    return result;
}

std::vector<QPainterPath> paths() {
    QPainterPath empty;
    empty.setFillRule(Qt::WindingFill);
    return std::vector<QPainterPath>(VisualSound::bandCount, empty);
}

void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, double width, const VisualFrame& frame,
            double alpha) {
    // The cut-off is below one step of an 8-bit channel, and the negated test also drops a NaN
    // alpha.
    if (!(alpha > 0.003) || path.isEmpty()) return;
    Blend blend(painter, frame);
    strokeBand(painter, path, color, width, frame, alpha);
}

void fill(QPainter& painter, const QPainterPath& path, const QColor& color, const VisualFrame& frame, double alpha) {
    if (!(alpha > 0.003) || path.isEmpty()) return;
    Blend blend(painter, frame);
    fillBand(painter, path, color, frame, alpha);
}

void strokeAll(QPainter& painter, const std::vector<QPainterPath>& paths, const VisualFrame& frame, double width,
               double alpha, bool scaleWidth) {
    // Paths without a matching colour are skipped, as are colours without a path.
    const std::size_t count = std::min(paths.size(), frame.colors.size());
    Blend blend(painter, frame);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = frame.level(static_cast<int>(i));
        // A silent band keeps 0.7 of the width and 0.45 of the opacity; at level 1 these become
        // 1.6 and 1.
        const double bandWidth = scaleWidth ? width * (0.9 * v + 0.7) : width;
        const double bandAlpha = alpha * (0.55 * v + 0.45);
        if (!(bandAlpha > 0.003) || paths[i].isEmpty()) continue;
        strokeBand(painter, paths[i], frame.colors[i], bandWidth, frame, bandAlpha);
    }
}

void fillAll(QPainter& painter, const std::vector<QPainterPath>& paths, const VisualFrame& frame, double alpha) {
    const std::size_t count = std::min(paths.size(), frame.colors.size());
    Blend blend(painter, frame);
    for (std::size_t i = 0; i < count; ++i) {
        // Same opacity curve as in strokeAll, so a band's lines and fills brighten together.
        const double bandAlpha = alpha * (0.55 * frame.level(static_cast<int>(i)) + 0.45);
        if (!(bandAlpha > 0.003) || paths[i].isEmpty()) continue;
        fillBand(painter, paths[i], frame.colors[i], frame, bandAlpha);
    }
}

}  // namespace quill::VDraw
