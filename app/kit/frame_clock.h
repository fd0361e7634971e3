#pragma once
// One clock for everything that moves in the console: the needles' swings and the meters' repaints.
// A view that moves asks for the next frame; every view asked for is served in the same turn, so their
// repaints share one paint cycle. While the clock runs, a meter reading's repaint waits for the next
// frame instead of costing a cycle of its own; when nothing moves the clock stops, and a repaint is
// asked for at once.
//
// A frame every 33 ms: a needle's 0.22 s swing is drawn in six or seven steps, and a new reading
// comes every 50 ms.

#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace quill {

class FrameClock : public QObject {
    Q_OBJECT
public:
    static constexpr int intervalMilliseconds = 33;

    // The main thread's clock.
    static FrameClock& shared();

    // Runs `step` in the next frame, once per owner (asking again before then keeps the first step).
    // Something that still moves asks again from its step.
    void next(QObject* owner, std::function<void()> step);
    // Repaints `region` of `widget` (all of it when empty) in the next frame while the clock runs,
    // else now.
    void update(QWidget* widget, const QRegion& region = QRegion());

    bool running() const { return timer_.isActive(); }
    // Frames served so far.
    long long frames() const { return frames_; }

private:
    FrameClock();
    void frame();
    struct Step {
        QPointer<QObject> owner;
        std::function<void()> run;
    };
    struct Repaint {
        QPointer<QWidget> widget;
        QRegion region;
    };
    QTimer timer_;
    std::vector<Step> steps_;
    std::vector<Repaint> repaints_;
    long long frames_ = 0;
};

}  // namespace quill
