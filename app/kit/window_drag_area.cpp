/*
 * Hands a left press to the window system as a move and leaves other buttons to QWidget.
 */
#include "app/kit/window_drag_area.h"

#include <QMouseEvent>
#include <QWindow>

namespace quill {

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    ++drags_;
    // The handle is null until the native window exists.
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    event->accept();
}

}  // namespace quill
