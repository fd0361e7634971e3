/*
 * Draws a named symbol with strokes and fills on a unit grid scaled to the given square, and wraps
 * the same drawing in a pixmap for widgets that want an icon. Coordinates run from 0 to 1 with y
 * downwards, so one set of numbers serves any size. The painter's state is saved before a drawing
 * and restored after it, so callers keep their own pen and brush.
 */
#include "app/scenes/scene_symbols.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace quill::SceneSymbols {

void paint(QPainter& p, const QString& name, const QRectF& sq, const QColor& c, bool bold) {
    // Takes the largest centred square: a 20 by 12 rectangle gives s = 12, with 4 units left free
    // on either side.
    const double s = std::min(sq.width(), sq.height());
    const QRectF r(sq.center().x() - s / 2, sq.center().y() - s / 2, s, s);
    // At s = 12 the pen is 1.2 wide, or 1.68 when bold; the floor of 1 keeps thin strokes visible
    // at small sizes.
    const double line = std::max(1.0, s * (bold ? 0.14 : 0.1));
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("square.stack.3d.up")) {
        // Three flat tiles stacked upwards, the top one whole.
        auto tile = [&](double y) {
            QPainterPath path;
            path.moveTo(at(0.5, y));
            path.lineTo(at(0.94, y + 0.2));
            path.lineTo(at(0.5, y + 0.4));
            path.lineTo(at(0.06, y + 0.2));
            path.closeSubpath();
            return path;
        };
        p.drawPath(tile(0.06));
        for (double y : {0.36, 0.54}) {
            p.drawLine(at(0.06, y + 0.02), at(0.5, y + 0.22));
            p.drawLine(at(0.5, y + 0.22), at(0.94, y + 0.02));
        }
    } else if (name == QLatin1String("chevron.up")) {
        p.drawPolyline(QPolygonF({at(0.18, 0.68), at(0.5, 0.34), at(0.82, 0.68)}));
    } else if (name == QLatin1String("chevron.down")) {
        p.drawPolyline(QPolygonF({at(0.18, 0.34), at(0.5, 0.68), at(0.82, 0.34)}));
    } else if (name == QLatin1String("trash")) {
        p.drawLine(at(0.12, 0.22), at(0.88, 0.22));
        p.drawPolyline(QPolygonF({at(0.36, 0.22), at(0.4, 0.08), at(0.6, 0.08), at(0.64, 0.22)}));
        p.drawPolyline(QPolygonF({at(0.2, 0.22), at(0.26, 0.94), at(0.74, 0.94), at(0.8, 0.22)}));
        p.drawLine(at(0.4, 0.38), at(0.42, 0.8));
        p.drawLine(at(0.6, 0.38), at(0.58, 0.8));
    } else if (name == QLatin1String("doc.on.doc")) {
        p.drawRoundedRect(QRectF(at(0.1, 0.24), at(0.66, 0.94)), s * 0.08, s * 0.08);
        p.drawPolyline(QPolygonF({at(0.34, 0.16), at(0.34, 0.06), at(0.9, 0.06), at(0.9, 0.76), at(0.76, 0.76)}));
    } else if (name == QLatin1String("checkmark")) {
        p.drawPolyline(QPolygonF({at(0.12, 0.52), at(0.4, 0.8), at(0.9, 0.18)}));
    } else if (name == QLatin1String("xmark")) {
        p.drawLine(at(0.18, 0.18), at(0.82, 0.82));
        p.drawLine(at(0.82, 0.18), at(0.18, 0.82));
    } else if (name == QLatin1String("arrowtriangle.right.fill")) {
        QPainterPath tri;
        tri.moveTo(at(0.16, 0.1));
        tri.lineTo(at(0.9, 0.5));
        tri.lineTo(at(0.16, 0.9));
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(tri);
    } else if (name == QLatin1String("circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(r);
    } else if (name == QLatin1String("circle")) {
        // The inset of 0.1 s is more than half the 0.16 s pen, so the ring stays inside the
        // square: at s = 12, 1.2 against 0.96.
        p.setPen(QPen(c, std::max(0.8, s * 0.16)));
        p.drawEllipse(r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
    }
    p.restore();
}

QIcon icon(const QString& name, const QColor& colour, int side, bool bold) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels, so side 12 at ratio 2 makes 24 by 24, while painting
    // still uses the 12-unit square.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paint(p, name, QRectF(0, 0, side, side), colour, bold);
    // The painter has to let go of the pixmap before the icon copies it.
    p.end();
    return QIcon(pixmap);
}

}  // namespace quill::SceneSymbols
