#pragma once
// Owner of the setup guide's window and model for the life of the process: makes them on the first
// show, brings the window to the front on every show, and restarts the permission watch when the
// guide was left on the permission page. Closing the window keeps both.

#include "app/setup/setup_guide_model.h"
#include "platform/desktop/preference_store.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace quill {

class AudioModel;
class SetupGuideView;

// The guide's top-level window: tells the model when it closes.
class SetupGuideWindow : public QWidget {
    Q_OBJECT
public:
    explicit SetupGuideWindow(SetupGuideModel& model);
    SetupGuideView* view() const { return view_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SetupGuideModel& model_;
    SetupGuideView* view_;
};

class SetupGuideController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize size{560, 500};
    static constexpr const char* title = "Set Up Quillotone";

    explicit SetupGuideController(desktop::PreferenceStore& preferences = desktop::Preferences::standard(),
                                  QObject* parent = nullptr);
    ~SetupGuideController() override;

    // Shows the guide on the application model (the first call's model stays).
    void show(AudioModel& audio);
    // The same on any guide audio the controller does not own (tests, snapshots).
    void show(GuideAudio& audio);
    bool isVisible() const;
    // Shows the console; runs after the guide completes.
    std::function<void()> showConsole = [] {};

    SetupGuideWindow* window() const { return window_.get(); }
    SetupGuideModel* model() const { return model_.get(); }

    // The guide version the user completed; anything but an integer reads as 0.
    static int completedVersion(const desktop::PreferenceStore& preferences);
    // Whether a launch by hand offers the guide.
    static bool shouldShowAtLaunch(const desktop::PreferenceStore& preferences, bool launchedAtLogin, int savedRouteCount);

private:
    desktop::PreferenceStore& preferences_;
    std::unique_ptr<GuideAudio> ownAudio_;
    std::unique_ptr<SetupGuideModel> model_;
    std::unique_ptr<SetupGuideWindow> window_;
};

}  // namespace quill
