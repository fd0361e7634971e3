#pragma once
// Makes a shown window the active one, as a click on it would, and waits until the platform says it is.
// (QApplication::setActiveWindow did it at once, but Qt 6.5 and later deprecate it.)

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace quill::test {

inline bool activate(QWidget* window) {
    if (window->testAttribute(Qt::WA_DontShowOnScreen)) {
        // A window kept off the platform has no platform window to activate: only the application's
        // own word makes it active.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(window);
        QT_WARNING_POP
        return QApplication::activeWindow() == window;
    }
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

}  // namespace quill::test
