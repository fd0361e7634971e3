#pragma once
// The setup guide's state: which page shows, the last verdict of the silent permission check, the test
// chime's check and the user's answer, and the chosen speaker. Owns one permission probe. While the
// permission page shows and the permission is not granted, it checks again every 2.5 s and whenever
// the application becomes active. Main thread only; signals fire only when a value changed.

#include "app/setup/guide_audio.h"
#include "app/setup/permission_probe.h"
#include "core/rules/onboarding.h"
#include "core/rules/probe_reading.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/dispatch.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quill {

class SetupGuideModel : public QObject {
    Q_OBJECT
public:
    static constexpr double recheckInterval = 2.5;
    static constexpr const char* allowedAnnouncement = "Allowed. Quillotone can hear apps now.";

    SetupGuideModel(GuideAudio& audio, desktop::PreferenceStore& preferences, QObject* parent = nullptr);
    ~SetupGuideModel() override;

    Onboarding::Step step() const { return step_; }
    const PermissionState& permission() const { return permission_; }
    bool checking() const { return checking_; }
    const PermissionState& chime() const { return chime_; }
    std::optional<bool> heard() const { return heard_; }
    const std::string& outputUID() const { return outputUID_; }
    // The pages' speaker picker and answer buttons set these directly.
    void setOutputUID(std::string uid);
    void setHeard(std::optional<bool> heard);

    GuideAudio& audio() const { return audio_; }
    PermissionProbe& probe() const { return *probe_; }
    bool isWatching() const { return pollTimer_ != nullptr; }

    // Called at the end of complete(); the controller closes the window and shows the console.
    std::function<void()> finished = [] {};

    void go(Onboarding::Step step);
    void checkPermission();
    void playChime();
    void openSettings();
    void complete();
    void windowClosed();
    // The application became active (back from the system's settings, say).
    void applicationBecameActive();

signals:
    void stepChanged();
    void permissionChanged();
    void checkingChanged();
    void chimeChanged();
    void heardChanged();
    void outputUIDChanged();

private:
    friend struct SetupGuidePreview;  // pictures of each page (make snapshots)
    void startWatching();
    void stopWatching();
    void setStep(Onboarding::Step step);
    void setPermission(PermissionState state);
    void setChecking(bool checking);
    void setChime(PermissionState state);

    GuideAudio& audio_;
    desktop::PreferenceStore& preferences_;
    std::shared_ptr<PermissionProbe> probe_;
    Onboarding::Step step_ = Onboarding::Step::welcome;
    PermissionState permission_;
    bool checking_ = false;
    PermissionState chime_;
    std::optional<bool> heard_;
    std::string outputUID_;
    std::shared_ptr<dispatch::RepeatingTimer> pollTimer_;
    QMetaObject::Connection activeObserver_;
};

}  // namespace quill
