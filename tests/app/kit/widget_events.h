#pragma once
// Mouse and wheel events at fractional positions with the modifiers given, sent straight to a widget.

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace quill::test {

inline void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(w, &e);
}

// Press at `from`, move through the given offsets, release at the last one.
inline void drag(QWidget* w, QPointF from, std::initializer_list<QPointF> offsets, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    mouse(w, QEvent::MouseButtonPress, from, mods);
    QPointF last = from;
    for (QPointF d : offsets) {
        last = from + d;
        mouse(w, QEvent::MouseMove, last, mods);
    }
    mouse(w, QEvent::MouseButtonRelease, last, mods);
}

inline void doubleClick(QWidget* w, QPointF at) {
    mouse(w, QEvent::MouseButtonPress, at);
    mouse(w, QEvent::MouseButtonRelease, at);
    mouse(w, QEvent::MouseButtonDblClick, at);
    mouse(w, QEvent::MouseButtonRelease, at);
}

// A wheel event as the desktop delivers it: pixel deltas from precise devices, angle deltas from wheels.
inline bool wheel(QWidget* w, QPoint pixels, QPoint angle, QPointF at = QPointF(5, 5)) {
    QWheelEvent e(at, w->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // True when a filter or the widget used it.
    return QApplication::sendEvent(w, &e) && e.isAccepted();
}

// The same as the desktop delivers it to the widget under the pointer: handed on to the widget's
// parents in turn while none uses it, up to its window (Qt hands on only the window system's own wheel
// events, not those a test sends).
inline bool deliveredWheel(QWidget* w, QPoint pixels, QPoint angle, QPointF at) {
    const QPointF global = w->mapToGlobal(at);
    for (QWidget* target = w; target != nullptr; target = target->isWindow() ? nullptr : target->parentWidget())
        if (wheel(target, pixels, angle, target->mapFromGlobal(global))) return true;
    return false;
}

inline void enter(QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(w, &e);
}

inline void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

}  // namespace quill::test
