/*
 * Shows plain, empty windows in place of the visualiser and the setup guide. Each host makes its
 * window on the first show, keeps it hidden after a close and deletes it in its own destructor.
 * The visualiser's host also passes on closing and changes of visibility to the callbacks its user
 * has set.
 */
#include "app/shell/shell_seams.h"

#include "app/kit/porcelain.h"
#include "app/model/audio_model.h"
#include "app/shell/shell_icons.h"
#include "app/shell/window_visibility.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "core/state/version.h"
#include "platform/dispatch/dispatch.h"

#include <QApplication>
#include <QMessageBox>

namespace quill {
namespace {

// The window has no parent, so the caller must delete it. Closing only hides it, which lets a
// later show bring back the same widget.
QWidget* emptyWindow(const QString& title, QSize size) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(title);
    window->resize(size);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    InterfaceThemeRoot::install(window);
    return window;
}

// Closing a window is noticed through its Close event.
class CloseWatch final : public QObject {
public:
    CloseWatch(QWidget* window, std::function<void()> closed) : QObject(window), closed_(std::move(closed)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // The filter runs before the widget handles the event, so the window is still up during
        // the callback; returning false lets the close go on.
        if (event->type() == QEvent::Close && closed_) closed_();
        return false;
    }

private:
    std::function<void()> closed_;
};

}  // namespace

// The window is deleted in the body, before the members are destroyed, so visibility_ outlives the
// window it is attached to.
StandInVisualsWindow::~StandInVisualsWindow() { delete window_; }

void StandInVisualsWindow::show(AudioModel&) {
    if (!window_) {
        window_ = emptyWindow(QStringLiteral("Visualizer"), QSize(960, 600));
        new CloseWatch(window_, [this] {
            // Still on screen while it closes: it no longer counts as visible.
            closing_ = true;
            if (onClose) onClose();
            closing_ = false;
        });
        visibility_ = std::make_unique<WindowVisibility>();
        visibility_->onChange = [this](bool visible) {
            if (onVisibility) onVisibility(visible);
        };
        visibility_->attach(window_);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    visibility_->update();
}

void StandInVisualsWindow::close() {
    // QWidget::close() sends a Close event to a hidden window too, so without this check a second
    // call would run onClose again.
    if (window_ && window_->isVisible()) window_->close();
}

bool StandInVisualsWindow::isVisible() const { return window_ && window_->isVisible() && !closing_; }

StandInSetupGuide::~StandInSetupGuide() { delete window_; }

void StandInSetupGuide::show(AudioModel&) {
    ++shows_;
    if (!window_) window_ = emptyWindow(QStringLiteral("Setup Guide"), QSize(640, 520));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace quill
