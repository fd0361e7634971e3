#pragma once
// The visualiser window and the setup guide as their owners build them, behind the shell's seams.

#include "app/shell/shell_seams.h"

#include <memory>

namespace quill {

class VisualsWindowController;
class SetupGuideController;
namespace desktop { class PreferenceStore; }

// The visualiser's own window controller; its frame is remembered the way the shell remembers its own.
class VisualsWindowOwner final : public VisualsWindowHost {
public:
    explicit VisualsWindowOwner(desktop::PreferenceStore& preferences);
    ~VisualsWindowOwner() override;
    void show(AudioModel& model) override;
    void close() override;
    bool isVisible() const override;
    VisualsWindowController& controller() { return *controller_; }

private:
    std::unique_ptr<VisualsWindowController> controller_;
};

// The setup guide's own controller.
class SetupGuideOwner final : public SetupGuideHost {
public:
    explicit SetupGuideOwner(desktop::PreferenceStore& preferences);
    ~SetupGuideOwner() override;
    void show(AudioModel& model) override;
    SetupGuideController& controller() { return *controller_; }

private:
    std::unique_ptr<SetupGuideController> controller_;
};

}  // namespace quill
