// What the GPU path computes without a GPU: the drawable and frame rate of the view, the uniforms and
// blocks of one frame, the lava blobs, and the renderer's one-time compilation with its outcomes.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/gl_visuals_uniforms.h"
#include "app/visuals/gl_visuals_view.h"
#include "app/visuals/visuals_engine.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

namespace quill {
namespace {

// The size in pixels is points times plan scale times backing scale, floored and then held between
// 1 and 16384 on each side. So 400 x 300 points at scale 0.5 on a backing of 2 stay 400 x 300
// pixels. A scale that is not a number falls to the lower limit on both sides.
TEST(MetalFrame, DrawableSizeFollowsThePlanScaleAndNeverVanishes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QSizeF points;
        double scale, backing;
        QSize want;
    } cases[] = {
        {{400, 300}, 1, 2, {800, 600}},
        {{400, 300}, 0.5, 2, {400, 300}},
        {{100.7, 50.3}, 1, 1, {100, 50}},  // floored
        {{0, 300}, 1, 2, {1, 600}},        // a view 0 points wide still gets one pixel
        {{400, 300}, nan, 2, {1, 1}},
        {{1e9, 300}, 1, 2, {16384, 600}},
    };
    for (const Case& c : cases) EXPECT_EQ(MetalVisualsFrame::drawableSize(c.points, c.scale, c.backing), c.want) << c.points.width();

    // A size is applied only when one side differs from the last by more than half a pixel: 800.5
    // against 800 is ignored, 599.4 against 600 is taken. The result is an optional, empty when
    // nothing needs resizing.
    struct Resize {
        QSizeF wanted, last;
        bool applied;
    } resizes[] = {
        {{800, 600}, {0, 0}, true},
        {{800, 600}, {800, 600}, false},
        {{800.5, 600}, {800, 600}, false},  // half a pixel is no change
        {{800, 599.4}, {800, 600}, true},
        {{801, 600}, {800, 600}, true},
    };
    for (const Resize& r : resizes)
        EXPECT_EQ(MetalVisualsFrame::resized(r.wanted, r.last).has_value(), r.applied) << r.wanted.width() << "x" << r.wanted.height();

    // The plan's rate is clamped to 1 to 15 frames a second, so zero or a negative plan still
    // draws and a plan of 60 gives 15.
    struct Rate {
        int plan, want;
    } rates[] = {{0, 1}, {-3, 1}, {1, 1}, {10, 10}, {15, 15}, {30, 15}, {60, 15}};
    for (const Rate& r : rates) EXPECT_EQ(MetalVisualsFrame::frameRate(r.plan), r.want) << r.plan;
}

TEST(MetalFrame, UniformsCarryTheFrameAsTheShaderReadsIt) {
    // Beat, pulse and flash get different values on purpose: with equal ones, a uniform filled
    // from the wrong field would still pass.
    VisualFrame f;
    f.clock = 12.5;
    f.real = 3;
    f.bass = 0.4;
    f.mids = 0.3;
    f.highs = 0.2;
    f.loud = 0.6;
    f.beat = 0.1;
    f.pulse = 0.8;   // the shader's beat
    f.flash = 0.9;   // never drawn on the GPU
    f.detail = 0.42;
    f.symmetry = 7;
    f.glow = 0.25;
    f.quality = 0.7;
    f.light = true;
    f.porcelain = false;
    f.levels.assign(33, 0.5);
    f.wave.assign(128, 0.0);
    f.shape = "Stars";

    const MetalVisualsUniforms u = MetalVisualsUniforms::make(f, VisualMode::psychedelic, QSize(640, 360));
    EXPECT_EQ(u.beat, 0.8f);
    EXPECT_EQ(u.flash, 0.0f);
    EXPECT_EQ(u.clock, 12.5f);
    EXPECT_EQ(u.detail, 0.42f);
    EXPECT_EQ(u.quality, 0.7f);
    EXPECT_EQ(u.resolution[0], 640.0f);
    EXPECT_EQ(u.resolution[1], 360.0f);
    EXPECT_EQ(u.mode, 1);
    EXPECT_EQ(u.shape, 3);
    EXPECT_EQ(u.light, 1);
    EXPECT_EQ(u.black, 0);
    EXPECT_EQ(u.bands, 33);
    EXPECT_EQ(u.waveCount, 128);
    // The expected colours come from the engine's own background, asked for with the light flag
    // set as in the frame, so both drawing paths must agree and a palette change needs no edit
    // here.
    const auto [top, bottom] = VisualsEngine::background(true, false, false);
    EXPECT_EQ(u.background, MetalVisualsFrame::rgba(top));
    EXPECT_EQ(u.backgroundBottom, MetalVisualsFrame::rgba(bottom));

    struct ModeCase {
        VisualMode mode;
        std::string shape;
        int index, shapeIndex;
    } modes[] = {
        {VisualMode::julia, "", 0, 0},
        {VisualMode::psychedelic, "Petals", 1, 1},
        {VisualMode::psychedelic, "Nonsense", 1, 0},
        {VisualMode::lava, "", 2, 0},
        {VisualMode::circuit, "Hex Grid", 0, 2},  // no GPU number: drawn as Julia
    };
    // One frame serves all the cases; only its shape changes. A name the mode doesn't know falls
    // back to shape 0, while the shape number is still looked up for a mode that itself falls back
    // to 0, as Hex Grid shows with 2.
    for (const ModeCase& m : modes) {
        f.shape = m.shape;
        const MetalVisualsUniforms mu = MetalVisualsUniforms::make(f, m.mode, QSize(8, 8));
        EXPECT_EQ(mu.mode, m.index) << toWord(m.mode);
        EXPECT_EQ(mu.shape, m.shapeIndex) << m.shape;
    }

    // Empty lists count as one entry, and the blocks hold one zero (one opaque black) for them.
    VisualFrame empty;
    const MetalVisualsUniforms eu = MetalVisualsUniforms::make(empty, VisualMode::julia, QSize(1, 1));
    EXPECT_EQ(eu.bands, 1);
    EXPECT_EQ(eu.waveCount, 1);
    MetalVisualsBuffers blocks;
    // A nonzero value is planted first, so the zero found below proves that filling overwrites old
    // contents even when the lists are empty.
    blocks.levels[0].value = 5;
    blocks.fill(empty, {});
    EXPECT_EQ(blocks.levels[0].value, 0.0f);
    EXPECT_EQ(blocks.colours[0], (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(blocks.blobs[0], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(MetalVisualsFrame::rgba(QColor()), (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(MetalVisualsFrame::rgba(QColor(255, 0, 0, 10)), (std::array<float, 4>{1, 0, 0, 1}));  // opacity ignored
}

TEST(MetalFrame, LavaBlobsSitInTheGlassAndSwellWithTheirBand) {
    VisualsEngine engine;
    // The first blob of a new engine: phase 0, no level.
    const auto square = engine.lavaBlobs(1.0);
    ASSERT_EQ(square.size(), 33u);
    const double w = 0.42;
    // Positions are measured from the centre of a glass w wide and 0.86 high. The first blob sits
    // 0.15 across and 0.1 up: x is 0.063 - 0.21 = -0.147 and y is 0.086 - 0.43 = -0.344.
    EXPECT_NEAR(square[0][0], w * 0.15 - w / 2, 1e-6);
    EXPECT_NEAR(square[0][1], 0.86 * 0.1 - 0.43, 1e-6);
    EXPECT_NEAR(square[0][2], w * 0.045 * 0.9, 1e-6);
    EXPECT_EQ(square[0][3], 0.0f);

    engine.sound.shown[0] = 1.0;
    const auto wide = engine.lavaBlobs(3.0);  // the glass stops at 0.62 wide
    // A full level triples the size factor, from 0.045 in the silent case above to 0.135, which
    // gives a radius of about 0.0753 here.
    EXPECT_NEAR(wide[0][2], 0.62 * 0.135 * 0.9, 1e-6);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // Undoes the centring to get fractions of the glass. The rise spans 0.78 from a base of
        // 0.10, hence the upper limit of 0.88; the tolerance absorbs float rounding.
        const double across = (wide[i][0] + 0.31) / 0.62, up = (wide[i][1] + 0.43) / 0.86;
        EXPECT_GE(across, 0.15 - 1e-6) << i;
        EXPECT_LE(across, 0.85 + 1e-6) << i;
        EXPECT_GE(up, 0.10 - 1e-6) << i;
        EXPECT_LE(up, 0.88 + 1e-6) << i;
        EXPECT_EQ(wide[i][3], static_cast<float>(i));
    }

    // A phase list shorter than the bands counts the missing phases as 0.
    engine.blobPhase.resize(1);
    const auto shortList = engine.lavaBlobs(1.0);
    // With its phase taken as 0, blob 5 is still 0.155 of a turn along the cosine. That lifts it
    // to about 0.271 of the height, so y is about -0.197.
    EXPECT_NEAR(shortList[5][1], 0.86 * (0.78 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * 0.155)) + 0.1) - 0.43, 1e-6);
}

TEST(MetalFrame, APausedViewStopsAndRestartsWithTheDefaultStep) {
    dispatch::VirtualLoop loop;
    // The loop must be in place before the meters, renderer and view are built. They live in an
    // inner block so that they are gone before the loop is uninstalled.
    dispatch::install(&loop);
    {
        MeterStore meters(nullptr, std::nullopt);
        MetalVisualsRenderer renderer([] { return MetalVisualsRenderer::Outcome{}; });
        MetalVisualsView view(meters, nullptr, VisualSettings(VisualMode::julia), true, false, renderer);
        EXPECT_EQ(view.backingScale(), 2.0);  // outside any window
        EXPECT_TRUE(view.timer().isActive());
        // 1000 / 15 is 66.7 ms, rounded up so that the rate stays under the cap.
        EXPECT_EQ(view.timer().interval(), 67);  // at most 15 frames a second
        // Pretends a frame was drawn at 12 s. Stopping must put the time back to -1, so that the
        // pause isn't measured as one huge step by the first frame after restarting.
        view.runtime().engine.lastTime = 12.0;
        view.setRunning(false);
        EXPECT_FALSE(view.timer().isActive());
        EXPECT_EQ(view.runtime().engine.lastTime, -1.0);
        view.setRunning(true);
        EXPECT_TRUE(view.timer().isActive());
    }
    dispatch::install(nullptr);
}

// Gives each test a virtual main queue, on which a compilation's outcome waits until the test runs
// it, and an emptied log, since the log store is shared by the whole process.
class MetalRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        dispatch::install(&loop);
        log::Store::shared().setEcho(false);
        log::Store::shared().clear();
    }
    void TearDown() override { dispatch::install(nullptr); }
    // The order matters: the background work has to finish first so that its outcome is queued,
    // and only then can the loop deliver it. The other way round, the loop could find nothing to
    // run.
    void settle(MetalVisualsRenderer& renderer) {
        renderer.waitForBackground();
        loop.runPending();
    }
    dispatch::VirtualLoop loop;
};

TEST_F(MetalRenderer, CompilesOnceInTheBackgroundAndThenStaysReady) {
    // Atomic because the build function runs in the background while the test thread reads the
    // count.
    std::atomic<int> builds{0};
    MetalVisualsRenderer renderer([&] {
        ++builds;
        return MetalVisualsRenderer::Outcome{7, std::nullopt};
    });
    QSignalSpy changes(&renderer, &MetalVisualsRenderer::stateChanged);
    EXPECT_EQ(renderer.note(),
              "The GPU shaders are still compiling; Julia, Psychedelic and Lava Lamp draw on the CPU until then.");
    renderer.warmUp();
    renderer.warmUp();  // while compiling
    EXPECT_TRUE(renderer.building());
    // This holds even if the build has already finished, because the state changes only when the
    // loop runs; the check doesn't depend on thread timing.
    EXPECT_FALSE(renderer.isReady());  // the outcome waits for the main queue
    settle(renderer);
    EXPECT_EQ(builds.load(), 1);
    EXPECT_TRUE(renderer.isReady());
    EXPECT_FALSE(renderer.building());
    EXPECT_EQ(renderer.program(), 7u);
    EXPECT_EQ(renderer.note(), std::nullopt);
    // The spy has listened since before the first warm-up, so this is the total for the whole
    // compilation, repeated request included.
    EXPECT_EQ(changes.count(), 1);
    renderer.warmUp();  // after it finished
    settle(renderer);
    EXPECT_EQ(builds.load(), 1);
    const auto lines = log::Store::shared().lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "Visuals GPU shaders compiled");
    EXPECT_EQ(lines.back().level, log::Level::info);
    EXPECT_EQ(lines.back().category, "visuals");
}

TEST_F(MetalRenderer, AFailureIsFinalAndExplained) {
    // Each text must reach the state, the note and the log unchanged. It brings its own full stop,
    // so the sentences built around it add none.
    struct Case {
        std::string text;
    } cases[] = {
        {"this computer has no OpenGL 3.3 device."},
        {"Metal gave no command queue."},
        {"the shaders did not compile (0:12(3): error: syntax error)."},
        {"the shader library is missing a function."},
    };
    for (const Case& c : cases) {
        int builds = 0;
        MetalVisualsRenderer renderer([&] {
            ++builds;
            return MetalVisualsRenderer::Outcome{0, MetalVisualsError{c.text}};
        });
        renderer.warmUp();
        settle(renderer);
        EXPECT_FALSE(renderer.isReady());
        EXPECT_EQ(renderer.state(), (MetalVisualsRenderer::State{MetalVisualsRenderer::State::Kind::unavailable, c.text}));
        EXPECT_EQ(renderer.note(), "Julia, Psychedelic and Lava Lamp draw on the CPU: " + c.text);
        // The log isn't cleared between cases, so only the last line is compared; the differing
        // texts keep an earlier case's line from passing for this one.
        const auto lines = log::Store::shared().lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, "Visuals GPU shaders unavailable: " + c.text);
        EXPECT_EQ(lines.back().level, log::Level::error);
        renderer.warmUp();  // never retried
        settle(renderer);
        EXPECT_EQ(builds, 1);
    }
}

TEST_F(MetalRenderer, ARendererGoneBeforeTheOutcomeArrivesDiscardsIt) {
    // Held by pointer so that it can be destroyed at the critical moment: after the background
    // work has ended, but before the loop hands over the outcome.
    auto renderer = std::make_unique<MetalVisualsRenderer>([] { return MetalVisualsRenderer::Outcome{3, std::nullopt}; });
    renderer->warmUp();
    renderer->waitForBackground();
    renderer.reset();
    loop.runPending();  // the queued outcome finds nobody
    // There is no state left to inspect; the test passes by getting here without the queued work
    // touching the destroyed renderer.
    SUCCEED();
}

}  // namespace
}  // namespace quill
