/*
 * Builds the guide's model and window together on the first show and reuses them afterwards. The
 * window and the finished callback both work on that model: closing the window tells the model to
 * stop checking, and completing the guide closes the window and then shows the console. The model
 * is made before the window and destroyed after it, because the window holds a reference to it.
 */
#include "app/setup/setup_guide_controller.h"

#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/setup/setup_guide_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace quill {

SetupGuideWindow::SetupGuideWindow(SetupGuideModel& model) : QWidget(nullptr, Qt::Window), model_(model) {
    setWindowTitle(QString::fromLatin1(SetupGuideController::title));
    // The controller's unique_ptr owns the window, so Qt must not delete it on close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SetupGuideView(model_, this);
    layout->addWidget(view_);
    setFixedSize(SetupGuideController::size);
    interfaceTheme(this);
}

void SetupGuideWindow::closeEvent(QCloseEvent* event) {
    // Stops the polling and any running sound; the window itself is only hidden.
    model_.windowClosed();
    QWidget::closeEvent(event);
}

SetupGuideController::SetupGuideController(desktop::PreferenceStore& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

SetupGuideController::~SetupGuideController() {
    // The window refers to the model and the model to ownAudio_, so they go in that order.
    window_.reset();
    model_.reset();
}

int SetupGuideController::completedVersion(const desktop::PreferenceStore& preferences) {
    const auto stored = preferences.integer(Onboarding::completedKey);
    if (!stored) return 0;
    // Clamped because a plain cast could wrap: a stored 3000000000 becomes 2147483647, not a
    // negative version.
    return int(std::clamp<int64_t>(*stored, INT_MIN, INT_MAX));
}

bool SetupGuideController::shouldShowAtLaunch(const desktop::PreferenceStore& preferences, bool launchedAtLogin,
                                              int savedRouteCount) {
    return Onboarding::shouldShow(completedVersion(preferences), launchedAtLogin, savedRouteCount);
}

void SetupGuideController::show(AudioModel& audio) {
    // Later calls keep the model made on the first one.
    if (!model_ && !ownAudio_) ownAudio_ = std::make_unique<AudioModelGuideAudio>(audio);
    // Once a model exists its own audio is passed on, and the argument has no effect.
    show(model_ ? model_->audio() : *ownAudio_);
}

// The audio is kept by reference, so the one given on the first call must outlive the controller.
void SetupGuideController::show(GuideAudio& audio) {
    if (!window_) {
        model_ = std::make_unique<SetupGuideModel>(audio, preferences_);
        QPointer<SetupGuideController> self(this);
        model_->finished = [self] {
            if (!self) return;
            // Closing runs closeEvent, and so windowClosed, before the console appears.
            if (self->window_) self->window_->close();
            if (self->showConsole) self->showConsole();
        };
        window_ = std::make_unique<SetupGuideWindow>(*model_);
        // Centred once, when made; a reopened window shows where it was.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // At 560 by 500 the corner lands 280 left of and 250 above the centre of the usable
            // area.
            window_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    // The step doesn't change, but go also restarts the watch that closing had stopped and checks
    // at once.
    if (model_->step() == Onboarding::Step::permission) model_->go(Onboarding::Step::permission);
}

bool SetupGuideController::isVisible() const { return window_ && window_->isVisible(); }

}  // namespace quill
