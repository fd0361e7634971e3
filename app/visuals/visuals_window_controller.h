#pragma once
// Owner of the visualiser window: builds it on first show and keeps it (closing only hides it), tracks
// full screen, miniaturising and exposure, watches the pointer and Escape inside the window through an
// application event filter limited to it, remembers full screen across launches under
// "visuals.fullScreen", and tells the shell about closing and visibility changes. Main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "app/visuals/visuals_state.h"

namespace quill {

class AudioModel;
class MetalVisualsRenderer;
class VisualsView;
namespace desktop { class PreferenceStore; }

// The visualiser's window: black, titled "Visuals", at least 900 × 600.
class VisualsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int firstWidth = 1040, firstHeight = 720;
    static constexpr int minimumWidth = 900, minimumHeight = 600;
    explicit VisualsWindow(QWidget* parent = nullptr);

signals:
    void closing();
    void stateChanged(Qt::WindowStates old);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

class VisualsWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view fullScreenKey = "visuals.fullScreen";
    static constexpr std::string_view autosaveName = "QuillotoneVisuals";

    // Restores the window's frame saved under the name (true when one was) and from then on saves it;
    // the shell hands in its own. Without one the window opens centred.
    using FrameMemory = std::function<bool(QWidget& window, const std::string& name)>;

    VisualsWindowController();
    explicit VisualsWindowController(desktop::PreferenceStore& preferences, MetalVisualsRenderer* renderer = nullptr);
    ~VisualsWindowController() override;

    // Shows the window, making it the first time; the model is used only then.
    void show(AudioModel& model);
    void close();
    // The window exists and is shown, covered or not; false from the moment it starts closing.
    bool isVisible() const;
    void updateVisibility();

    // Told when the window is about to close (once per closing) and when whether it can be seen changed.
    std::function<void()> onClose;
    std::function<void(bool)> onVisibility;
    FrameMemory frameMemory;

    VisualsState& state() { return state_; }
    VisualsWindow* window() const { return window_; }
    VisualsView* view() const { return view_; }
    bool monitorInstalled() const { return monitorInstalled_; }
    int monitorInstalls() const { return monitorInstalls_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(AudioModel& model);
    void installMonitor();
    void removeMonitor();
    void windowStateChanged(Qt::WindowStates old);
    void didEnterFullScreen();
    void didExitFullScreen();
    void willClose();
    bool canBeSeen() const;

    desktop::PreferenceStore& preferences_;
    MetalVisualsRenderer& renderer_;
    VisualsState state_;
    QPointer<VisualsWindow> window_;
    VisualsView* view_ = nullptr;
    bool monitorInstalled_ = false;
    bool closing_ = false;
    int monitorInstalls_ = 0;
};

}  // namespace quill
