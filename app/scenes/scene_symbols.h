#pragma once
// The symbol images of the scenes views, as small vector drawings in a square: "square.stack.3d.up",
// "chevron.up", "chevron.down", "trash", "doc.on.doc", "checkmark", "xmark",
// "arrowtriangle.right.fill", "circle.fill" and "circle". An unknown name draws nothing.

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QString>

namespace quill::SceneSymbols {

void paint(QPainter& painter, const QString& name, const QRectF& square, const QColor& colour, bool bold = false);
// The symbol as an icon of `side` points, for push buttons.
QIcon icon(const QString& name, const QColor& colour, int side, bool bold = false);

}  // namespace quill::SceneSymbols
