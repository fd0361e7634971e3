#pragma once
// The events drawer at the console's right: the in-memory events log, newest first, filtered by the
// ticked kinds and a plain-text filter, copied as text (oldest first), closed with its key or Esc. One
// machined look in night and sky; fixed points. Its view state (kinds, filter, "Copied") lives as long
// as the drawer. The list is a model and a view that lays out and paints only the rows in sight.

#include "app/kit/chrome.h"
#include "app/scenes/painted_list_view.h"
#include "core/manager/health_notes.h"
#include "core/state/event_log.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>

#include <map>
#include <set>
#include <vector>

class QLabel;

namespace quill {

class AudioModel;
class EventStore;
class SearchField;

// The listed events, newest first, as a list model: one row per event, except that a route's repeated
// health lines (unsteady, steady again) fold into one row that counts them; the message as display text
// and tooltip, the row's spoken label ("time, kind title: message") for accessibility.
class EventListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setEvents(std::vector<LoggedEvent> events);
    // Every listed event, folded or not: what the count counts and Copy copies.
    const std::vector<LoggedEvent>& events() const { return events_; }
    // The event a row shows (a folded row's message counts the lines it stands for).
    const LoggedEvent& event(int row) const { return rows_[size_t(row)].event; }
    // The lines a folded row stands for, newest first; empty for a row of one event.
    const std::vector<LoggedEvent>& folded(int row) const { return rows_[size_t(row)].folded; }
    static QString accessibleText(const LoggedEvent& event);

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<LoggedEvent> events_;
    std::vector<HealthNotes::Listed> rows_;
};

// Paints one event: its time, a lamp in its kind's colour and the message (at most three lines, cut
// with an ellipsis). The message under the pointer is a selectable label (the row's editor), so its
// text can be selected as before.
class EventRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit EventRow(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    // The message as shown at a row width: cut to three lines with an ellipsis at the end when longer.
    QString shownMessage(const LoggedEvent& event, int rowWidth) const;
    QRect messageRect(const QRect& row) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Cut {
        QString message;
        QStringList lines;
        int height = 0;
    };
    // A cut is kept by the row's id for the width it was made at, while the row's message stays (a folded
    // row keeps its newest line's id as its count grows).
    const Cut& cut(const LoggedEvent& event, int rowWidth) const;
    mutable QHash<quint64, Cut> cuts_;
    mutable int cutWidth_ = -1;
};

// The list: pointer over a row opens that row's selectable message, Esc goes to the drawer.
class EventListView : public PaintedListView {
    Q_OBJECT
public:
    explicit EventListView(QWidget* parent = nullptr);
    // The row whose message is open for selection, if any.
    QModelIndex openRow() const { return open_; }
    void openMessage(const QModelIndex& index);

protected:
    void leaveEvent(QEvent* event) override;

private:
    QPersistentModelIndex open_;
};

// A compact console key that can carry a lamp or a symbol before its title.
class DrawerKey : public ConsoleKey {
    Q_OBJECT
public:
    DrawerKey(const QString& title, ConsoleButtonStyle style, QWidget* parent = nullptr);
    void setLamp(std::optional<Color> colour) { lamp_ = colour; updateGeometry(); update(); }
    void setSymbol(const QString& symbol) { symbol_ = symbol; updateGeometry(); update(); }
    void setFontSize(double size, QFont::Weight weight) { fontSize_ = size; weight_ = weight; updateGeometry(); update(); }
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font() const;
    std::optional<Color> lamp_;
    QString symbol_;
    double fontSize_ = 10.5;
    QFont::Weight weight_ = QFont::DemiBold;
};

class EventsDrawer : public BevelPanel {
    Q_OBJECT
public:
    static constexpr int width = 380;
    static constexpr double copiedSeconds = 1.5;
    static Color colour(EventKind kind);

    EventsDrawer(AudioModel& model, EventStore& events, QWidget* parent = nullptr);
    // Always exactly `width` wide.
    QSize sizeHint() const override { return QSize(width, BevelPanel::sizeHint().height()); }

    const std::set<EventKind>& kinds() const { return kinds_; }
    QString search() const;
    bool copied() const { return copied_; }
    // The listed events, newest first, and the count text ("41", "3 of 41").
    const std::vector<LoggedEvent>& shown() const;
    QString countText() const;

    SearchField* searchField() const { return search_; }
    DrawerKey* copyKey() const { return copy_; }
    DrawerKey* closeKey() const { return close_; }
    DrawerKey* kindKey(EventKind kind) const { return kindKeys_.at(kind); }
    EventListView* list() const { return list_; }
    EventListModel* listModel() const { return listModel_; }
    EventRow* rowDelegate() const { return rowDelegate_; }
    QLabel* emptyLabel() const { return empty_; }
    // The message of a listed row as it is drawn now.
    QString shownMessage(int row) const;

    // Lists the events again from the store with the current kinds and filter.
    void refilter();
    void toggleKind(EventKind kind);
    void copyShown();
    void closeDrawer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateCopyKey();

    AudioModel& model_;
    EventStore& events_;
    std::set<EventKind> kinds_;
    bool copied_ = false;

    QLabel* count_ = nullptr;
    DrawerKey* copy_ = nullptr;
    DrawerKey* close_ = nullptr;
    std::map<EventKind, DrawerKey*> kindKeys_;
    SearchField* search_ = nullptr;
    QWidget* well_ = nullptr;
    EventListView* list_ = nullptr;
    EventListModel* listModel_ = nullptr;
    EventRow* rowDelegate_ = nullptr;
    QLabel* empty_ = nullptr;
    std::shared_ptr<EventsDrawer*> self_;
};

}  // namespace quill
