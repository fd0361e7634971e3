#pragma once
// The CPU drawing path of the visualiser: a timer at the plan's frame rate (at most 15 a second,
// stopped while the view cannot be seen) and, per tick, one engine frame painted into an opaque image
// at the plan's reduced resolution and drawn scaled up to fill the widget. It draws nothing of its
// own: what shows, silence included, is what the engine draws.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/kit/state/music_glow.h"
#include "app/visuals/visuals_runtime.h"

namespace quill {

class VisualsCanvas : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<double()>;

    // The meter store's snapshot and the glow's state (the glow may be absent) are read once per frame;
    // both must outlive the canvas.
    VisualsCanvas(const MeterStore& meters, const MusicGlowDriver* glow, const VisualSettings& settings, bool running,
                  bool fullScreen, QWidget* parent = nullptr);

    void setSettings(const VisualSettings& settings) { settings_ = settings; }
    const VisualSettings& settings() const { return settings_; }
    // False pauses the animation; the engine and its state wait for the next tick.
    void setRunning(bool running);
    bool running() const { return running_; }
    void setFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }
    void setPorcelain(bool porcelain) { porcelain_ = porcelain; }
    // Seconds on a monotonic clock, for the frames' times; a steady clock unless set.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    VisualsRuntime& runtime() { return *runtime_; }
    const QTimer& timer() const { return timer_; }
    const QImage& image() const { return image_; }

    // Frames a second for a plan rate: at least 1, at most the views' cap.
    static int frameRate(int planFramesPerSecond);
    // The reduced-resolution canvas of a view: at least one pixel each way.
    static QSize canvasSize(QSizeF view, double scale);

    // One frame: input, prepare, draw into the image, finish, republish the plan.
    void renderFrame(double time);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void tick();
    void pace();

    const MeterStore& meters_;
    const MusicGlowDriver* glow_;
    VisualSettings settings_;
    bool running_;
    bool fullScreen_;
    bool porcelain_ = false;
    Clock clock_;
    VisualsRuntime* runtime_;
    QTimer timer_;
    QImage image_;
    double imageScale_ = 1;  // render scale of the image
};

}  // namespace quill
