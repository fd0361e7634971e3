#pragma once
// The few symbol images the strips draw, as small vector drawings sized by a point size (the symbol
// sits in a square of that size): "magnifyingglass", "xmark.circle", "xmark.circle.fill", "lock.fill",
// "slider.vertical.3", "exclamationmark.triangle.fill", "link"; for the output chips and choosers
// "macwindow", "exclamationmark.triangle", "ellipsis",
// "ellipsis.circle" (the strip menu), "plus", "checkmark", "minus.circle" and the
// device symbols "laptopcomputer", "headphones", "airpods", "hifispeaker.fill", "display",
// "airplayaudio", "waveform". An unknown name draws nothing.

#include <QColor>
#include <QPainter>
#include <QString>

namespace quill::StripSymbols {

void paint(QPainter& painter, const QString& name, const QRectF& square, const QColor& colour, bool bold = false);
// The square a symbol of this point size takes in a row.
inline double side(double pointSize) { return pointSize * 1.1; }

}  // namespace quill::StripSymbols
