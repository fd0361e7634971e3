#pragma once
// A background that moves its window when dragged: the console has no title bar, so its header bar
// lies on one of these.

#include <QWidget>

namespace quill {

class WindowDragArea : public QWidget {
    Q_OBJECT
public:
    explicit WindowDragArea(QWidget* parent = nullptr);
    // The drags asked of the window system (for tests and for platforms without system moves).
    int drags() const { return drags_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int drags_ = 0;
};

}  // namespace quill
