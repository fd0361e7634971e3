/*
 * Works out whether a tracked window can be seen and reports changes through a signal and a
 * callback. Event filters on the widget and its native window lead to update(), which compares a
 * fresh answer with the stored one and publishes a difference. All trackers share one
 * application-hidden flag and a registry, through which a change of that flag reaches each of
 * them.
 */
#include "app/shell/window_visibility.h"

#include <QEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <QWindow>

#include <set>

namespace quill {
namespace {
bool hidden = false;
std::set<WindowVisibility*>& trackers() {
    static std::set<WindowVisibility*> all;
    return all;
}
}  // namespace

WindowVisibility::WindowVisibility(QObject* parent) : QObject(parent) { trackers().insert(this); }
WindowVisibility::~WindowVisibility() { trackers().erase(this); }

std::function<bool(const QWidget&)>& WindowVisibility::exposure() {
    static std::function<bool(const QWidget&)> isExposed = [](const QWidget& w) {
        return w.windowHandle() != nullptr && w.windowHandle()->isExposed();
    };
    return isExposed;
}

std::function<void()>& WindowVisibility::broughtBack() {
    static std::function<void()> hook;
    return hook;
}

void WindowVisibility::setApplicationHidden(bool value) {
    // The flag is set before the loop because each update() reads it.
    hidden = value;
    for (auto* t : std::set<WindowVisibility*>(trackers())) t->update();
}

bool WindowVisibility::applicationHidden() { return hidden; }

void WindowVisibility::attach(QWidget* window) {
    if (window_) {
        window_->removeEventFilter(this);
        if (window_->windowHandle()) window_->windowHandle()->removeEventFilter(this);
    }
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        watchHandle();
    }
    update();
}

void WindowVisibility::watchHandle() {
    if (window_ && window_->windowHandle()) {
        // Expose events go to the native window, not the widget, so it needs its own filter. The
        // handle may not exist yet at attach(), which is why Show calls this again.
        window_->windowHandle()->removeEventFilter(this);
        window_->windowHandle()->installEventFilter(this);
    }
}

void WindowVisibility::confirmShownAgain() {
    // Some window managers give an iconified window back under X11 (mapping it when asked to activate
    // it) without the state change reaching the window: it is exposed again, and shown, while it still
    // counts as minimised. Once it stays exposed a moment (a window being minimised may flash one
    // exposure), its state is corrected, which tells every reader.
    QPointer<QWidget> window = window_;
    QTimer::singleShot(250, this, [this, window] {
        // Everything is checked again after the 250 ms, since attach() may have switched windows,
        // or the window may have closed or lost its exposure meanwhile.
        if (!window || window != window_ || !window->isMinimized() || !window->isVisible() || !exposure()(*window)) return;
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        update();
    });
}

void WindowVisibility::update() {
    if (!window_) {
        if (visible_) publish(false);
        return;
    }
    // Qt still reports a minimised window as visible, so isVisible() alone would not be enough.
    const bool now = window_->isVisible() && !window_->isMinimized() && exposure()(*window_) && !hidden;
    if (now != visible_) publish(now);
}

void WindowVisibility::publish(bool value) {
    // Stored before anyone is told, so a listener that calls visible() or update() already meets
    // the new value and does not set off a second report.
    visible_ = value;
    emit visibleChanged(value);
    if (onChange) onChange(value);
}

bool WindowVisibility::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Close:
            // Lowered before the window leaves the screen.
            if (watched == window_ && visible_) publish(false);
            break;
        case QEvent::Show:
            watchHandle();
            if (watched == window_ && window_->isMinimized() && exposure()(*window_)) confirmShownAgain();
            // The hook runs before update(), so if it clears the hidden flag, the check below
            // already counts the window as seen.
            if (hidden && watched == window_ && !window_->isMinimized() && broughtBack()) broughtBack()();
            update();
            break;
        case QEvent::WindowStateChange:
            // The old state must include minimised: going from normal to maximised while hidden
            // does not count as being brought back.
            if (hidden && watched == window_ && (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) &&
                !window_->isMinimized() && window_->isVisible() && broughtBack())
                broughtBack()();
            update();
            break;
        case QEvent::Hide:
        case QEvent::Expose:
            update();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quill
