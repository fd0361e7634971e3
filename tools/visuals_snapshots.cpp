// Renders every visualiser scene in every shape, on recorded music and in silence, after three seconds
// of frames at 15 a second, to PNG files for people to look at: visuals_snapshots [folder]
// (default build/snapshots/visuals). Where an OpenGL 3.3 core context can be made (under xvfb-run), the
// three GPU modes are drawn again by the shader, as gpu-<mode>_<shape>_<sound>.png.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPainter>

#include <cstdio>
#include <string>

#include "app/visuals/gl_visuals_shader.h"
#include "app/visuals/gl_visuals_uniforms.h"
#include "app/visuals/visuals_engine.h"
#include "app/visuals/visuals_gpu_program.h"
#include "core/rules/visual_mode.h"
#include "platform/desktop/reduce_motion.h"
#include "tools/recorded_music.h"

namespace {

// Letters are lowered, digits kept, and each run of other characters becomes one hyphen, with none
// at the start: "Lava Lamp" gives "lava-lamp". Bytes outside ASCII count as other characters.
// Texts that differ in case or punctuation alone give the same word, and so the same file name.
std::string fileWord(std::string_view text) {
    std::string word;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
        else if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
        else if (!word.empty() && word.back() != '-') word += '-';
    }
    return word;
}

// The shader's pictures of the frames the CPU pictures are made from; false without OpenGL.
class GpuPictures {
public:
    // Must have returned true before draw() is called, since it sets the function table and the
    // drawer. Surface and context get the same format, and the context stays current afterwards,
    // which draw() relies on. A shader that fails to link prints its reason and counts as no
    // OpenGL.
    bool open() {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        surface_.setFormat(format);
        surface_.create();
        context_.setFormat(format);
        if (!surface_.isValid() || !context_.create() || !context_.makeCurrent(&surface_)) return false;
        gl_ = context_.extraFunctions();
        const quill::VisualsGpu::Linked linked = quill::VisualsGpu::link(*gl_, quill::MetalVisualsShader::source);
        if (!linked.program) {
            std::fprintf(stderr, "visuals_snapshots: %s\n", linked.error.c_str());
            return false;
        }
        return drawer_.prepare(*gl_, linked.program);
    }

    QImage draw(const quill::VisualsEngine& engine, const quill::VisualFrame& frame, quill::VisualMode mode, QSize size) {
        QOpenGLFramebufferObject target(size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8);
        target.bind();
        gl_->glViewport(0, 0, size.width(), size.height());
        const auto uniforms = quill::MetalVisualsUniforms::make(frame, mode, size);
        auto buffers = std::make_unique<quill::MetalVisualsBuffers>();
        // The cast makes this a real division: 1040 by 720 gives about 1.44, where whole numbers
        // would give 1.
        buffers->fill(frame, engine.lavaBlobs(double(size.width()) / size.height()));
        drawer_.draw(*gl_, uniforms, *buffers);
        // OpenGL counts rows from the bottom and QImage from the top, hence the flip. The picture
        // is read before the target is released, and the conversion drops alpha to match the CPU
        // picture's format.
        QImage image = target.toImage(true);
        target.release();
        return image.convertToFormat(QImage::Format_RGB32);
    }

private:
    // Members are destroyed in reverse order, so the drawer goes while the context still exists,
    // and the context before its surface.
    QOffscreenSurface surface_;
    QOpenGLContext context_;
    QOpenGLExtraFunctions* gl_ = nullptr;
    quill::VisualsGpuDrawer drawer_;
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin as it is
    // constructed. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Pinned, so that the pictures do not depend on the desktop setting of the machine that draws
    // them.
    quill::desktop::ReduceMotion::setForTesting(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/snapshots/visuals");
    QDir().mkpath(folder);

    constexpr int frames = 45;
    // 45 frames at 15 a second need 3 seconds of music; the extra 0.1 is a margin at the end.
    const std::vector<quill::VisualsSnapshot> music = quill::tools::recordedMusic(frames / 15.0 + 0.1);
    const QSize size(1040, 720);
    int written = 0;
    GpuPictures gpu;
    const bool withGpu = gpu.open();
    if (!withGpu) std::printf("no OpenGL 3.3 core context: the GPU modes are drawn on the CPU only\n");
    for (quill::VisualMode mode : quill::VisualModes::allCases) {
        std::vector<std::string> shapes;
        for (std::string_view s : quill::VisualModes::shapes(mode)) shapes.emplace_back(s);
        // A mode without shapes gets one empty entry, so the loop below still runs once; the file
        // name then leaves the shape out.
        if (shapes.empty()) shapes.emplace_back();
        for (const std::string& shape : shapes) {
            for (bool loud : {true, false}) {
                // A new engine for each picture, so nothing from the last shape or sound carries
                // over into this one.
                quill::VisualsEngine engine;
                quill::VisualInput input;
                input.settings = quill::VisualSettings(mode, shape);
                quill::VisualFrame frame;
                for (int i = 0; i < frames; ++i) {
                    // The meter store refreshes every 0.05 s; frames come every 1/15 s.
                    const std::size_t tick = std::min(static_cast<std::size_t>(i * 4 / 3), music.size() - 1);
                    input.snapshot = loud ? music[tick] : quill::VisualsSnapshot::empty();
                    // Each pass moves the engine on, but the last frame alone, at about 2.93 s, is
                    // kept and drawn.
                    frame = engine.prepare(QSizeF(size), i / 15.0, input);
                }
                QImage image(size, QImage::Format_RGB32);
                {
                    // The inner block ends the painter before the image is saved.
                    QPainter painter(&image);
                    engine.draw(painter, frame, mode);
                }
                std::string name = fileWord(quill::toWord(mode));
                if (!shape.empty()) name += "_" + fileWord(shape);
                name += loud ? "_music" : "_silence";
                const QString path = folder + "/" + QString::fromStdString(name) + ".png";
                if (!image.save(path)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                    return 1;
                }
                ++written;
                // The shader gets the same engine and frame as the CPU picture, so the pair shows
                // the same moment and can be compared side by side.
                if (withGpu && quill::VisualModes::prefersMetal(mode)) {
                    const QString gpuPath = folder + "/gpu-" + QString::fromStdString(name) + ".png";
                    if (!gpu.draw(engine, frame, mode, size).save(gpuPath)) {
                        std::fprintf(stderr, "could not write %s\n", qPrintable(gpuPath));
                        return 1;
                    }
                    ++written;
                }
            }
        }
    }
    std::printf("%d visualiser snapshots in %s\n", written, qPrintable(folder));
    return 0;
}
