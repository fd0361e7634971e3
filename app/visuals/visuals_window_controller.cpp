/*
 * Runs a single top-level window around one VisualsView and keeps the shared VisualsState in step
 * with it. The first show() builds the window, and later calls reuse it, because closing only
 * hides it. Facts then come back by three paths: the window's closing and stateChanged signals,
 * expose events of its native window, and pointer and key events seen by an application-wide
 * filter. Full screen goes round the same way: a toggle is requested through the state, and the
 * state and the preference are written once the window reports the change.
 */
#include "app/visuals/visuals_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/visuals_view.h"
#include "platform/desktop/preference_store.h"

namespace quill {

namespace {

// The window's own look, as the system's light or dark appearance would give it.
QPalette appearance(bool light) {
    QPalette palette;
    const QColor window = light ? QColor(236, 236, 236) : QColor(50, 50, 50);
    const QColor text = light ? QColor(0, 0, 0) : QColor(255, 255, 255);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, light ? QColor(255, 255, 255) : QColor(30, 30, 30));
    palette.setColor(QPalette::Button, light ? QColor(246, 246, 246) : QColor(70, 70, 70));
    return palette;
}

}  // namespace

VisualsWindow::VisualsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Visuals"));
    setObjectName("visuals");
    setMinimumSize(minimumWidth, minimumHeight);
    resize(firstWidth, firstHeight);
    // Without tracking, Qt reports moves over this widget only while a button is held.
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
}

void VisualsWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the event is accepted, so the handlers run while the window is still visible.
    emit closing();
    event->accept();
}

void VisualsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        emit stateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState());
}

VisualsWindowController::VisualsWindowController() : VisualsWindowController(desktop::Preferences::standard()) {}

VisualsWindowController::VisualsWindowController(desktop::PreferenceStore& preferences, MetalVisualsRenderer* renderer)
    : preferences_(preferences), renderer_(renderer ? *renderer : MetalVisualsRenderer::shared()) {}

VisualsWindowController::~VisualsWindowController() {
    // The window and its view go here, in the body, because the view refers to state_, a member
    // destroyed only afterwards. The guarded pointer makes the delete harmless when the window is
    // already gone.
    removeMonitor();
    delete window_.data();
}

void VisualsWindowController::build(AudioModel& model) {
    window_ = new VisualsWindow();
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new VisualsView(model, model.meters(), state_, preferences_, renderer_, window_);
    layout->addWidget(view_);
    InterfaceThemeRoot::install(window_);

    // A restored frame is left as it is; centring is for when there is no frame memory or nothing
    // was saved. A 1040 × 720 window on an available area of 1920 × 1080 at the origin gets its
    // top left at (440, 180).
    if (!frameMemory || !frameMemory(*window_, std::string(autosaveName))) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), window_->size());
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    state_.setWindow(window_);
    connect(window_, &VisualsWindow::closing, this, &VisualsWindowController::willClose);
    connect(window_, &VisualsWindow::stateChanged, this, &VisualsWindowController::windowStateChanged);
}

void VisualsWindowController::show(AudioModel& model) {
    if (!window_) build(model);
    const bool light = Console::sky();
    window_->setProperty("appearance", light ? "light" : "dark");
    QPalette palette = appearance(light);
    // The appearance palette replaces the whole palette and brings its own window colour, so black
    // has to be set again at each show.
    palette.setColor(QPalette::Window, Qt::black);
    window_->setPalette(palette);

    // Marked visible ahead of the window itself, so an expose event that finds the window seen is
    // no change and does not call onVisibility.
    state_.setVisible(true);
    state_.pointerMoved();
    installMonitor();
    renderer_.warmUp();

    // A minimised window is given back by leaving that state, which maps it again.
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    // The native window may not exist until show() has run, so the expose filter goes on here.
    // Removing it first keeps one registration however often the window is shown.
    if (QWindow* handle = window_->windowHandle()) {
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
    window_->raise();
    window_->activateWindow();

    // The request is a toggle, so a window already in full screen must be skipped or it would
    // leave it.
    if (preferences_.boolValue(fullScreenKey).value_or(false) && !window_->isFullScreen()) state_.toggleFullScreen();
}

void VisualsWindowController::close() {
    if (window_ && window_->isVisible()) window_->close();
}

bool VisualsWindowController::isVisible() const { return window_ && window_->isVisible() && !closing_; }

// Stricter than isVisible(): Qt still calls a minimised window visible, and an unexposed one too.
bool VisualsWindowController::canBeSeen() const {
    if (!window_ || !window_->isVisible() || window_->isMinimized()) return false;
    const QWindow* handle = window_->windowHandle();
    return handle && handle->isExposed();
}

void VisualsWindowController::updateVisibility() {
    if (!window_) return;
    const bool seen = canBeSeen();
    // Expose events also come for plain repaints; only a real change goes on to the state and the
    // callback.
    if (seen == state_.visible()) return;
    state_.setVisible(seen);
    if (onVisibility) onVisibility(seen);
}

void VisualsWindowController::installMonitor() {
    // show() may run many times while the window is open; the flag keeps one filter, and the
    // counter counts real installs only.
    if (monitorInstalled_) return;
    qApp->installEventFilter(this);
    monitorInstalled_ = true;
    ++monitorInstalls_;
}

void VisualsWindowController::removeMonitor() {
    if (!monitorInstalled_) return;
    // qApp is null once the application object is gone, which the controller may outlive.
    if (qApp) qApp->removeEventFilter(this);
    monitorInstalled_ = false;
}

void VisualsWindowController::windowStateChanged(Qt::WindowStates old) {
    const Qt::WindowStates now = window_->windowState();
    // Only the edges count. Going from full screen to full screen plus minimised leaves both flags
    // true, so the stored preference stays and only visibility is updated.
    const bool wasFull = old.testFlag(Qt::WindowFullScreen), isFull = now.testFlag(Qt::WindowFullScreen);
    if (!wasFull && isFull) didEnterFullScreen();
    if (wasFull && !isFull) didExitFullScreen();
    if (old.testFlag(Qt::WindowMinimized) != now.testFlag(Qt::WindowMinimized)) updateVisibility();
}

void VisualsWindowController::didEnterFullScreen() {
    state_.setFullScreen(true);
    state_.pointerMoved();
    preferences_.setBool(std::string(fullScreenKey), true);
}

void VisualsWindowController::didExitFullScreen() {
    state_.setFullScreen(false);
    state_.stopHiding();
    preferences_.setBool(std::string(fullScreenKey), false);
}

void VisualsWindowController::willClose() {
    // Set before the window disappears, so the expose event that follows finds nothing changed and
    // onVisibility stays quiet; closing is told through onClose.
    state_.setVisible(false);
    state_.stopHiding();
    removeMonitor();
    // Still on screen while it closes, but no longer counted as shown by what onClose decides.
    closing_ = true;
    if (onClose) onClose();
    closing_ = false;
}

bool VisualsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (!window_) return false;
    const QEvent::Type type = event->type();
    // Handled ahead of the monitor check, so exposure is followed whether or not the monitor is
    // installed. The event can arrive through both registrations; the second pass finds the
    // visibility already up to date.
    if (type == QEvent::Expose && watched == window_->windowHandle()) {
        updateVisibility();
        return false;
    }
    if (!monitorInstalled_) return false;
    const bool pointer = type == QEvent::MouseMove || type == QEvent::Wheel ||
                         (type == QEvent::MouseButtonPress &&
                          static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton);
    if (!pointer && type != QEvent::KeyPress) return false;
    // Events reach widgets after their window; only the widgets of this window count.
    auto* widget = qobject_cast<QWidget*>(watched);
    // The native window is not a QWidget, so its copy of an event drops out here. So do events in
    // an open combo box list, which is a window of its own.
    if (!widget || widget->window() != window_) return false;
    if (pointer) {
        state_.pointerMoved();
        return false;
    }
    // Escape is swallowed only when it leaves full screen; otherwise it travels on to the focused
    // widget.
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && window_->isFullScreen()) {
        state_.toggleFullScreen();
        return true;
    }
    return false;
}

}  // namespace quill
