#pragma once
// The visualiser's own symbol images: the full-screen button's two arrow pairs,
// "arrow.up.left.and.arrow.down.right" (enter) and "arrow.down.right.and.arrow.up.left" (leave), drawn
// as strokes so they look the same on every desktop.

#include <QColor>
#include <QIcon>
#include <string_view>

namespace quill::VisualsSymbols {

bool has(std::string_view symbol);
// The symbol in `color` at `points` a side; an unknown name gives an empty icon.
QIcon icon(std::string_view symbol, const QColor& color, int points = 14);

}  // namespace quill::VisualsSymbols
