#pragma once
// Plain versions of the strip pieces whose full behaviour comes with the rest of the strips: the
// colour cap, the link, colour and menu keys and the needle VU dial. Each takes the inputs its full
// version takes and draws the piece simply; the keys open nothing yet. The full pieces replace these
// one for one (same names, same constructor arguments).

#include "app/kit/state/console_metrics.h"
#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_key.h"
#include "core/state/strip_style.h"

#include <QWidget>

namespace quill {

class AudioModel;

// The coloured cap over the top edge of a strip that has a strip colour (the sky or night value).
class StripColourCap : public QWidget {
    Q_OBJECT
public:
    StripColourCap(StripColour colour, QWidget* parent = nullptr);
    StripColour colour() const { return colour_; }
    void setColour(StripColour colour);
    static QColor shown(StripColour colour);
    static double height(const ConsoleMetrics& m) { return m.pt(5); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    StripColour colour_;
};

// A strip's link key, placed only for a strip in a link group; shows the group.
class LinkKey : public EntryKey {
    Q_OBJECT
public:
    LinkKey(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);
    int group() const;
    QString accessibleLabel() const override;

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void refresh() override;
};

// A strip's colour key: a swatch of the strip's colour (a ring when it has none).
class ColourKey : public EntryKey {
    Q_OBJECT
public:
    ColourKey(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);
    bool choosing() const { return choosing_; }
    QString accessibleLabel() const override;

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void refresh() override;

private:
    bool choosing_ = false;
};

// A strip's menu key.
class StripMenu : public EntryKey {
    Q_OBJECT
public:
    StripMenu(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);
    QString accessibleLabel() const override;

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void refresh() override;
};

// A needle VU dial for one channel: the needle reads 20 log10(level) + 3 on a scale from -20 to +3
// (0 dBFS reads +3; 0.0001 or less rests at the left end).
class VUMeter : public QWidget {
    Q_OBJECT
public:
    VUMeter(float level, ConsoleMetrics metrics, double cornerRadius, const QString& caption, QWidget* parent = nullptr);
    void setLevel(float level);
    float level() const { return level_; }
    void setMetrics(const ConsoleMetrics& metrics);
    QString caption() const { return caption_; }
    // The needle's reading in VU, held to the scale.
    static double reading(float level);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float level_;
    ConsoleMetrics metrics_;
    double cornerRadius_;
    QString caption_;
};

}  // namespace quill
