#pragma once
// The equaliser sheet: a window-modal dialog of pt(940) x pt(660) over the console window, a thin view
// of an EqualizerEditor. The console presents it for as long as the model's `equalizerFor` holds an
// entry (EqualizerSheet::present); closing it clears `equalizerFor`. Nothing is stored on closing: every
// edit reached the model when it was made.

#include "app/equalizer/equalizer_editor.h"
#include "app/equalizer/equalizer_views.h"
#include "app/equalizer/preset_row.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QMenu;
class QGraphicsOpacityEffect;

namespace quill {

class BevelPanel;

// The output picker: the chosen output's name on an inset well; a click lists the application's outputs.
class OutputPicker : public QAbstractButton {
    Q_OBJECT
public:
    explicit OutputPicker(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The menu a click opens (kept until the next one).
    QMenu* menu() const { return menu_; }
    void setMenu(QMenu* menu);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QMenu> menu_;
};

// The bypass key: the power symbol, drawn, before its text (the text is given with room for it).
class PowerKey : public ConsoleKey {
    Q_OBJECT
public:
    using ConsoleKey::ConsoleKey;

protected:
    void paintEvent(QPaintEvent*) override;
};

class EqualizerSheet : public QDialog {
    Q_OBJECT
public:
    // Opens the sheet for the model's `equalizerFor` on `window` (none when no entry is held). The sheet
    // deletes itself when closed and then clears `equalizerFor`; clearing it elsewhere closes the sheet.
    static EqualizerSheet* present(AudioModel& model, QWidget* window, const ConsoleMetrics& metrics = ConsoleMetrics::base,
                                   UserPresetStore* store = nullptr, desktop::PreferenceStore* preferences = nullptr);

    EqualizerSheet(AudioModel& model, const AppEntry& entry, const ConsoleMetrics& metrics, UserPresetStore& store,
                   desktop::PreferenceStore& preferences, QWidget* parent = nullptr);

    EqualizerEditor& editor() const { return *editor_; }
    const ConsoleMetrics& metrics() const { return metrics_; }

    // The pieces, for tests and snapshots.
    EQFader* bandFader(int band) const { return bands_->faders()[size_t(band)]; }
    EQFader* bassFader() const { return bass_; }
    EQFader* preampFader() const { return preamp_; }
    BandRow* bandRow() const { return bands_; }
    ResponseCurveView* curve() const { return curve_; }
    PresetRow* presetRow() const { return presets_; }
    OutputPicker* picker() const { return picker_; }
    ConsoleKey* copyKey() const { return copy_; }
    ConsoleKey* bypassKey() const { return bypass_; }
    ConsoleKey* flatKey() const { return flat_; }
    ConsoleKey* doneKey() const { return done_; }
    ConsoleKey* tryKey() const { return try_; }
    ConsoleKey* dismissKey() const { return dismiss_; }
    ConsoleKey* aKey() const { return a_; }
    ConsoleKey* bKey() const { return b_; }
    ConsoleKey* aToBKey() const { return aToB_; }
    QLabel* abNote() const { return abNote_; }
    QLabel* truthLabel() const { return truth_; }
    QLabel* metersLabel() const { return meters_; }
    QLabel* skippedLabel() const { return skipped_; }
    QLabel* noticeLabel() const { return notice_; }
    QCheckBox* spectrumBox() const { return spectrum_; }
    double panelOpacity() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void build();
    void sync();
    void syncMeters();
    void applyLook();
    void openPicker();
    AudioModel& model_;
    ConsoleMetrics metrics_;
    EqualizerEditor* editor_;
    QLabel *name_ = nullptr, *subtitle_ = nullptr, *abNote_ = nullptr, *truth_ = nullptr, *meters_ = nullptr,
           *skipped_ = nullptr, *notice_ = nullptr, *noticeMark_ = nullptr, *help_ = nullptr;
    QWidget *icon_ = nullptr, *suggestionBox_ = nullptr, *abBox_ = nullptr, *noticeRow_ = nullptr;
    OutputPicker* picker_ = nullptr;
    ConsoleKey *copy_ = nullptr, *bypass_ = nullptr, *flat_ = nullptr, *done_ = nullptr, *try_ = nullptr,
               *dismiss_ = nullptr, *a_ = nullptr, *b_ = nullptr, *aToB_ = nullptr;
    PresetRow* presets_ = nullptr;
    ResponseCurveView* curve_ = nullptr;
    BandRow* bands_ = nullptr;
    EQFader *bass_ = nullptr, *preamp_ = nullptr;
    BevelPanel* panel_ = nullptr;
    QGraphicsOpacityEffect* dim_ = nullptr;
    QCheckBox* spectrum_ = nullptr;
};

}  // namespace quill
