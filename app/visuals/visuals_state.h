#pragma once
// What the visualiser window's controller and its view share: full screen, whether the controls show,
// whether the window can be seen, and the idle timer that hides the controls and the pointer in full
// screen. The controller sets the three flags from the window's transitions without comparing first,
// so each assignment notifies. Main thread only; the hiding runs on the main queue.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "platform/dispatch/dispatch.h"

namespace quill {

class VisualsState : public QObject {
    Q_OBJECT

public:
    static constexpr double idleSeconds = 3.0;
    static constexpr double rescheduleSeconds = 0.25;

    explicit VisualsState(QObject* parent = nullptr);

    bool fullScreen() const { return fullScreen_; }
    bool controlsShown() const { return controlsShown_; }
    bool visible() const { return visible_; }
    void setFullScreen(bool on);
    void setControlsShown(bool shown);
    void setVisible(bool visible);

    QWidget* window() const { return window_; }
    void setWindow(QWidget* window) { window_ = window; }

    // Full screen on or off, when the window still exists.
    void toggleFullScreen();
    // The pointer moved or clicked in the window, or the window was shown or entered full screen.
    void pointerMoved();
    // Cancels a pending hiding and shows the controls.
    void stopHiding();

    bool hidePending() const { return hideWork_ != nullptr; }
    bool pointerHidden() const { return pointerHidden_; }

signals:
    void fullScreenChanged(bool on);
    void controlsShownChanged(bool shown);
    void visibleChanged(bool visible);

private:
    void hideNow();
    void showPointer();

    bool fullScreen_ = false;
    bool controlsShown_ = true;
    bool visible_ = false;
    QPointer<QWidget> window_;
    std::shared_ptr<dispatch::WorkItem> hideWork_;
    double lastScheduled_ = -1e300;
    bool pointerHidden_ = false;
};

}  // namespace quill
