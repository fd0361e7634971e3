#pragma once
// The popover that chips and editors open: a Qt::Popup window beside the opener's trailing edge, with
// its arrow pointing back at the opener. Return presses the content's default button (when the key
// was not taken by a field), Esc closes. A click outside closes it as Qt closes every popup; however
// it closes, `closing` runs once first, then `closed`, and the popover deletes itself.

#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;
class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace quill {

class StripPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int arrowLength = 8;
    static constexpr int cornerRadius = 10;

    // Shows `content` (taken over) beside `anchor`.
    StripPopover(QWidget* anchor, QWidget* content);

    QWidget* content() const { return content_; }
    void setDefaultButton(QAbstractButton* button) { default_ = button; }
    QAbstractButton* defaultButton() const { return default_; }
    // Runs before the popover goes away (the delay editor applies then).
    std::function<void()> closing;

    // Sizes to the content and places the popover beside the anchor.
    void place();
    // The popover's body with its arrow on the leading edge, over `rect`.
    static void paintFrame(QPainter& painter, const QRectF& rect);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> anchor_;
    QWidget* content_;
    QPointer<QAbstractButton> default_;
    bool done_ = false;
};

// The scrolling column of rows the chooser and the more-outputs popover hold: the popover's body shows
// through it.
struct PopoverList {
    QScrollArea* scroll;
    QWidget* list;
    QVBoxLayout* column;
    static PopoverList make(QWidget* owner, int spacing, int trailingInset);
    // The muted 11-point sentence shown when a search matches nothing.
    static QLabel* noMatchLabel(QWidget* parent);
};

// Takes a view out of sight now and deletes it once the event that led here has been handled.
void retire(QWidget* view);

}  // namespace quill
