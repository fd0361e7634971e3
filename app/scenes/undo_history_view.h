#pragma once
// The undo history list, the content of the "Undo History" panel: a counts line, then "Start of
// session", every step that can be undone (oldest first) and every step that can be redone (the next
// first). A click moves the console to just after that step through the model, one step at a time.
// Drawn in the machined console look or the porcelain look, switched at once when the interface
// preference changes. The list is a model and a view that lays out and paints only the rows in sight;
// the view keeps no state of its own beyond whether the list still has to be scrolled to the newest
// done step.

#include <QModelIndex>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QVBoxLayout;

namespace quill {

class AudioModel;

class UndoHistoryView : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString title;
        bool done = true;
        bool current = false;
        std::optional<uint64_t> target;  // none: the start of the session
        QString help;
        QString accessibleName;
    };

    static constexpr int minimumWidth = 280;
    static constexpr int minimumHeight = 240;

    explicit UndoHistoryView(AudioModel& model, QWidget* parent = nullptr);

    bool porcelain() const;
    // The rows as they are listed; empty while the history is.
    const std::vector<Row>& rows() const { return rows_; }
    QString countsText() const;
    static QString emptyText();
    // The list and the rectangle of a row in its content (scrolled out of view or not), and its item;
    // none while the empty text shows.
    QListView* list() const { return list_; }
    QRect rowRect(size_t index) const;
    QModelIndex indexOf(size_t index) const;
    // Builds the rows from the model's history again (the model's changes call it).
    void rebuild();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    class Rows;
    class RowPainter;
    void build();
    void scrollToCurrentIfDue();

    AudioModel& model_;
    std::vector<Row> rows_;
    QVBoxLayout* root_ = nullptr;
    QWidget* body_ = nullptr;
    QListView* list_ = nullptr;
    Rows* content_ = nullptr;
    QLabel* counts_ = nullptr;
    bool builtPorcelain_ = false;
    bool showedList_ = false;
    bool scrollDue_ = true;
};

}  // namespace quill
