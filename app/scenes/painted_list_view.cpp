/*
 * Configures the list view so that the delegate draws the rows and the background comes from
 * whatever lies behind the view.
 */
#include "app/scenes/painted_list_view.h"

namespace quill {

PaintedListView::PaintedListView(int padding, QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setAutoFillBackground(false);
    // The viewport is a separate widget with its own fill flag, so the view's setting doesn't
    // cover it.
    viewport()->setAutoFillBackground(false);
    setViewportMargins(0, padding, 0, padding);
}

}  // namespace quill
