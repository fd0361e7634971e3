/*
 * Wraps the visuals window and setup guide controllers in owners that forward show, close and
 * visibility calls. Controller events travel back through lambdas that look up the owner's hook at
 * call time, so hooks may be set or replaced after construction.
 */
#include "app/shell/owner_windows.h"

#include "app/setup/setup_guide_controller.h"
#include "app/shell/shell_windows.h"
#include "app/visuals/visuals_window_controller.h"

namespace quill {

VisualsWindowOwner::VisualsWindowOwner(desktop::PreferenceStore& preferences)
    : controller_(std::make_unique<VisualsWindowController>(preferences)) {
    // Holds `preferences` by reference, so the store must outlive the controller. The autosaver is
    // attached even when nothing was restored.
    controller_->frameMemory = [&preferences](QWidget& window, const std::string& name) {
        const bool restored = FrameAutosave::restore(window, preferences, name);
        new FrameAutosave(&window, preferences, name);  // owned by the window
        return restored;
    };
    // The delegate sets its hooks on this object after it is built.
    controller_->onClose = [this] { if (onClose) onClose(); };
    controller_->onVisibility = [this](bool visible) { if (onVisibility) onVisibility(visible); };
}

// Both lambdas capture `this`; clearing them first keeps the controller's teardown from calling
// into a half-destroyed owner.
VisualsWindowOwner::~VisualsWindowOwner() {
    controller_->onClose = {};
    controller_->onVisibility = {};
}

void VisualsWindowOwner::show(AudioModel& model) { controller_->show(model); }
void VisualsWindowOwner::close() { controller_->close(); }
bool VisualsWindowOwner::isVisible() const { return controller_->isVisible(); }

SetupGuideOwner::SetupGuideOwner(desktop::PreferenceStore& preferences)
    : controller_(std::make_unique<SetupGuideController>(preferences)) {
    controller_->showConsole = [this] { if (showConsole) showConsole(); };
}

// A do-nothing callable, since calling an empty std::function would throw.
SetupGuideOwner::~SetupGuideOwner() { controller_->showConsole = [] {}; }

void SetupGuideOwner::show(AudioModel& model) { controller_->show(model); }

}  // namespace quill
