/*
 * Shows a content widget in a frameless popup to the right of its anchor, with an arrow pointing
 * back at it. place sizes the window from the content and sets its position, and paintFrame draws
 * body and arrow as one outline. Escape, close and a click outside all end in hideEvent, which
 * reports the closing once and schedules deletion, so a popover that has been hidden cannot be
 * shown again. The helpers at the end build scrolling lists for such content and dispose of views.
 */
#include "app/strips/strip_popover.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quill {

StripPopover::StripPopover(QWidget* anchor, QWidget* content)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), anchor_(anchor), content_(content) {
    // The window is a rectangle but the frame is not: without this the corners and the space
    // around the arrow would be opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    content_->setParent(this);
    content_->move(arrowLength, 0);
    content_->show();
    repaintOnThemeChange(this);
    place();
}

void StripPopover::place() {
    content_->adjustSize();
    resize(content_->width() + arrowLength, content_->height());
    if (!anchor_) return;
    const QPoint trailing = anchor_->mapToGlobal(QPoint(anchor_->width(), anchor_->height() / 2));
    // Centres the popover on the middle of the anchor's right edge, where the arrow's tip is
    // drawn: with that point at y 200 and a height of 120, the top lies at 140.
    move(trailing.x(), trailing.y() - height() / 2);
}

void StripPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintFrame(p, QRectF(rect()));
}

void StripPopover::paintFrame(QPainter& p, const QRectF& rect) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = rect.adjusted(arrowLength, 0, 0, 0);
    QPainterPath shape = Shapes::continuousRect(body.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius);
    QPainterPath arrow;
    const double cy = rect.center().y();
    // The arrow's base reaches 1 into the body so that the two shapes overlap and unite; the
    // stroke then follows one outline with no line across the base.
    arrow.moveTo(rect.left() + arrowLength + 1, cy - arrowLength);
    arrow.lineTo(rect.left() + 0.5, cy);
    arrow.lineTo(rect.left() + arrowLength + 1, cy + arrowLength);
    arrow.closeSubpath();
    shape = shape.united(arrow);
    if (ConsoleInterface::porcelain()) {
        p.fillPath(shape, Console::sky() ? QColor(250, 247, 240) : QColor(28, 26, 24));
        p.strokePath(shape, QPen(Paint::qcolor(Porcelain::text(), 0.25), 1));
    } else {
        p.fillPath(shape, Paint::vertical(Gradient::even({Console::panelTop(), Console::panelBottom()}), body));
        p.strokePath(shape, QPen(Paint::qcolor(Console::hairline()), 1));
    }
    p.restore();
}

void StripPopover::keyPressEvent(QKeyEvent* event) {
    // Without an enabled default button, Return falls through to the normal handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && default_ && default_->isEnabled()) {
        default_->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StripPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (done_) return;
    // Set before the callback, so a closing handler that hides the popover again cannot cause a
    // second report.
    done_ = true;
    if (closing) closing();
    emit closed();
    // Hidden by a click outside rather than closed: go away all the same.
    deleteLater();
}

PopoverList PopoverList::make(QWidget* owner, int spacing, int trailingInset) {
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Made without a parent because setWidget hands it to the scroll area, which belongs to the
    // owner; the returned pointers own nothing.
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, trailingInset, 0);
    column->setSpacing(spacing);
    scroll->setWidget(list);
    // After setWidget, which fills the list's background.
    list->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return {scroll, list, column};
}

QLabel* PopoverList::noMatchLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // it repeats what was typed
    label->setFont(KitFonts::system(11));
    label->setContentsMargins(0, 4, 0, 4);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Paint::qcolor(Console::muted()));
    label->setPalette(pal);
    return label;
}

void retire(QWidget* view) {
    if (!view) return;
    // Hidden at once but deleted from the event loop, so a view can be retired from a handler of
    // its own signal.
    view->hide();
    view->deleteLater();
}

}  // namespace quill
