/*
 * Draws the two full-screen symbols as round-ended strokes and wraps them in an icon. has()
 * decides which names are known; icon() lays out two mirrored arrows in fractions of the side, so
 * the shape stays the same at every size.
 */
#include "app/visuals/visuals_symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <QPixmap>

namespace quill::VisualsSymbols {

namespace {

constexpr std::string_view enter = "arrow.up.left.and.arrow.down.right";
constexpr std::string_view leave = "arrow.down.right.and.arrow.up.left";

// One arrow from `from` to `tip` with a right-angled head at the tip.
void arrow(QPainterPath& path, QPointF from, QPointF tip, double head) {
    path.moveTo(from);
    path.lineTo(tip);
    // The two points must differ, or this divides by zero. Each head stroke takes one component of
    // the backward direction, so a diagonal arrow gets a horizontal and a vertical stroke; with a
    // head of 4.2 each is about 2.97 long.
    const QPointF along = (tip - from) / std::hypot(tip.x() - from.x(), tip.y() - from.y());
    const QPointF back = -along * head;
    path.moveTo(tip + QPointF(back.x(), 0));
    path.lineTo(tip);
    path.lineTo(tip + QPointF(0, back.y()));
}

}  // namespace

bool has(std::string_view symbol) { return symbol == enter || symbol == leave; }

QIcon icon(std::string_view symbol, const QColor& color, int points) {
    if (!has(symbol)) return {};
    const double ratio = 2;
    // 14 points make 28 by 28 pixels. With the ratio set, the painter still works in 0 to 14.
    QPixmap pixmap(static_cast<int>(points * ratio), static_cast<int>(points * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = points, inset = s * 0.14, head = s * 0.3, mid = s / 2, gap = s * 0.08;
    QPainterPath path;
    // Entering points the tips at the corners; leaving swaps the ends, so the tips meet near the
    // centre.
    if (symbol == enter) {
        arrow(path, QPointF(mid - gap, mid - gap), QPointF(inset, inset), head);
        arrow(path, QPointF(mid + gap, mid + gap), QPointF(s - inset, s - inset), head);
    } else {
        arrow(path, QPointF(inset, inset), QPointF(mid - gap, mid - gap), head);
        arrow(path, QPointF(s - inset, s - inset), QPointF(mid + gap, mid + gap), head);
    }
    painter.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace quill::VisualsSymbols
