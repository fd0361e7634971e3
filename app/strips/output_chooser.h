#pragma once
// Choosing a speaker for one output slot of an application: the chooser (a column of rows, a search
// field from eight offered outputs on, and a remove key for outputs that may go), its rows (also used
// by the more-outputs popover) and the small "Choose"/"Add" chip at the end of the "Outputs" heading.
// Every choice is one model call, after which the chooser asks its opener to close it. Fixed points,
// except the add chip, which scales with the console.

#include "app/model/app_entry.h"
#include "app/strips/strip_key.h"
#include "app/strips/strip_popover.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quill {

class AudioModel;
class SearchField;
class StripPopover;

// One selectable speaker: symbol, name and, when selected, a check mark; a light fill under the pointer.
class ChooserRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int rowHeight = 26;
    static constexpr int padding = 8;
    static constexpr int symbolWidth = 18;

    ChooserRow(QString symbol, QString name, bool selected, bool enabled, std::function<void()> action,
               QWidget* parent = nullptr);
    const QString& symbol() const { return symbol_; }
    const QString& name() const { return name_; }
    bool selected() const { return selected_; }
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString symbol_;
    QString name_;
    bool selected_;
    bool hovering_ = false;
};

class OutputChooser : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchFrom = 8;
    static constexpr int chooserWidth = 250;
    static constexpr int margin = 12;
    static constexpr int listHeight = 320;

    OutputChooser(AudioModel& model, const AppEntry& entry, int slot, std::optional<RouteOutput> current,
                  std::function<void()> done, QWidget* parent = nullptr);

    // "Also plays on" or "Plays on".
    static QString headingText(const AppEntry& entry, int slot);
    QString heading() const { return headingText(entry_, slot_); }
    SearchField* searchField() const { return search_; }
    QString query() const { return query_; }
    void setQuery(const QString& query);
    std::vector<ChooserRow*> rows() const;
    // The no-match sentence shown now; empty when none.
    QString noMatchText() const;
    QAbstractButton* removeButton() const { return remove_; }

private:
    void rebuild();
    void choose(const OutputChoice& choice, bool selected);
    void chooseSystemDefault(bool selected);
    void finish();

    AudioModel& model_;
    AppEntry entry_;
    int slot_;
    std::optional<RouteOutput> current_;
    std::function<void()> done_;
    QString query_;
    SearchField* search_ = nullptr;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QScrollArea* scroll_;
    QLabel* noMatch_;
    QAbstractButton* remove_ = nullptr;
};

// The "Choose"/"Add" key of the "Outputs" heading; opens the chooser for the next slot.
class AddOutputChip : public StripKey {
    Q_OBJECT
public:
    AddOutputChip(AudioModel& model, const AppEntry& entry, int slot, QWidget* parent = nullptr);

    void setEntry(const AppEntry& entry, int slot);
    bool onlyDefault() const;
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    // "Choose" or "Add"; empty in narrow strips, where only the plus shows.
    QString caption() const;
    QString help() const;
    bool choosing() const { return popover_ != nullptr; }
    OutputChooser* chooser() const;
    QString accessibleLabel() const override { return help(); }

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;

private:
    void open();
    AudioModel& model_;
    AppEntry entry_;
    int slot_;
    bool compact_;
    QPointer<StripPopover> popover_;
};

// The text of a row under the query: spaces and tabs trimmed; case ignored.
namespace OutputFilter {
QString trimmed(const QString& query);
bool matches(const std::string& name, const QString& trimmedQuery);
}  // namespace OutputFilter

}  // namespace quill
