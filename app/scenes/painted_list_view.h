#pragma once
// The scenes views' long lists: a list view whose delegate paints every row over the ground of the
// view around it (no frame, no selection, no editing), scrolled by the pixel, with a little room above
// the first row and below the last.

#include <QListView>

namespace quill {

class PaintedListView : public QListView {
    Q_OBJECT
public:
    explicit PaintedListView(int padding, QWidget* parent = nullptr);
};

}  // namespace quill
