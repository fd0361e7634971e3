#pragma once
// What the setup guide uses of the application model: the outputs offered, the user's own output, the
// permission notice and its retry, the privacy settings and announcements. The app hands the guide its
// AudioModel through AudioModelGuideAudio; tests and snapshots may hand it a small stand-in.

#include "app/model/app_entry.h"
#include "core/rules/platform_words.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace quill {

class AudioModel;

class GuideAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::vector<OutputChoice> outputs() const = 0;
    virtual std::optional<std::string> defaultOutputUID() const = 0;
    // A notice stands that asks the user to allow hearing other applications.
    virtual bool noticeNeedsPermission() const = 0;
    // Clears the notice, retries what was refused for lack of permission and refreshes.
    virtual void retry() = 0;
    virtual void openPrivacySettings() = 0;
    // A high-priority accessibility announcement.
    virtual void announce(const std::string& text) = 0;
    // What the desktop offers (where the mixer opens from).
    virtual PlatformWords::Desktop desktop() const { return {}; }

signals:
    void outputsChanged();
};

class AudioModelGuideAudio final : public GuideAudio {
    Q_OBJECT
public:
    explicit AudioModelGuideAudio(AudioModel& model, QObject* parent = nullptr);
    std::vector<OutputChoice> outputs() const override;
    std::optional<std::string> defaultOutputUID() const override;
    bool noticeNeedsPermission() const override;
    void retry() override;
    void openPrivacySettings() override;
    void announce(const std::string& text) override;
    PlatformWords::Desktop desktop() const override;
    AudioModel& model() const { return model_; }

private:
    AudioModel& model_;
};

}  // namespace quill
