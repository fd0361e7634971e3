#pragma once
// The few symbol images the player skins use ("play.fill", "pause.fill", "backward.fill",
// "forward.fill", "backward.end.fill", "eject.fill"), drawn as filled paths so they look the same on
// every desktop, and the picture of an application's icon.

#include "app/model/desktop_services.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <string_view>

namespace quill::PlayerSymbols {

// Whether the set draws this name; an unknown name draws nothing.
bool has(std::string_view symbol);
// The symbol at about `size` points (the height of a capital at that font size), centred on `centre`.
void paint(QPainter& painter, std::string_view symbol, QPointF centre, double size, const QColor& color);

// The application's icon as a square image of `pixels` a side: the desktop theme's icon or the file the
// entry names, a tile with its symbol for the demo applications, the generic application icon otherwise.
QImage iconImage(const AppIcon& icon, int pixels = 128);

}  // namespace quill::PlayerSymbols
