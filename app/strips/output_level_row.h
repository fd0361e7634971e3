#pragma once
// One speaker's own level for an application that plays on several: a short slider and its dB
// readout, drawn under the speaker's chip in the output list and in its row of the more-outputs
// popover. The row mirrors the output's saved level without echoes: a level that came from the model
// never goes back to it, and differences of 0.001 or less are ignored both ways.
//
// The output list builds one row per shown output (`StripLayout::levelHeight()` high) and hands it the
// republished output with setOutput().

#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"

#include <QWidget>

class QSlider;

namespace quill {

class AudioModel;

class OutputLevelRow : public QWidget {
    Q_OBJECT
public:
    static constexpr double tolerance = 0.001;
    static constexpr int sliderSteps = 10000;
    // A wheel notch or an arrow key moves the level this many dB (Alt: the finest); up from silence it
    // lands on -20 dB, and never above unity.
    static constexpr float normalStep = 1.0f;
    static constexpr float finestStep = 0.1f;

    OutputLevelRow(AudioModel& model, const AppEntry& entry, const RouteOutput& output, QWidget* parent = nullptr);

    // "-∞ dB" at or below 0.0001, "0.0 dB" within 0.05 dB of unity, else "%.1f dB".
    static QString text(double gain);
    // "System Default" for the system-default output, else the output's name.
    static QString speakerName(const RouteOutput& output);

    const RouteOutput& output() const { return output_; }
    // The model republished the output.
    void setOutput(const RouteOutput& output);
    void setEntry(const AppEntry& entry) { entry_ = entry; }
    double level() const { return level_; }
    // As the slider sets it (the user moved it).
    void setLevel(double level);
    void nudge(int steps, float step);
    QSlider* slider() const { return slider_; }
    QString readout() const { return text(level_); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutParts();
    void showLevel();
    AudioModel& model_;
    AppEntry entry_;
    RouteOutput output_;
    double level_ = 1.0;
    double pushed_ = 1.0;
    ConsoleMetrics metrics_;
    QSlider* slider_;
};

// The panel the strips area shows while no application is on the console; fixed points, 380 x 300.
class EmptyConsole : public QWidget {
    Q_OBJECT
public:
    explicit EmptyConsole(QWidget* parent = nullptr);
    static inline const QString title = QStringLiteral("No apps yet");
    static inline const QString message = QStringLiteral("Open an app, or choose Set Up App to pick one that isn't open yet.");
    QSize sizeHint() const override { return QSize(380, 300); }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace quill
