/*
 * Drives the engine from a timer and shows its frames in a widget. Each tick renders one frame
 * into an image of reduced size and asks for a repaint, and the paint event only scales that image
 * up. After a frame the runtime may announce a new frame rate, which comes back here and resets
 * the timer.
 */
#include "app/visuals/visuals_canvas.h"

#include "app/visuals/vdraw.h"

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quill {

namespace {

// The starting point is arbitrary, so only differences between two readings mean anything.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

VisualsCanvas::VisualsCanvas(const MeterStore& meters, const MusicGlowDriver* glow, const VisualSettings& settings, bool running,
                             bool fullScreen, QWidget* parent)
    : QWidget(parent),
      meters_(meters),
      glow_(glow),
      settings_(settings),
      running_(running),
      fullScreen_(fullScreen),
      clock_(steadySeconds),
      runtime_(new VisualsRuntime({}, this)) {
    // Qt no longer clears the widget first, so paintEvent has to cover the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&timer_, &QTimer::timeout, this, &VisualsCanvas::tick);
    connect(runtime_, &VisualsRuntime::framesPerSecondChanged, this, &VisualsCanvas::pace);
    pace();
}

// The lower bound also keeps pace from dividing by zero.
int VisualsCanvas::frameRate(int planFramesPerSecond) {
    return std::min(std::max(planFramesPerSecond, 1), VisualFramePlan::maxFramesPerSecond);
}

// An 800 × 450 view at scale 0.5 gives 400 × 225. A side that is not finite becomes 1, since it
// could not be converted to int.
QSize VisualsCanvas::canvasSize(QSizeF view, double scale) {
    const auto side = [scale](double points) {
        const double pixels = points * scale;
        return std::isfinite(pixels) ? static_cast<int>(std::clamp(std::round(pixels), 1.0, 16384.0)) : 1;
    };
    return {side(view.width()), side(view.height())};
}

void VisualsCanvas::setRunning(bool running) {
    running_ = running;
    pace();
}

void VisualsCanvas::pace() {
    // 15 frames a second give 66.7, rounded to 67 ms.
    timer_.setInterval(static_cast<int>(std::lround(1000.0 / frameRate(runtime_->framesPerSecond()))));
    if (running_ && !timer_.isActive()) timer_.start();
    if (!running_) timer_.stop();
}

void VisualsCanvas::tick() {
    renderFrame(clock_());
    update();
}

void VisualsCanvas::renderFrame(double time) {
    const QSizeF view = size();
    const double scale = runtime_->scale();
    const QSize pixels = canvasSize(view, scale);
    if (image_.size() != pixels) image_ = QImage(pixels, QImage::Format_RGB32);
    // Kept with the image, because the plan's scale may change after this frame and before it is
    // painted.
    imageScale_ = scale;

    const VisualInput input = runtime_->input(settings_, meters_, glow_, fullScreen_, porcelain_, time);
    VisualsEngine& engine = runtime_->engine;
    const VisualFrame frame = engine.prepare(QSizeF(pixels), time, input);
    // The painter is destroyed inside the lambda, so painting has ended before finish reads the
    // clock.
    VDraw::onOneThread([&] {
        QPainter painter(&image_);
        engine.draw(painter, frame, settings_.mode);
    });
    // The area comes from the view, not the reduced image, so the plan's own scale does not feed
    // back into it.
    engine.finish(input, view.width() * view.height() * 4);
    runtime_->afterFrame(time);
}

void VisualsCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (image_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The reduced image fills the view; a scale below 0.1 is blown up by at most ten times.
    if (imageScale_ >= 0.1) {
        painter.drawImage(QRectF(rect()), image_);
    } else {
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(QRectF(0, 0, image_.width() * 10.0, image_.height() * 10.0), image_);
    }
}

void VisualsCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Gives a paused canvas a picture too, as no tick would come to render one.
    if (image_.isNull()) renderFrame(clock_());
}

}  // namespace quill
