#pragma once
// The header bar's symbol images as small vector drawings in a square of the given size: "power",
// "plus", "opticaldisc", "sparkles", "moon.stars.fill", "sun.max.fill" and "ellipsis.circle". An unknown
// name draws nothing.

#include <QColor>
#include <QPainter>
#include <QString>

namespace quill::ConsoleSymbols {

void paint(QPainter& painter, const QString& name, const QRectF& square, const QColor& colour);

}  // namespace quill::ConsoleSymbols
