#pragma once
// Small painting helpers the player skins share (not part of the skins' interface).

#include "app/kit/paint.h"

#include <QConicalGradient>
#include <QPainter>
#include <utility>
#include <vector>

namespace quill::PlayerPaint {

inline QColor rgb(double r, double g, double b, double opacity = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(opacity));
}
inline QColor grey(double w, double opacity = 1) { return rgb(w, w, w, opacity); }

// A gradient around `centre` that starts at angle 0 (pointing right) and runs clockwise on screen, the
// colours evenly spaced over the turn. Qt's conical gradient runs the other way, so the stops are
// mirrored.
QConicalGradient clockwise(QPointF centre, const std::vector<QColor>& colors);

// A vertical linear gradient over `rect`, colours evenly spaced top to bottom.
QLinearGradient topToBottom(const QRectF& rect, const std::vector<QColor>& colors);

QRectF centred(QPointF centre, double w, double h);

// One line of text centred on `centre`, with an optional glow (a blurred copy in `glow`).
void glowingText(QPainter& painter, const QString& text, const QFont& font, QPointF centre, const QColor& color,
                 const QColor& glow, double glowRadius);

}  // namespace quill::PlayerPaint
