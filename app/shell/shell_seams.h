#pragma once
// The windows and commands the shell opens but other parts of the program own. Each is a small
// interface with a plain stand-in here, so the owner's real one replaces it without touching the shell:
// the visualiser window and the setup guide.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quill {

class AudioModel;
class WindowVisibility;

// Owner of the visualiser window.
class VisualsWindowHost {
public:
    virtual ~VisualsWindowHost() = default;
    // Makes the window on first use (or shows it again), activates it and brings it front.
    virtual void show(AudioModel& model) = 0;
    virtual void close() = 0;
    // While the window exists and is shown (covered or not).
    virtual bool isVisible() const = 0;
    // Run when the window closes, and when whether it can be seen changes.
    std::function<void()> onClose;
    std::function<void(bool)> onVisibility;
};

// An empty window titled "Visualizer" until the visualiser's own controller is handed in.
class StandInVisualsWindow final : public VisualsWindowHost {
public:
    ~StandInVisualsWindow() override;
    void show(AudioModel& model) override;
    void close() override;
    bool isVisible() const override;
    QWidget* window() const { return window_; }

private:
    QPointer<QWidget> window_;
    std::unique_ptr<WindowVisibility> visibility_;
    bool closing_ = false;
};

// Owner of the setup-guide window.
class SetupGuideHost {
public:
    virtual ~SetupGuideHost() = default;
    virtual void show(AudioModel& model) = 0;
    // Run after the guide closes on completion.
    std::function<void()> showConsole;
};

// An empty window titled "Setup Guide" until the guide's own controller is handed in.
class StandInSetupGuide final : public SetupGuideHost {
public:
    ~StandInSetupGuide() override;
    void show(AudioModel& model) override;
    QWidget* window() const { return window_; }
    int shows() const { return shows_; }

private:
    QPointer<QWidget> window_;
    int shows_ = 0;
};


}  // namespace quill
