/*
 * Holds the window's shared flags and runs the delayed hiding of the controls and the pointer.
 * pointerMoved() brings both back and, in full screen, schedules hideNow(); stopHiding() calls the
 * hiding off. hideWork_ is the one pending hiding, cancelled before another replaces it.
 */
#include "app/visuals/visuals_state.h"

namespace quill {

VisualsState::VisualsState(QObject* parent) : QObject(parent) {}

void VisualsState::setFullScreen(bool on) {
    fullScreen_ = on;
    emit fullScreenChanged(on);
}

void VisualsState::setControlsShown(bool shown) {
    controlsShown_ = shown;
    emit controlsShownChanged(shown);
}

void VisualsState::setVisible(bool visible) {
    visible_ = visible;
    emit visibleChanged(visible);
}

void VisualsState::toggleFullScreen() {
    if (!window_) return;
    if (window_->isFullScreen()) window_->showNormal();
    else window_->showFullScreen();
}

void VisualsState::pointerMoved() {
    showPointer();
    if (!controlsShown_) setControlsShown(true);
    // Outside full screen nothing may hide, so a hiding left over from full screen is dropped.
    if (!fullScreen_) {
        if (hideWork_) hideWork_->cancel();
        hideWork_.reset();
        return;
    }
    const double now = dispatch::uptime();
    // A stream of pointer events moves the hiding at most four times a second.
    if (hideWork_ && now - lastScheduled_ < rescheduleSeconds) return;
    // Scheduled at 10.0, a move at 10.1 leaves the hiding at 13.0 and one at 10.3 shifts it to
    // 13.3.
    lastScheduled_ = now;
    if (hideWork_) hideWork_->cancel();
    QPointer<VisualsState> weak(this);
    hideWork_ = dispatch::WorkItem::make([weak] {
        if (weak) weak->hideNow();
    });
    dispatch::mainQueue().asyncAfter(idleSeconds, hideWork_);
}

void VisualsState::hideNow() {
    // Full screen may have ended while the work waited.
    if (!fullScreen_) return;
    setControlsShown(false);
    hideWork_.reset();
    // Hidden until the pointer moves again (the window's event monitor calls pointerMoved()).
    if (window_) {
        window_->setCursor(Qt::BlankCursor);
        pointerHidden_ = true;
    }
}

void VisualsState::showPointer() {
    if (!pointerHidden_) return;
    // The flag limits unsetCursor() to a cursor that hideNow() blanked.
    pointerHidden_ = false;
    if (window_) window_->unsetCursor();
}

void VisualsState::stopHiding() {
    if (hideWork_) hideWork_->cancel();
    hideWork_.reset();
    showPointer();
    setControlsShown(true);
}

}  // namespace quill
