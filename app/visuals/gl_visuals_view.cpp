/*
 * Draws the visualiser in two steps: an engine frame rendered into an off-screen target, then that
 * target stretched over the widget. A timer tick marks a frame as due and asks for a repaint, and
 * the next paint runs the engine; repaints for other causes just show the last target again. The
 * program comes from the shared renderer when the contexts share, and without a program the widget
 * stays black.
 */
#include "app/visuals/gl_visuals_view.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QWindow>

#include <cmath>

#include "app/visuals/gl_visuals_shader.h"
#include "platform/dispatch/dispatch.h"

namespace quill {

MetalVisualsView::MetalVisualsView(const MeterStore& meters, const MusicGlowDriver* glow, const VisualSettings& settings,
                                   bool running, bool fullScreen, MetalVisualsRenderer& renderer, QWidget* parent)
    : QOpenGLWidget(parent),
      meters_(meters),
      glow_(glow),
      renderer_(renderer),
      settings_(settings),
      running_(running),
      fullScreen_(fullScreen),
      clock_([] { return dispatch::uptime(); }),
      runtime_(new VisualsRuntime({}, this)),
      buffers_(std::make_unique<MetalVisualsBuffers>()) {
    // Set before the widget has a context, since a format given later is not used; the shader text
    // is GLSL 3.30 core.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    setFormat(format);
    setTextureFormat(GL_RGBA8);
    connect(&timer_, &QTimer::timeout, this, [this] {
        frameDue_ = true;
        update();
    });
    connect(runtime_, &VisualsRuntime::framesPerSecondChanged, this, &MetalVisualsView::pace);
    pace();
}

// GL objects can be freed only with their context current, and while the members holding them
// still exist.
MetalVisualsView::~MetalVisualsView() {
    if (context() && isValid()) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
}

double MetalVisualsView::backingScale() const {
    const QWidget* top = window();
    if (!top || !top->windowHandle()) return 2.0;
    return devicePixelRatioF();
}

void MetalVisualsView::setRunning(bool running) {
    running_ = running;
    if (!running) runtime_->engine.lastTime = -1.0;
    pace();
}

// Runs on every frame and on a change of plan rate, so it touches the timer only on a difference:
// setting the interval or starting again would restart the running countdown. 15 frames a second
// give 67 ms.
void MetalVisualsView::pace() {
    const int rate = MetalVisualsFrame::frameRate(runtime_->engine.plan().framesPerSecond);
    const int interval = static_cast<int>(std::lround(1000.0 / rate));
    if (timer_.interval() != interval) timer_.setInterval(interval);
    if (running_ && !timer_.isActive()) timer_.start();
    if (!running_) timer_.stop();
}

void MetalVisualsView::initializeGL() {
    initializeOpenGLFunctions();
    // Moving the widget to another window can replace its context and call initializeGL again, so
    // the old context's objects are freed first.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGL();
        doneCurrent();
    });
    if (!renderer_.isReady()) return;
    QOpenGLContext* shared = renderer_.context();
    if (shared && renderer_.program() && QOpenGLContext::areSharing(context(), shared)) {
        program_ = renderer_.program();
    } else {
        // This context does not share the renderer's: link a copy of the same program here.
        program_ = VisualsGpu::link(*this, MetalVisualsShader::source).program;
        ownProgram_ = program_ != 0;
    }
    if (program_ && !drawer_.prepare(*this, program_)) program_ = 0;
}

// Needs the context current. Zeroing program_ keeps later paints to the black clear and stops a
// second call from deleting it twice; a borrowed program is left to the renderer.
void MetalVisualsView::releaseGL() {
    drawer_.release(*this);
    target_.reset();
    if (ownProgram_ && program_) glDeleteProgram(program_);
    program_ = 0;
    ownProgram_ = false;
}

void MetalVisualsView::paintGL() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!program_) return;
    if (frameDue_) {
        frameDue_ = false;
        frame();
    }
    if (!target_) return;
    const double ratio = devicePixelRatioF();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target_->handle());
    // The widget draws into Qt's own framebuffer, not number 0.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    glBlitFramebuffer(0, 0, target_->width(), target_->height(), 0, 0,
                      static_cast<GLint>(std::lround(width() * ratio)), static_cast<GLint>(std::lround(height() * ratio)),
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

void MetalVisualsView::frame() {
    VisualsEngine& engine = runtime_->engine;
    const double backing = backingScale();
    const QSizeF points = size();
    const QSize drawable = MetalVisualsFrame::drawableSize(points, engine.plan().scale, backing);
    // lastDrawable_ starts at 0 x 0 and a drawable has at least one pixel a side, so the first
    // frame makes the target.
    if (const auto changed = MetalVisualsFrame::resized(QSizeF(drawable), lastDrawable_)) {
        lastDrawable_ = *changed;
        target_ = std::make_unique<QOpenGLFramebufferObject>(drawable, QOpenGLFramebufferObject::NoAttachment,
                                                             GL_TEXTURE_2D, GL_RGBA8);
    }
    pace();

    // One reading of the clock serves input, prepare and afterFrame, so they agree on the time.
    const double now = clock_();
    const VisualInput input = runtime_->input(settings_, meters_, glow_, fullScreen_, porcelain_, now);
    const VisualFrame frame = engine.prepare(points, now, input);

    // An unusable target skips the drawing but not finish and afterFrame below.
    if (target_ && target_->isValid()) {
        const QSize pixels = target_->size();
        glBindFramebuffer(GL_FRAMEBUFFER, target_->handle());
        glViewport(0, 0, pixels.width(), pixels.height());
        const MetalVisualsUniforms uniforms = MetalVisualsUniforms::make(frame, settings_.mode, lastDrawable_.toSize());
        buffers_->fill(frame, engine.lavaBlobs(lastDrawable_.width() / std::max(lastDrawable_.height(), 1.0)));
        drawer_.draw(*this, uniforms, *buffers_);
        glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        const double ratio = devicePixelRatioF();
        glViewport(0, 0, static_cast<GLint>(std::lround(width() * ratio)), static_cast<GLint>(std::lround(height() * ratio)));
    }
    // The area is in full backing pixels, without the plan scale: 400 x 300 points at 2 give
    // 480000.
    engine.finish(input, backing * points.width() * backing * points.height());
    runtime_->afterFrame(now);
}

}  // namespace quill
