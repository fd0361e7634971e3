// The GPU program on a real OpenGL 3.3 core context (Mesa's software renderer under xvfb-run): it
// compiles and links, its uniforms block has the layout the view packs, and it draws what it should.
// Without a display these tests are skipped by the offscreen run; the xvfb run requires them.

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/gl_visuals_shader.h"
#include "app/visuals/gl_visuals_uniforms.h"
#include "app/visuals/gl_visuals_view.h"
#include "app/visuals/visuals_gpu_program.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

namespace quill {
namespace {

struct Pixel {
    float r, g, b, a;
};

class GpuShader : public ::testing::Test {
protected:
    void SetUp() override {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
            if (std::getenv("QUILL_REQUIRE_GL")) FAIL() << "no OpenGL 3.3 core context";
            GTEST_SKIP() << "no OpenGL here; the xvfb-run test runs these";
        }
        gl = context.extraFunctions();
        linked = VisualsGpu::link(*gl, MetalVisualsShader::source);
        ASSERT_NE(linked.program, 0u) << linked.error;
        ASSERT_TRUE(drawer.prepare(*gl, linked.program));
    }
    void TearDown() override {
        if (!gl) return;
        drawer.release(*gl);
        if (linked.program) gl->glDeleteProgram(linked.program);
        context.doneCurrent();
    }

    // Draws into a w × h floating-point framebuffer and reads it back, bottom row first.
    std::vector<Pixel> render(MetalVisualsUniforms u, const MetalVisualsBuffers& b, int w, int h) {
        QOpenGLFramebufferObject target(w, h, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA32F);
        target.bind();
        gl->glViewport(0, 0, w, h);
        u.resolution = {float(w), float(h)};
        drawer.draw(*gl, u, b);
        std::vector<Pixel> pixels(static_cast<std::size_t>(w * h));
        gl->glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, pixels.data());
        target.release();
        return pixels;
    }

    static MetalVisualsBuffers buffers(std::array<float, 4> colour0, std::array<float, 4> others, float level = 0.5f) {
        MetalVisualsBuffers b;
        for (auto& c : b.colours) c = others;
        b.colours[0] = colour0;
        for (auto& l : b.levels) l.value = level;
        return b;
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    QOpenGLExtraFunctions* gl = nullptr;
    VisualsGpu::Linked linked;
    VisualsGpuDrawer drawer;
};

TEST_F(GpuShader, UniformsBlockHasTheViewsLayout) {
    const GLuint block = gl->glGetUniformBlockIndex(linked.program, "VisualsUniforms");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    gl->glGetActiveUniformBlockiv(linked.program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, 144);

    struct Member {
        const char* name;
        GLint offset;
    } members[] = {
        {"background", 0}, {"backgroundBottom", 16}, {"resolution", 32}, {"clock", 40}, {"real", 44},
        {"bass", 48},      {"mids", 52},             {"highs", 56},      {"loud", 60},  {"beat", 64},
        {"flash", 68},     {"count", 72},            {"detail", 76},     {"symmetry", 80}, {"glow", 84},
        {"left", 88},      {"right", 92},            {"balance", 96},    {"quality", 100}, {"mode", 104},
        {"shape", 108},    {"light", 112},           {"black", 116},     {"reduceMotion", 120},
        {"bands", 124},    {"waveCount", 128},       {"porcelain", 132},
    };
    for (const Member& m : members) {
        const std::string name = std::string("VisualsUniforms.") + m.name;
        const char* names[] = {name.c_str()};
        GLuint index = GL_INVALID_INDEX;
        gl->glGetUniformIndices(linked.program, 1, names, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << m.name;
        GLint offset = -1;
        gl->glGetActiveUniformsiv(linked.program, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(offset, m.offset) << m.name;
    }
}

TEST_F(GpuShader, AFailedCompilationCarriesTheInfoLogAndAMissingEntryItsOwnText) {
    const VisualsGpu::Linked broken = VisualsGpu::link(*gl, "#version 330 core\nvoid main() { nonsense; }\n");
    EXPECT_EQ(broken.program, 0u);
    EXPECT_EQ(broken.error.rfind("the shaders did not compile (", 0), 0u) << broken.error;
    EXPECT_GT(broken.error.size(), std::string("the shaders did not compile ().").size());
    EXPECT_EQ(broken.error.substr(broken.error.size() - 2), ").");

    const VisualsGpu::Linked missing = VisualsGpu::link(
        *gl, "#version 330 core\n#ifdef VISUALS_VERTEX\nvoid main() { gl_Position = vec4(0.0); }\n#else\n"
             "out vec4 c;\nvoid main() { c = vec4(1.0); }\n#endif\n");
    EXPECT_EQ(missing.program, 0u);
    EXPECT_EQ(missing.error, "the shader library is missing a function.");
}

TEST_F(GpuShader, DrawsEachModeAsWritten) {
    // Ground: (0.1, 0.2, 0.3) at the bottom to (0.5, 0.6, 0.7) at the top.
    MetalVisualsUniforms u;
    u.background = {0.5f, 0.6f, 0.7f, 1};
    u.backgroundBottom = {0.1f, 0.2f, 0.3f, 1};
    u.bands = 33;
    u.waveCount = 128;
    const MetalVisualsBuffers plain = buffers({1, 0, 0, 1}, {0, 1, 0, 1});
    const auto ground = [&](double y) {
        return Pixel{float(0.1 + 0.4 * y), float(0.2 + 0.4 * y), float(0.3 + 0.4 * y), 1};
    };
    const auto expectNear = [](Pixel got, Pixel want, const char* what) {
        EXPECT_NEAR(got.r, want.r, 1e-4) << what;
        EXPECT_NEAR(got.g, want.g, 1e-4) << what;
        EXPECT_NEAR(got.b, want.b, 1e-4) << what;
        EXPECT_EQ(got.a, 1.0f) << what;
    };

    // Lava: the left and right margins lie outside the glass and show the ground; flash 0.5 adds 0.15.
    const int w = 40, h = 20;
    u.mode = 2;
    const std::vector<Pixel> lava = render(u, plain, w, h);
    for (int row : {5, 10, 15}) {
        const double y = (row + 0.5) / h;
        expectNear(lava[static_cast<std::size_t>(row * w)], ground(y), "lava left margin");
        expectNear(lava[static_cast<std::size_t>(row * w + w - 1)], ground(y), "lava right margin");
    }
    // Any number other than 0 and 1 draws the lava lamp.
    u.mode = 7;
    const std::vector<Pixel> seven = render(u, plain, w, h);
    for (std::size_t i = 0; i < lava.size(); ++i) ASSERT_EQ(seven[i].r, lava[i].r) << i;

    u.flash = 0.5f;
    u.background = {0.95f, 0.6f, 0.7f, 1};
    u.backgroundBottom = {0.95f, 0.2f, 0.3f, 1};
    const std::vector<Pixel> flashed = render(u, plain, w, h);
    const Pixel margin = flashed[static_cast<std::size_t>(10 * w)];
    EXPECT_EQ(margin.r, 1.0f);  // 0.95 + 0.15 clamps
    EXPECT_NEAR(margin.g, ground(10.5 / h).g + 0.15, 1e-4);
    u.flash = 0;
    u.background = {0.5f, 0.6f, 0.7f, 1};
    u.backgroundBottom = {0.1f, 0.2f, 0.3f, 1};

    // Julia on a constant near −0.757 (the angle π): the centre never escapes. A light look that is not
    // porcelain paints it (0.86, 0.90, 0.96); porcelain paints the bottom ground; a dark look the ground
    // at half the position.
    u.mode = 0;
    u.mids = float(3.14159265358979 / 1.4);
    u.detail = 1;
    u.quality = 1;
    struct Look {
        int light, porcelain;
        Pixel want;
    } looks[] = {
        {1, 0, {0.86f, 0.90f, 0.96f, 1}},
        {1, 1, {0.1f, 0.2f, 0.3f, 1}},
        {0, 0, ground(0.25)},
    };
    for (const Look& look : looks) {
        u.light = look.light;
        u.porcelain = look.porcelain;
        const std::vector<Pixel> julia = render(u, plain, 9, 9);
        expectNear(julia[4 * 9 + 4], look.want, "unescaped Julia centre");
    }
    u.light = 0;
    u.porcelain = 0;

    // One band: every colour lookup gives colour 0, so a black-ground kaleidoscope is red only.
    u.mode = 1;
    u.bands = 1;
    u.background = {0, 0, 0, 1};
    u.backgroundBottom = {0, 0, 0, 1};
    const std::vector<Pixel> one = render(u, plain, 16, 16);
    float red = 0;
    for (const Pixel& p : one) {
        ASSERT_EQ(p.g, 0.0f);
        ASSERT_EQ(p.b, 0.0f);
        red += p.r;
    }
    EXPECT_GT(red, 0);
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

class GpuView : public ::testing::Test {
protected:
    void SetUp() override {
        dispatch::install(&loop);
        log::Store::shared().setEcho(false);
    }
    void TearDown() override { dispatch::install(nullptr); }
    dispatch::VirtualLoop loop;
    MeterStore meters{nullptr, std::nullopt};
};

TEST_F(GpuView, TheRendererCompilesOnceAndAViewDrawsWithItsProgram) {
    MetalVisualsRenderer renderer;
    renderer.warmUp();
    renderer.waitForBackground();
    loop.runPending();
    if (!renderer.isReady() && !std::getenv("QUILL_REQUIRE_GL")) GTEST_SKIP() << "no OpenGL here";
    ASSERT_TRUE(renderer.isReady()) << renderer.state().text;
    ASSERT_NE(renderer.program(), 0u);
    ASSERT_NE(renderer.context(), nullptr);

    MetalVisualsView view(meters, nullptr, VisualSettings(VisualMode::lava), true, false, renderer);
    view.resize(64, 48);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage picture = view.grabFramebuffer();
    ASSERT_FALSE(picture.isNull());
    EXPECT_FALSE(view.ownsProgram());  // the application shares its contexts
    // One frame ran at the plan's full scale; the margin beside the glass is the night ground.
    const double ratio = view.devicePixelRatioF();
    EXPECT_EQ(view.lastDrawable(), QSizeF(std::floor(64 * ratio), std::floor(48 * ratio)));
    const auto [top, bottom] = VisualsEngine::background(false, false, false);
    const QColor margin = picture.pixelColor(0, picture.height() / 2);
    const double y = 0.5;
    EXPECT_NEAR(margin.redF(), bottom.redF() + (top.redF() - bottom.redF()) * y, 2.5 / 255);
    EXPECT_NEAR(margin.greenF(), bottom.greenF() + (top.greenF() - bottom.greenF()) * y, 2.5 / 255);
    EXPECT_NEAR(margin.blueF(), bottom.blueF() + (top.blueF() - bottom.blueF()) * y, 2.5 / 255);
    // The glass's middle is not the ground; above the glass is, and the lamp's base stands at the bottom.
    EXPECT_NE(picture.pixelColor(picture.width() / 2, picture.height() / 2), margin);
    const QColor above = picture.pixelColor(picture.width() / 2, 0);
    EXPECT_NEAR(above.blueF(), bottom.blueF() + (top.blueF() - bottom.blueF()) * (1 - 0.5 / picture.height()), 2.5 / 255);
    const QColor base = picture.pixelColor(picture.width() / 2, picture.height() - 1);
    EXPECT_GT(std::abs(base.blueF() - bottom.blueF()) + std::abs(base.redF() - bottom.redF()), 0.02);
}

}  // namespace
}  // namespace quill
