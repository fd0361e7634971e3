#pragma once
// The two small editors an output chip's context menu opens: the speaker's own delay (it belongs to the
// device, so every chip on that speaker shows it) and one application's bass on one speaker. The delay
// editor holds its edit until Return, "Done" or the popover closing applies it; the bass editor sends
// every slider change at once. Fixed points, apart from the slider, which scales with the console.

#include "app/model/app_entry.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;
class QLabel;
class QAbstractButton;

namespace quill {

class AudioModel;
class DetentSlider;
class ConsoleKey;

// Up and down keys over a whole-number range (the delay's stepper; its value has no field of its own).
class DelayStepper : public QWidget {
    Q_OBJECT
public:
    DelayStepper(int minimum, int maximum, QWidget* parent = nullptr);
    int value() const { return value_; }
    void setValue(int value);  // quiet
    QAbstractButton* up() const { return up_; }
    QAbstractButton* down() const { return down_; }
    QSize sizeHint() const override { return QSize(18, 24); }

signals:
    void stepped(int value);

private:
    void step(int by);
    int minimum_, maximum_;
    int value_ = 0;
    QAbstractButton* up_;
    QAbstractButton* down_;
};

class SpeakerDelayEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int editorWidth = 260;
    static inline const QString note = QStringLiteral("Added to Sync Speakers Automatically. Return or Done applies.");

    SpeakerDelayEditor(AudioModel& model, std::string uid, QString speakerName, std::function<void()> done,
                       QWidget* parent = nullptr);

    // The typed text as a whole number of milliseconds: an optional sign ("+", "-", "−" or "–") and
    // digits, within the 64-bit range, after white space other than line breaks is trimmed; none for
    // anything else.
    static std::optional<int64_t> parse(const QString& draft);

    QString title() const;
    int ms() const { return ms_; }
    QString draft() const;
    QLineEdit* field() const { return field_; }
    DelayStepper* stepper() const { return stepper_; }
    QAbstractButton* noDelayButton() const;
    QAbstractButton* doneButton() const;

    // The field's text becomes the delay (clamped), or the field shows the delay again.
    void commitDraft();
    // Sends the delay when it differs from the model's.
    void apply();
    // The popover closed in any way: applies what the stepper and keys set, not an uncommitted draft.
    void disappeared() { apply(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setMs(int ms);
    AudioModel& model_;
    std::string uid_;
    QString speakerName_;
    std::function<void()> done_;
    int ms_ = 0;
    QLineEdit* field_;
    DelayStepper* stepper_;
    ConsoleKey* noDelay_;
    ConsoleKey* doneKey_;
};

class OutputBassEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int editorWidth = 280;
    static inline const QString note = QStringLiteral("Only this speaker. The strip's Bass knob sets every speaker at once.");

    OutputBassEditor(AudioModel& model, const AppEntry& entry, const RouteOutput& output, QString speakerName,
                     std::function<void()> done, QWidget* parent = nullptr);

    QString title() const { return QStringLiteral("Bass for ") + speakerName_; }
    float bass() const { return bass_; }
    DetentSlider* slider() const { return slider_; }
    QAbstractButton* sameOnAllButton() const;
    QAbstractButton* doneButton() const;

private:
    AudioModel& model_;
    AppEntry entry_;
    RouteOutput output_;
    QString speakerName_;
    std::function<void()> done_;
    float bass_ = 0;
    DetentSlider* slider_;
    ConsoleKey* sameOnAll_;
    ConsoleKey* doneKey_;
};

}  // namespace quill
