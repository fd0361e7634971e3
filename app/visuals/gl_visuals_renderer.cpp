/*
 * Compiles the visuals' GPU program once and publishes the result as a state. warmUp takes the
 * injected Build or the one glBuild makes, start runs it on a worker thread or on a later turn of
 * the main queue, and finish stores the outcome and emits stateChanged. The state and the program
 * change only in finish, on the main thread. The OpenGL context is lent to the worker and is back
 * home before finish runs.
 */
#include "app/visuals/gl_visuals_renderer.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "app/visuals/gl_visuals_shader.h"
#include "app/visuals/visuals_gpu_program.h"
#include "platform/dispatch/dispatch.h"

namespace quill {

namespace {

QSurfaceFormat coreFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

MetalVisualsRenderer::Outcome failure(std::string text) { return {0, MetalVisualsError{std::move(text)}}; }

}  // namespace

MetalVisualsRenderer& MetalVisualsRenderer::shared() {
    static MetalVisualsRenderer* instance = new MetalVisualsRenderer();
    return *instance;
}

MetalVisualsRenderer::MetalVisualsRenderer(Build build, QObject* parent) : QObject(parent), build_(std::move(build)) {}

// The worker holds raw pointers to the context and the surface, so it must end before those
// members are destroyed. An outcome it has already queued finds the weak pointer null and is
// dropped.
MetalVisualsRenderer::~MetalVisualsRenderer() {
    if (thread_) thread_->wait();
}

QOpenGLContext* MetalVisualsRenderer::context() const { return isReady() ? context_.get() : nullptr; }

std::optional<std::string> MetalVisualsRenderer::note() const {
    switch (state_.kind) {
    case State::Kind::unknown:
        return "The GPU shaders are still compiling; Julia, Psychedelic and Lava Lamp draw on the CPU until then.";
    case State::Kind::ready: return std::nullopt;
    case State::Kind::unavailable: return "Julia, Psychedelic and Lava Lamp draw on the CPU: " + state_.text;
    }
    return std::nullopt;
}

void MetalVisualsRenderer::warmUp() {
    // Only finish leaves the unknown state, and nothing returns to it, so a second call does
    // nothing whether the first compilation is running, succeeded or failed.
    if (state_.kind != State::Kind::unknown || building_) return;
    building_ = true;
    start(build_ ? build_ : glBuild());
}

MetalVisualsRenderer::Build MetalVisualsRenderer::glBuild() {
    // The surface and the context are made here, on the main thread; only the compilation moves.
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(coreFormat());
    surface_->create();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(coreFormat());
    if (QOpenGLContext* global = QOpenGLContext::globalShareContext()) context_->setShareContext(global);
    const bool made = surface_->isValid() && context_->create();
    // create() may yield less than was asked for, so the format is read back: 2.1 fails the
    // version test, and a 4.6 compatibility context fails the profile test.
    const QSurfaceFormat got = context_->format();
    if (!made || got.version() < qMakePair(3, 3) || got.profile() != QSurfaceFormat::CoreProfile) {
        context_.reset();
        return [] { return failure("this computer has no OpenGL 3.3 device."); };
    }
    QOpenGLContext* context = context_.get();
    QOffscreenSurface* surface = surface_.get();
    QThread* home = thread();
    return [context, surface, home] {
        Outcome outcome;
        if (!context->makeCurrent(surface)) {
            outcome = failure("Metal gave no command queue.");
        } else {
            const VisualsGpu::Linked linked = VisualsGpu::link(*context->extraFunctions(), MetalVisualsShader::source);
            if (linked.program) {
                outcome.program = linked.program;
                // The program must be complete before another context uses it.
                context->extraFunctions()->glFinish();
            } else {
                outcome = failure(linked.error);
            }
            context->doneCurrent();
        }
        // A context can be pushed to another thread only from the one it lives in, and not while
        // it is current, so the worker returns it after doneCurrent. On the main-queue path it
        // never left.
        if (context->thread() != home) context->moveToThread(home);
        return outcome;
    };
}

void MetalVisualsRenderer::start(Build work) {
    QPointer<MetalVisualsRenderer> weak(this);
    // Without threaded OpenGL the compilation waits for the main thread's next turn.
    const bool threaded = build_ || !context_ || QOpenGLContext::supportsThreadedOpenGL();
    if (!threaded) {
        dispatch::mainQueue().async([weak, work] {
            if (!weak) return;
            weak->finish(work());
        });
        return;
    }
    thread_.reset(QThread::create([weak, work] {
        const Outcome outcome = work();
        dispatch::mainQueue().async([weak, outcome] {
            if (weak) weak->finish(outcome);
        });
    }));
    // The context must change hands before the worker starts, since makeCurrent has to be called
    // from the thread the context lives in.
    if (context_) context_->moveToThread(thread_.get());
    thread_->start();
}

void MetalVisualsRenderer::waitForBackground() {
    if (thread_) thread_->wait();
}

void MetalVisualsRenderer::finish(const Outcome& outcome) {
    building_ = false;
    // The outcome is queued from inside the worker's function, so the thread may still be running
    // here, and destroying a running QThread aborts the program.
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
    if (outcome.error || !outcome.program) {
        const std::string text = outcome.error ? outcome.error->text : "the shaders did not compile (no program).";
        state_ = State{State::Kind::unavailable, text};
        context_.reset();
        surface_.reset();
        log_.error("Visuals GPU shaders unavailable: %s", text.c_str());
    } else {
        program_ = outcome.program;
        state_ = State{State::Kind::ready, {}};
        log_.info("Visuals GPU shaders compiled");
    }
    emit stateChanged();
}

}  // namespace quill
