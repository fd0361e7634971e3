#pragma once
// The GPU drawing path of the visualiser for the modes that prefer it: per tick of a timer at the
// plan's frame rate (at most 15 a second, stopped while the view cannot be seen) it runs one engine
// frame like the CPU canvas, packs it into the shader's blocks, draws one triangle into a framebuffer
// of the plan-scaled drawable and scales that up to fill the widget. It owns its own runtime, so it
// has its own engine, plan and power cache.

#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/kit/state/music_glow.h"
#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/gl_visuals_uniforms.h"
#include "app/visuals/visuals_gpu_program.h"
#include "app/visuals/visuals_runtime.h"

class QOpenGLFramebufferObject;

namespace quill {

class MetalVisualsView : public QOpenGLWidget, protected QOpenGLExtraFunctions {
    Q_OBJECT

public:
    using Clock = std::function<double()>;

    // The meter store and the glow (which may be absent) must outlive the view.
    MetalVisualsView(const MeterStore& meters, const MusicGlowDriver* glow, const VisualSettings& settings, bool running,
                     bool fullScreen, MetalVisualsRenderer& renderer = MetalVisualsRenderer::shared(),
                     QWidget* parent = nullptr);
    ~MetalVisualsView() override;

    void setSettings(const VisualSettings& settings) { settings_ = settings; }
    const VisualSettings& settings() const { return settings_; }
    // False pauses drawing; the first frame after resuming takes the engine's default step.
    void setRunning(bool running);
    bool running() const { return running_; }
    void setFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }
    void setPorcelain(bool porcelain) { porcelain_ = porcelain; }
    // Seconds on the uptime clock unless set.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    VisualsRuntime& runtime() { return *runtime_; }
    const QTimer& timer() const { return timer_; }
    QSizeF lastDrawable() const { return lastDrawable_; }
    // Whether the view draws with a program linked in its own context (its context does not share
    // the renderer's).
    bool ownsProgram() const { return ownProgram_; }
    // The backing scale the drawable is sized with: the window's pixel ratio, 2 outside any window.
    double backingScale() const;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void pace();
    void frame();
    void releaseGL();

    const MeterStore& meters_;
    const MusicGlowDriver* glow_;
    MetalVisualsRenderer& renderer_;
    VisualSettings settings_;
    bool running_;
    bool fullScreen_;
    bool porcelain_ = false;
    Clock clock_;
    VisualsRuntime* runtime_;
    QTimer timer_;
    bool frameDue_ = true;
    QSizeF lastDrawable_{0, 0};

    GLuint program_ = 0;
    bool ownProgram_ = false;
    VisualsGpuDrawer drawer_;
    std::unique_ptr<QOpenGLFramebufferObject> target_;
    std::unique_ptr<MetalVisualsBuffers> buffers_;
};

}  // namespace quill
