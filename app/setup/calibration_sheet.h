#pragma once
// The speaker calibration sheet: an explanation, one line per output with a tick box and the speaker's
// status, the model's message, a note on what Apply does and three buttons (Cancel or Done, Start,
// Apply). A window-modal dialog on the window that presents it; it drives its own CalibrationModel and
// applies the result through the application model. It draws in the machined or the porcelain
// interface, following the choice while open; it is rebuilt from the model on every change.

#include "app/kit/state/color.h"
#include "app/setup/calibration_model.h"

#include <QAbstractButton>
#include <QDialog>

#include <map>
#include <memory>
#include <set>
#include <string>

class QVBoxLayout;

namespace quill {

class AudioModel;

// What the sheet uses of the application model.
class CalibrationAudio {
public:
    virtual ~CalibrationAudio() = default;
    virtual std::set<std::string> speakersInUse() const = 0;
    // Stores the delays and gives the summary to show.
    virtual std::string applyCalibration(const std::map<std::string, int>& delays,
                                         const std::map<std::string, std::string>& names) = 0;
};

class AudioModelCalibrationAudio final : public CalibrationAudio {
public:
    explicit AudioModelCalibrationAudio(AudioModel& model) : model_(model) {}
    std::set<std::string> speakersInUse() const override;
    std::string applyCalibration(const std::map<std::string, int>& delays,
                                 const std::map<std::string, std::string>& names) override;

private:
    AudioModel& model_;
};

class CalibrationSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;

    CalibrationSheet(std::unique_ptr<CalibrationAudio> audio, QWidget* parent = nullptr,
                     std::shared_ptr<SpeakerMeasurer> runner = nullptr);
    ~CalibrationSheet() override;

    // Presents a new sheet window-modally on `parent` (the console window); it is deleted once closed
    // and clears the model's showingCalibration then.
    static CalibrationSheet* present(AudioModel& model, QWidget* parent);

    CalibrationModel& cal() const { return *cal_; }
    void apply();
    // The first button's action: stop any measurement and close.
    void dismiss();

    static Color markColour(const CalibrationModel::RowState& state);
    static bool markPending(const CalibrationModel::RowState& state);

    QAbstractButton* firstButton() const { return first_; }
    QAbstractButton* startButton() const { return start_; }
    QAbstractButton* applyButton() const { return apply_; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct CalibrationPreview;  // pictures of the sheet (make snapshots)
    void scheduleRebuild();
    void rebuild();
    QAbstractButton* button(const QString& title, bool primary, const char* name);
    void addRows(QVBoxLayout* column);

    std::unique_ptr<CalibrationAudio> audio_;
    std::unique_ptr<CalibrationModel> cal_;
    QWidget* content_ = nullptr;
    QAbstractButton* first_ = nullptr;
    QAbstractButton* start_ = nullptr;
    QAbstractButton* apply_ = nullptr;
    bool porcelain_ = false;
    bool loaded_ = false;
    bool rebuildQueued_ = false;
};

}  // namespace quill
