#pragma once
// The events drawer at the console's right: the in-memory events log, newest first, filtered by the
// ticked kinds and a plain-text filter, copied as text (oldest first), closed with its key or Esc. One
// machined look in night and sky; fixed points. Its view state (kinds, filter, "Copied") lives as long
// as the drawer. Rows are built as they scroll into view.

#include "app/kit/chrome.h"
#include "core/state/event_log.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <set>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quill {

class AudioModel;
class EventStore;
class SearchField;

// One event: its time, a lamp in its kind's colour and the message (at most three lines, selectable,
// the whole message as tooltip).
class EventRow : public QWidget {
    Q_OBJECT
public:
    explicit EventRow(const LoggedEvent& event, QWidget* parent = nullptr);
    const LoggedEvent& event() const { return event_; }
    // The message as shown: cut to three lines with an ellipsis at the end when longer.
    QString shownMessage() const;

private:
    LoggedEvent event_;
    QLabel* message_;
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
    static constexpr int rowsPerBatch = 40;
    static Color colour(EventKind kind);

    EventsDrawer(AudioModel& model, EventStore& events, QWidget* parent = nullptr);
    // Always exactly `width` wide.
    QSize sizeHint() const override { return QSize(width, BevelPanel::sizeHint().height()); }

    const std::set<EventKind>& kinds() const { return kinds_; }
    QString search() const;
    bool copied() const { return copied_; }
    // The listed events, newest first, and the count text ("41", "3 of 41").
    const std::vector<LoggedEvent>& shown() const { return shown_; }
    QString countText() const;

    SearchField* searchField() const { return search_; }
    DrawerKey* copyKey() const { return copy_; }
    DrawerKey* closeKey() const { return close_; }
    DrawerKey* kindKey(EventKind kind) const { return kindKeys_.at(kind); }
    QScrollArea* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    // The rows built so far, newest first.
    std::vector<EventRow*> rows() const;

    // Lists the events again from the store with the current kinds and filter.
    void refilter();
    void toggleKind(EventKind kind);
    void copyShown();
    void closeDrawer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void appendRows();
    void updateCopyKey();

    AudioModel& model_;
    EventStore& events_;
    std::set<EventKind> kinds_;
    bool copied_ = false;
    std::vector<LoggedEvent> shown_;
    size_t built_ = 0;

    QLabel* count_ = nullptr;
    DrawerKey* copy_ = nullptr;
    DrawerKey* close_ = nullptr;
    std::map<EventKind, DrawerKey*> kindKeys_;
    SearchField* search_ = nullptr;
    QWidget* well_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    std::shared_ptr<EventsDrawer*> self_;
};

}  // namespace quill
