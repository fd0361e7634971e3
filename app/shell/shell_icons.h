#pragma once
// The application's own pictures, drawn in code: its icon (a dark rounded tile with three gold fader
// slots) and the menu-bar symbol (three vertical sliders, drawn in one ink so the tray can tint it).

#include <QIcon>
#include <QImage>

namespace quill::ShellIcons {

QImage application(int size);
QIcon applicationIcon();
QImage sliders(int size, const QColor& ink);
QIcon statusIcon();

}  // namespace quill::ShellIcons
