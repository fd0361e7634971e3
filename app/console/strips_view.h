#pragma once
// The strips area: the channel strips in two groups side by side, "Playing now" and "Open", in a view
// that scrolls both ways; above them, once the console holds eight strips or a search is typed, the
// search row (search field, the count of inputs shown, the Narrow key). With nothing on the console it
// shows the empty-console panel; when a search matches nothing, the no-match panel.
//
// Scale comes from the nearest strips' context (the console root's); the narrow form from the model's
// Narrow Strips setting, which the root hands on to the strips' context. The content is as tall as
// the larger of the visible height (less 16 points where the style's scroll bars take room) and the
// group height, so a short window scrolls and a tall one keeps the strips at the top.
//
// LimitNoticeRow is the amber line the console root shows above the output bus while routes wait for
// the live-route budget.

#include "app/kit/state/console_metrics.h"
#include "app/console/balloon.h"
#include "app/model/app_entry.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <map>

class QScrollArea;

namespace quill {

class AudioModel;
class Balloon;
class ChannelStrip;
class SearchField;
class TextView;

class LimitNoticeRow : public QWidget {
    Q_OBJECT
public:
    explicit LimitNoticeRow(QString text, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    // Amber at night, the text colour in the sky look.
    static QColor colour();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TextView* text_;
};

class NoMatchingStrips : public QWidget {
    Q_OBJECT
public:
    explicit NoMatchingStrips(QWidget* parent = nullptr);
    void setQuery(const QString& query);
    // "No app matches “query”", the query trimmed of spaces and tabs.
    QString text() const { return text_; }
    QSize sizeHint() const override { return QSize(320, 200); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// The Narrow key: a split-rectangle symbol and "Narrow" on a compact console key, lit while narrow.
class NarrowKey : public QAbstractButton {
    Q_OBJECT
public:
    explicit NarrowKey(QWidget* parent = nullptr);
    void setNarrow(bool narrow);
    bool narrow() const { return narrow_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool narrow_ = false;
};

class StripSearchRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;
    explicit StripSearchRow(QWidget* parent = nullptr);
    SearchField* field() const { return field_; }
    NarrowKey* narrowKey() const { return narrow_; }
    // "8 inputs" or "3 of 10 inputs".
    QString countText() const;
    void setCounts(int shown, int total);
    static QString countText(int shown, int total);

private:
    SearchField* field_;
    TextView* count_;
    NarrowKey* narrow_;
};

// One titled group: the section label above a row of strips, kept by application id.
class StripGroup : public QWidget {
    Q_OBJECT
public:
    StripGroup(AudioModel& model, QString title, QWidget* parent);
    const QString& title() const { return title_; }
    void setEntries(const std::vector<AppEntry>& entries);
    // Lays the strips out for a group of this height; its width follows.
    void place(double height, const ConsoleMetrics& metrics, bool compact);
    std::vector<ChannelStrip*> strips() const;
    void setBalloon(Balloon* balloon) { balloon_ = balloon; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AudioModel& model_;
    QPointer<Balloon> balloon_;
    QString title_;
    ConsoleMetrics metrics_;
    std::vector<std::pair<std::string, ChannelStrip*>> strips_;
};

class StripsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchFrom = 8;
    static constexpr double legacyScrollerRoom = 16;

    StripsView(AudioModel& model, QWidget* parent = nullptr);

    // The entries whose name contains the query (trimmed of spaces and tabs; in any letter case), in order.
    static std::vector<AppEntry> matching(const std::vector<AppEntry>& entries, const QString& query);
    static QString trimmed(const QString& query);

    QString query() const { return query_; }
    void setQuery(const QString& query);

    // Whether the style's scroll bars always take room (not the transient, overlaid kind).
    bool legacyScrollBars() const;
    // The visible height less the scroll bars' room, never below 0; the group height; the content's.
    double availableHeight() const;
    double groupHeight() const;
    double contentHeight() const;

    StripSearchRow* searchRow() const { return search_; }
    StripGroup* playingGroup() const { return playing_; }
    StripGroup* openGroup() const { return open_; }
    // The placeholder shown now, if any: the empty console or the no-match panel.
    QWidget* placeholder() const;
    QWidget* emptyConsole() const { return empty_; }
    NoMatchingStrips* noMatch() const { return noMatch_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The layer in which strips travel to and from the tray; none: they come and go at once.
    void setBalloon(Balloon* balloon);

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void relayout();
    ConsoleMetrics metrics() const;
    AudioModel& model_;
    QPointer<Balloon> balloon_;
    QString query_;
    StripSearchRow* search_;
    QScrollArea* scroll_;
    QWidget* content_;
    QWidget* empty_;
    NoMatchingStrips* noMatch_;
    StripGroup* playing_;
    StripGroup* open_;
    std::vector<AppEntry> shownPlaying_, shownOpen_;
};

}  // namespace quill
