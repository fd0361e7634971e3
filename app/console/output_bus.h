#pragma once
// The output bus: the row of output modules near the top of the console, one per output the model
// publishes. A module shows the device's symbol and name, a lamp while sound is routed to it, the icons
// of the applications set to it (six at most, then "+n") and a caption of its stream format and
// latency. Each module is a drop target naming its output: .desktop files dropped on it are set up to
// play there (the model reads them; nothing dropped is ever run). Plain points, not scaled.

#include "app/model/app_entry.h"
#include "core/hardware/device_format.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

class QHBoxLayout;
class QMimeData;
class QScrollArea;

namespace quill {

class AudioModel;
class GlyphView;
class TextView;
class LED;

// The caption's two lines (format, latency), or "Format not reported"; 25 points high.
class OutputFormatCaption : public QWidget {
    Q_OBJECT
public:
    static constexpr int captionHeight = 25;
    explicit OutputFormatCaption(QWidget* parent = nullptr);
    void setFormat(const std::optional<DeviceFormat>& format);
    // The texts as drawn, top first, and whether the first line carries the call-mode warning.
    QStringList lines() const;
    bool warns() const { return format_ && format_->isCallMode(); }
    // The first line's colour: the call-mode line in text colour, the format line muted.
    QColor firstLineColour() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<DeviceFormat> format_;
};

// One application's icon in a module: 22 points, dimmed while not routed here now.
class BusAppIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 22;
    BusAppIcon(const AppEntry& entry, bool dimmed, QWidget* parent);
    double opacity() const { return dimmed_ ? 0.4 : 1.0; }
    const AppEntry& entry() const { return entry_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppEntry entry_;
    bool dimmed_;
    QImage image_;
};

class OutputModule : public QWidget {
    Q_OBJECT
public:
    static constexpr int moduleWidth = 200;
    static constexpr int iconsShown = 6;
    using Drop = std::function<bool(const QMimeData&)>;

    OutputModule(Drop drop, QWidget* parent = nullptr);
    void set(const OutputChoice& output, std::vector<AppEntry> apps, std::optional<DeviceFormat> format,
             bool isDefault, bool paused);

    const OutputChoice& output() const { return output_; }
    // Sound is routed here now: not paused and an application both routed and playing.
    bool live() const { return live_; }
    bool targeted() const { return targeted_; }
    std::vector<BusAppIcon*> icons() const { return icons_; }
    // "+n" after six icons; empty otherwise.
    QString overflowText() const;
    // "macOS default output" or "No apps sent here" when no application is set here; empty otherwise.
    QString emptyText() const;
    GlyphView* symbol() const { return symbol_; }
    LED* lamp() const { return lamp_; }
    OutputFormatCaption* caption() const { return caption_; }
    QString accessibleValue() const { return accessibleDescription(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setTargeted(bool targeted);
    Drop drop_;
    OutputChoice output_;
    bool live_ = false;
    bool targeted_ = false;
    GlyphView* symbol_;
    TextView* name_;
    LED* lamp_;
    QWidget* appRow_;
    QHBoxLayout* appLayout_;
    std::vector<BusAppIcon*> icons_;
    TextView* emptyText_ = nullptr;
    TextView* overflow_ = nullptr;
    OutputFormatCaption* caption_;
};

class OutputBus : public QWidget {
    Q_OBJECT
public:
    OutputBus(AudioModel& model, QWidget* parent = nullptr);
    // The modules in the order of the model's outputs.
    std::vector<OutputModule*> modules() const;
    OutputModule* module(const std::string& uid) const;

private:
    void rebuild();
    AudioModel& model_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    std::vector<std::pair<std::string, OutputModule*>> modules_;
};

}  // namespace quill
