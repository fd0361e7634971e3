#pragma once
// Makes a shown window the active one, as a click on it would, and waits until the platform says it is.
// (QApplication::setActiveWindow did it at once, but Qt 6.5 and later deprecate it.)

#include <QTest>
#include <QWidget>

namespace quill::test {

inline bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

}  // namespace quill::test
