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
class ConsoleTransition;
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

// One application's icon in a module: 22 points, dimmed while not routed here now. As it comes and goes
// it fades and scales about its centre (from 0.3) with its presence, and slides to its place in the row.
class BusAppIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 22;
    static constexpr double smallest = 0.3;
    BusAppIcon(const AppEntry& entry, bool dimmed, QWidget* parent);
    void setEntry(const AppEntry& entry, bool dimmed);
    double opacity() const { return dimmed_ ? 0.4 : 1.0; }
    const AppEntry& entry() const { return entry_; }
    // 0 gone, 1 fully shown; its scale is smallest + (1 - smallest) × presence.
    double presence() const { return presence_; }
    double scale() const { return smallest + (1 - smallest) * presence_; }
    // Where a change takes it: from where it stands now to a place and a presence.
    void aim(int x, double presence);
    void step(double k);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppEntry entry_;
    bool dimmed_;
    QImage image_;
    double presence_ = 1, fromPresence_ = 1, toPresence_ = 1;
    int fromX_ = 0, toX_ = 0;
};

class OutputModule : public QWidget {
    Q_OBJECT
public:
    static constexpr int moduleWidth = 200;
    static constexpr int iconsShown = 6;
    using Drop = std::function<bool(const QMimeData&)>;

    OutputModule(Drop drop, QWidget* parent = nullptr);
    // `animated`: icons that come and go fade and scale in and out, on the model's spring.
    void set(const OutputChoice& output, std::vector<AppEntry> apps, std::optional<DeviceFormat> format,
             bool isDefault, bool paused, bool animated = false);

    const OutputChoice& output() const { return output_; }
    // Sound is routed here now: not paused and an application both routed and playing.
    bool live() const { return live_; }
    bool targeted() const { return targeted_; }
    std::vector<BusAppIcon*> icons() const { return icons_; }
    // Icons on their way out, gone when the change ends.
    std::vector<BusAppIcon*> leavingIcons() const { return leaving_; }
    ConsoleTransition* iconTransition() const { return motion_; }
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
    std::vector<BusAppIcon*> leaving_;
    ConsoleTransition* motion_;
    TextView* emptyText_ = nullptr;
    bool emptyFades_ = false;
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
    void rebuild(bool animated);
    AudioModel& model_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    std::vector<std::pair<std::string, OutputModule*>> modules_;
};

}  // namespace quill
