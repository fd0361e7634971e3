#pragma once
// The block under a strip's scribble strip that shows where an application plays: the "Outputs"
// heading with the add chip, one chip per shown speaker (with its own level row when the application
// plays on several), and a "+N more" chip when the strip has no room for all of them. The more chip
// opens a popover listing every speaker of the application, with levels and remove keys, a search
// field and the other connected speakers to add. The counts and sizes are StripLayout's, so the list
// fills the strip's output block exactly. Views are kept per output UID across republications, so an
// open popover or a dragged level survives the model's refresh.

#include "app/model/app_entry.h"
#include "app/strips/strip_key.h"
#include "app/strips/strip_popover.h"
#include "app/strips/strip_layout.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class QAbstractButton;

namespace quill {

class AudioModel;
class AddOutputChip;
class ChooserRow;
class ConsoleKey;
class ConsoleSectionLabel;
class OutputChip;
class OutputLevelRow;
class SearchField;
class StripPopover;

// One speaker of the application in the popover: symbol, name, its level row and a remove key.
class OutputListRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;
    OutputListRow(AudioModel& model, const AppEntry& entry, const RouteOutput& output, bool canRemove,
                  QWidget* parent = nullptr);
    void set(const AppEntry& entry, const RouteOutput& output, bool canRemove);
    const RouteOutput& output() const { return output_; }
    QString symbol() const;
    QString name() const;
    OutputLevelRow* levelRow() const { return level_; }
    QAbstractButton* removeButton() const { return remove_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    AudioModel& model_;
    AppEntry entry_;
    RouteOutput output_;
    OutputLevelRow* level_;
    QAbstractButton* remove_;
};

class OutputListPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 380;
    static constexpr int listHeight = 360;

    OutputListPopover(AudioModel& model, const AppEntry& entry, std::function<void()> done, QWidget* parent = nullptr);
    void setEntry(const AppEntry& entry);

    QString heading() const;
    SearchField* searchField() const { return search_; }
    void setQuery(const QString& query);
    std::vector<OutputListRow*> rows() const;
    std::vector<ChooserRow*> addRows() const;
    // "Add" or "Add (at the limit of 100)"; empty when nothing is offered.
    QString addHeading() const;
    QString noMatchText() const;
    QAbstractButton* doneButton() const;

private:
    void rebuild();
    AudioModel& model_;
    AppEntry entry_;
    std::function<void()> done_;
    QString query_;
    ConsoleSectionLabel* title_;
    QHBoxLayout* header_;
    ConsoleKey* doneKey_;
    SearchField* search_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* noMatch_;
    ConsoleSectionLabel* addLabel_;
    QString addText_;
    std::map<std::string, OutputListRow*> rows_;
    std::vector<ChooserRow*> addRows_;
};

// "+N more": opens the popover of every output.
class MoreOutputsChip : public StripKey {
    Q_OBJECT
public:
    MoreOutputsChip(AudioModel& model, const AppEntry& entry, int hidden, QWidget* parent = nullptr);
    void set(const AppEntry& entry, int hidden);
    int hidden() const { return hidden_; }
    QString caption() const { return QStringLiteral("+%1 more").arg(hidden_); }
    QString help() const;
    bool showing() const { return popover_ != nullptr; }
    OutputListPopover* popover() const;
    StripPopover* popoverWindow() const { return popover_; }
    void open();
    QString accessibleLabel() const override { return help(); }

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;

private:
    AudioModel& model_;
    AppEntry entry_;
    int hidden_;
    QPointer<StripPopover> popover_;
};

class OutputList : public QWidget {
    Q_OBJECT
public:
    OutputList(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);

    void setEntry(const AppEntry& entry);
    const AppEntry& entry() const { return entry_; }
    StripLayout layout() const { return StripLayout(metrics_, compact_); }

    AddOutputChip* addChip() const { return add_; }
    std::vector<OutputChip*> chips() const;
    std::vector<OutputLevelRow*> levelRows() const;
    MoreOutputsChip* moreChip() const { return more_; }
    // The height the list lays itself out in (StripLayout's).
    double contentHeight() const;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    struct Shown {
        OutputChip* chip = nullptr;
        OutputLevelRow* level = nullptr;
        void retire();
    };
    void rebuild();
    void relayout();
    void restyle(const ConsoleMetrics& metrics, bool compact);

    AudioModel& model_;
    AppEntry entry_;
    ConsoleMetrics metrics_;
    bool compact_;
    ConsoleSectionLabel* heading_;
    AddOutputChip* add_ = nullptr;
    std::vector<std::pair<std::string, Shown>> shown_;  // in the order shown
    MoreOutputsChip* more_ = nullptr;
};

}  // namespace quill
