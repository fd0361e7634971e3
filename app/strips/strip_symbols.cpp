/*
 * Draws each named symbol with lines, arcs and filled shapes inside the largest centred square
 * that fits the given rectangle. Coordinates are fractions of that square's side, with y running
 * down, so a drawing scales with the symbol. One pen and an empty brush are set up first for
 * outlines, and branches that fill shapes swap them as they go. The painter's state is saved
 * before and restored after, so callers keep their own pen, brush and hints.
 */
#include "app/strips/strip_symbols.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"

#include <QPainterPath>

namespace quill::StripSymbols {

void paint(QPainter& p, const QString& name, const QRectF& sq, const QColor& colour, bool bold) {
    const QColor c = colour;
    const double s = std::min(sq.width(), sq.height());
    // A rectangle that is not square keeps its centre, and the symbol is not stretched.
    const QRectF r(sq.center().x() - s / 2, sq.center().y() - s / 2, s, s);
    // Strokes scale with the symbol but stay at least 1 wide. A side of 11 gives 1.1, or 1.54 when
    // bold, while a regular symbol of side 8 is held at 1.
    const double line = std::max(1.0, s * (bold ? 0.14 : 0.1));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(c, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Maps fractions to painter coordinates: (0, 0) is the square's top left and (1, 1) its bottom
    // right.
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    if (name == "magnifyingglass") {
        p.drawEllipse(QRectF(at(0.08, 0.08), at(0.68, 0.68)));
        p.drawLine(at(0.62, 0.62), at(0.92, 0.92));
    } else if (name == "xmark.circle" || name == "xmark.circle.fill") {
        const bool fill = name.endsWith(".fill");
        const QRectF disc(at(0.04, 0.04), at(0.96, 0.96));
        if (fill) {
            // The disc is filled without an outline, which leaves no pen, so the cross below needs
            // a new one or it would not show.
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(disc);
            // The cross in the colour of the well the key sits in.
            p.setPen(QPen(Paint::qcolor(Console::well()), line, Qt::SolidLine, Qt::RoundCap));
        } else {
            p.drawEllipse(disc);
        }
        p.drawLine(at(0.34, 0.34), at(0.66, 0.66));
        p.drawLine(at(0.66, 0.34), at(0.34, 0.66));
    } else if (name == "lock.fill") {
        // The upper half of an ellipse, 180 degrees in Qt's sixteenths. Its ends lie at 0.32,
        // where the two straight legs start, and the legs run to 0.46 so that they tuck into the
        // body, which begins at 0.44.
        p.drawArc(QRectF(at(0.28, 0.06), at(0.72, 0.58)), 0, 180 * 16);
        p.drawLine(at(0.28, 0.32), at(0.28, 0.46));
        p.drawLine(at(0.72, 0.32), at(0.72, 0.46));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(at(0.16, 0.44), at(0.84, 0.96)), s * 0.08, s * 0.08);
    } else if (name == "slider.vertical.3") {
        const double knobs[3] = {0.62, 0.3, 0.5};
        for (int i = 0; i < 3; ++i) {
            // The three tracks stand at 0.2, 0.5 and 0.8. Pen and brush are set anew on each pass
            // because the knob switches the pen off.
            const double x = 0.2 + 0.3 * i;
            p.setPen(QPen(c, line * 0.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(at(x, 0.08), at(x, 0.92));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(at(x - 0.11, knobs[i] - 0.07), at(x + 0.11, knobs[i] + 0.07)), s * 0.04, s * 0.04);
        }
    } else if (name == "exclamationmark.triangle.fill") {
        QPainterPath tri;
        tri.moveTo(at(0.5, 0.06));
        tri.lineTo(at(0.96, 0.9));
        tri.lineTo(at(0.04, 0.9));
        tri.closeSubpath();
        // The fill is also stroked in its own colour, since the round joins soften the triangle's
        // corners.
        p.setPen(QPen(c, line * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(c);
        p.drawPath(tri);
        // The mark in whichever of dark and light stands out on the triangle's colour.
        const bool light = c.lightnessF() > 0.5;
        p.setPen(QPen(light ? QColor(20, 16, 8) : QColor(245, 245, 245), s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.38), at(0.5, 0.62));
        // A point drawn with a round cap comes out as a dot as wide as the pen.
        p.drawPoint(at(0.5, 0.77));
    } else if (name == "macwindow") {
        p.drawRoundedRect(QRectF(at(0.06, 0.14), at(0.94, 0.86)), s * 0.1, s * 0.1);
        p.drawLine(at(0.06, 0.32), at(0.94, 0.32));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The dots sit at 0.23, midway between the window's top edge at 0.14 and the title line at
        // 0.32.
        for (double x : {0.16, 0.26, 0.36}) p.drawEllipse(at(x, 0.23), s * 0.03, s * 0.03);
    } else if (name == "exclamationmark.triangle") {
        QPainterPath tri;
        tri.moveTo(at(0.5, 0.08));
        tri.lineTo(at(0.95, 0.88));
        tri.lineTo(at(0.05, 0.88));
        tri.closeSubpath();
        p.drawPath(tri);
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.74));
    } else if (name == "ellipsis.circle") {
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (double x : {0.3, 0.5, 0.7}) p.drawEllipse(at(x, 0.5), s * 0.06, s * 0.06);
    } else if (name == "ellipsis") {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (double x : {0.2, 0.5, 0.8}) p.drawEllipse(at(x, 0.5), s * 0.09, s * 0.09);
    } else if (name == "plus") {
        p.drawLine(at(0.5, 0.14), at(0.5, 0.86));
        p.drawLine(at(0.14, 0.5), at(0.86, 0.5));
    } else if (name == "checkmark") {
        QPainterPath tick;
        tick.moveTo(at(0.14, 0.54));
        tick.lineTo(at(0.4, 0.8));
        tick.lineTo(at(0.88, 0.2));
        // The path is left open and the brush is still empty, so only the stroke is drawn.
        p.drawPath(tick);
    } else if (name == "minus.circle") {
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.drawLine(at(0.3, 0.5), at(0.7, 0.5));
    } else if (name == "laptopcomputer") {
        p.drawRoundedRect(QRectF(at(0.16, 0.2), at(0.84, 0.7)), s * 0.06, s * 0.06);
        p.drawLine(at(0.04, 0.82), at(0.96, 0.82));
    } else if (name == "headphones" || name == "airpods") {
        // The band is the top half of a circle and ends at mid height; the two cups begin just
        // below and cover its sides.
        p.drawArc(QRectF(at(0.12, 0.12), at(0.88, 0.88)), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(at(0.08, 0.52), at(0.28, 0.9)), s * 0.06, s * 0.06);
        p.drawRoundedRect(QRectF(at(0.72, 0.52), at(0.92, 0.9)), s * 0.06, s * 0.06);
    } else if (name == "hifispeaker.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(at(0.22, 0.04), at(0.78, 0.96)), s * 0.1, s * 0.1);
        // The cones are painted in the well's colour, so they look like holes when the symbol sits
        // on a well.
        p.setBrush(Paint::qcolor(Console::well()));
        p.drawEllipse(at(0.5, 0.24), s * 0.09, s * 0.09);
        p.drawEllipse(at(0.5, 0.64), s * 0.17, s * 0.17);
    } else if (name == "display") {
        p.drawRoundedRect(QRectF(at(0.06, 0.12), at(0.94, 0.7)), s * 0.06, s * 0.06);
        p.drawLine(at(0.5, 0.7), at(0.5, 0.86));
        p.drawLine(at(0.3, 0.88), at(0.7, 0.88));
    } else if (name == "airplayaudio") {
        // Both waves span 30 to 150 degrees, which keeps them above the triangle and open at the
        // bottom.
        p.drawArc(QRectF(at(0.1, 0.06), at(0.9, 0.86)), 30 * 16, 120 * 16);
        p.drawArc(QRectF(at(0.26, 0.22), at(0.74, 0.7)), 30 * 16, 120 * 16);
        QPainterPath tri;
        tri.moveTo(at(0.5, 0.56));
        tri.lineTo(at(0.78, 0.94));
        tri.lineTo(at(0.22, 0.94));
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(tri);
    } else if (name == "waveform") {
        const double heights[5] = {0.3, 0.7, 0.5, 0.85, 0.4};
        for (int i = 0; i < 5; ++i) {
            // Bars run from 0.12 to 0.88 in steps of 0.19, each centred on the middle line: a
            // height of 0.7 goes from 0.15 to 0.85.
            const double x = 0.12 + 0.19 * i;
            p.drawLine(at(x, 0.5 - heights[i] / 2), at(x, 0.5 + heights[i] / 2));
        }
    } else if (name == "link") {
        // The two outlines overlap between 0.42 and 0.58, which makes them read as joined links.
        p.drawRoundedRect(QRectF(at(0.06, 0.34), at(0.58, 0.66)), s * 0.16, s * 0.16);
        p.drawRoundedRect(QRectF(at(0.42, 0.34), at(0.94, 0.66)), s * 0.16, s * 0.16);
    }
    p.restore();
}

}  // namespace quill::StripSymbols
