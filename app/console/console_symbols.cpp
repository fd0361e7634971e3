/*
 * Draws each symbol in unit coordinates from 0 to 1, which paint maps onto the largest centred
 * square of the given rectangle, so one set of numbers serves every size. A chain of name
 * comparisons picks the drawing; each branch starts from the same unfilled outline pen and changes
 * what it needs.
 */
#include "app/console/console_symbols.h"

#include <QPainterPath>
#include <cmath>

namespace quill::ConsoleSymbols {

namespace {
// A four-pointed star: each side curves between two tips with its control point near the centre,
// which pulls the side inwards. With radius 10 the control points lie 2.2 off the centre on both
// axes.
QPainterPath sparkle(QPointF centre, double radius) {
    QPainterPath path;
    const double waist = radius * 0.22;
    path.moveTo(centre.x(), centre.y() - radius);
    path.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
    path.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
    path.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
    path.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
    return path;
}
}  // namespace

void paint(QPainter& p, const QString& name, const QRectF& sq, const QColor& c) {
    const double s = std::min(sq.width(), sq.height());
    const QRectF r(sq.center().x() - s / 2, sq.center().y() - s / 2, s, s);
    // Strokes scale with the symbol but stay at least 1.2 wide, a floor that applies below a side
    // of 10.
    const double line = std::max(1.2, s * 0.12);
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == "power") {
        p.drawArc(QRectF(at(0.12, 0.16), at(0.88, 0.92)), 120 * 16, -240 * 16);
        p.drawLine(at(0.5, 0.06), at(0.5, 0.48));
    } else if (name == "plus") {
        p.drawLine(at(0.5, 0.14), at(0.5, 0.86));
        p.drawLine(at(0.14, 0.5), at(0.86, 0.5));
    } else if (name == "opticaldisc") {
        p.setPen(QPen(c, line * 0.8));
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.drawEllipse(QRectF(at(0.38, 0.38), at(0.62, 0.62)));
        p.drawArc(QRectF(at(0.2, 0.2), at(0.8, 0.8)), 100 * 16, 60 * 16);
    } else if (name == "sparkles") {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(sparkle(at(0.42, 0.56), s * 0.4));
        p.drawPath(sparkle(at(0.8, 0.2), s * 0.18));
        p.drawPath(sparkle(at(0.84, 0.78), s * 0.13));
    } else if (name == "moon.stars.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPainterPath moon;
        moon.addEllipse(QRectF(at(0.04, 0.2), at(0.8, 0.96)));
        QPainterPath bite;
        bite.addEllipse(QRectF(at(0.3, 0.06), at(1.0, 0.76)));
        // Cutting the second disc, set higher and further right, out of the first leaves a
        // crescent open to the upper right, where the two stars go.
        p.drawPath(moon.subtracted(bite));
        p.drawPath(sparkle(at(0.72, 0.2), s * 0.14));
        p.drawPath(sparkle(at(0.9, 0.46), s * 0.09));
    } else if (name == "sun.max.fill") {
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(at(0.3, 0.3), at(0.7, 0.7)));
        p.setPen(QPen(c, line * 0.8, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(at(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)), at(0.5 + 0.46 * std::cos(a), 0.5 + 0.46 * std::sin(a)));
        }
    } else if (name == "ellipsis.circle") {
        p.setPen(QPen(c, line * 0.7));
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (double x : {0.3, 0.5, 0.7}) p.drawEllipse(at(x, 0.5), s * 0.06, s * 0.06);
    }
    p.restore();
}

}  // namespace quill::ConsoleSymbols
