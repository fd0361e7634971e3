#pragma once
// A strip's colour and link group, as the strip shows and changes them: the colour key with its
// palette popover, the thin colour cap over a coloured strip, the link picker (a menu of the eight
// groups, in the strip menu and behind the link key) and the link key of a linked strip. All of them
// read the model's strip styles when they draw; a choice is one model call and no undo step.

#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_key.h"
#include "core/state/strip_style.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace quill {

class AudioModel;
class StripPopover;

namespace StripColourPaint {
// A "#RRGGBB" text as an opaque colour; the console's muted grey when it does not parse.
QColor resolve(std::string_view hex);
// The colour's sky value while the sky look is on, else its night value.
QColor resolve(StripColour colour);
// A filled circle in the colour, or with none a dashed muted ring inside the circle's bounds.
void paintDot(QPainter& painter, const QRectF& circle, std::optional<StripColour> colour);
}  // namespace StripColourPaint

// The list of colours in the colour key's popover. Sizes in plain points.
class ColourPalette : public QWidget {
    Q_OBJECT
public:
    static constexpr int paletteWidth = 180;
    static constexpr int rowHeight = 24;

    ColourPalette(std::optional<StripColour> selected, std::function<void(std::optional<StripColour>)> pick,
                  QWidget* parent = nullptr);
    std::optional<StripColour> selected() const { return selected_; }
    // Row 0 is "None", then one row per colour in declaration order.
    QAbstractButton* row(int index) const;
    int rowCount() const { return int(rows_.size()); }
    int selectedRow() const;

private:
    std::optional<StripColour> selected_;
    std::vector<QAbstractButton*> rows_;
};

// The circular key that shows the strip's colour and opens the palette.
class ColourKey : public EntryKey {
    Q_OBJECT
public:
    ColourKey(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);
    bool choosing() const;
    ColourPalette* palette() const;
    std::optional<StripColour> colour() const;

    QString accessibleLabel() const override { return QStringLiteral("Strip colour"); }
    QString accessibleValue() const override;
    QSize sizeHint() const override;

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void refresh() override;

private:
    void open();
    QPointer<StripPopover> popover_;
};

// The bar in the strip's colour across the top of a coloured strip; clicks pass through it.
class StripColourCap : public QWidget {
    Q_OBJECT
public:
    StripColourCap(StripColour colour, QWidget* parent = nullptr);
    StripColour colour() const { return colour_; }
    void setColour(StripColour colour);
    // Where the cap stands on a strip of that width.
    static QRectF frame(double stripWidth, const ConsoleMetrics& m);
    QColor shown() const { return StripColourPaint::resolve(colour_); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    StripColour colour_;
};

// "Link": "Not Linked" and the eight groups with their members, the entry's group checked. Rebuilt each
// time it opens.
class LinkPicker : public QMenu {
    Q_OBJECT
public:
    static constexpr int groups = 8;
    LinkPicker(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);
    void setEntry(const AppEntry& entry);
    // The option text of group n: its members other than `except`, at most three named.
    static QString title(int group, const AudioModel& model, const AppEntry& except);
    using QMenu::title;
    void rebuild();

private:
    AudioModel& model_;
    StripEntry* entry_;
};

// The small key of a linked strip: the link symbol and the group number; its menu is the link picker.
class LinkKey : public EntryKey {
    Q_OBJECT
public:
    LinkKey(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);
    int group() const;
    LinkPicker* picker() const { return picker_; }
    QString help() const;
    QString accessibleLabel() const override;
    QString accessibleHint() const override { return help(); }
    QSize sizeHint() const override;

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void paintEvent(QPaintEvent*) override;
    void refresh() override;

private:
    LinkPicker* picker_;
};

}  // namespace quill
