/*
 * Serves queued steps and repaints from one repeating timer. next() starts the timer, update()
 * queues only while it runs, and frame() empties both lists and stops the timer if nothing has
 * refilled them.
 */
#include "app/kit/frame_clock.h"

#include <QWidget>

#include <algorithm>

namespace quill {

FrameClock& FrameClock::shared() {
    static FrameClock* clock = new FrameClock;  // lives as long as the application's event loop
    return *clock;
}

FrameClock::FrameClock() {
    setObjectName("frameClock");
    timer_.setInterval(intervalMilliseconds);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameClock::frame);
}

void FrameClock::next(QObject* owner, std::function<void()> step) {
    if (std::none_of(steps_.begin(), steps_.end(), [owner](const Step& s) { return s.owner == owner; }))
        steps_.push_back(Step{owner, std::move(step)});
    if (!timer_.isActive()) timer_.start();
}

void FrameClock::update(QWidget* widget, const QRegion& region) {
    if (!widget) return;
    if (!timer_.isActive()) {
        if (region.isEmpty()) widget->update();
        else widget->update(region);
        return;
    }
    for (Repaint& r : repaints_)
        if (r.widget == widget) {
            // The whole widget stays the whole widget.
            if (!r.region.isEmpty()) r.region = region.isEmpty() ? QRegion() : r.region | region;
            return;
        }
    repaints_.push_back(Repaint{widget, region});
}

void FrameClock::frame() {
    ++frames_;
    // Both lists are moved out before anything runs, because a step may call next() or update();
    // such requests land in the emptied lists and wait for the following frame instead of changing
    // a list being walked.
    std::vector<Repaint> repaints = std::move(repaints_);
    std::vector<Step> steps = std::move(steps_);
    repaints_.clear();
    steps_.clear();
    for (const Repaint& r : repaints) {
        // The widget may have been destroyed since it asked; its QPointer is null then.
        if (!r.widget) continue;
        if (r.region.isEmpty()) r.widget->update();
        else r.widget->update(r.region);
    }
    for (const Step& s : steps)
        if (s.owner) s.run();
    // Nothing asked for another frame: at rest.
    if (steps_.empty() && repaints_.empty()) timer_.stop();
}

}  // namespace quill
