// The runtime between the views and the engine, and the CPU canvas.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/visuals/visuals_canvas.h"
#include "app/visuals/visuals_runtime.h"
#include "platform/dispatch/virtual_loop.h"

namespace quill {
namespace {

// Puts a virtual loop in place of the main queue, so work posted to it waits until a test calls
// runPending().
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { dispatch::install(&loop); }
    // Runs before the fixture's members are destroyed, so the installed pointer never outlives the
    // loop.
    void TearDown() override { dispatch::install(nullptr); }
    dispatch::VirtualLoop loop;
    MeterStore meters{nullptr, std::nullopt};
};

TEST_F(RuntimeTest, PowerStateIsReadAtMostOnceASecondOfTheCallersClock) {
    int reads = 0;
    PowerReading reading;
    VisualsRuntime runtime([&] {
        ++reads;
        return reading;
    });
    struct Step {
        double now;
        int reads;
    } steps[] = {{0, 1}, {0.5, 1}, {1.0, 1}, {1.01, 2}, {-5, 2}, {1.9, 2}, {2.02, 3}};
    // The second must be exceeded: 1.0 still uses the reading from 0, and 1.01 takes a new one. A
    // clock that jumps back to -5 causes no read, and 2.02 counts from 1.01.
    for (const Step& s : steps) {
        runtime.lowPower(s.now);
        EXPECT_EQ(reads, s.reads) << s.now;
    }

    struct Verdict {
        PowerReading reading;
        bool low;
    } verdicts[] = {
        {{ThermalState::nominal, false}, false}, {{ThermalState::fair, false}, false},
        {{ThermalState::serious, false}, true},  {{ThermalState::critical, false}, true},
        {{ThermalState::nominal, true}, true},
    };
    double now = 10;
    for (const Verdict& v : verdicts) {
        reading = v.reading;
        // Two seconds on, the stored reading is out of date, so each verdict comes from the new
        // one. The input() call uses the same time and gets the same answer.
        now += 2;
        EXPECT_EQ(runtime.lowPower(now), v.low);
        EXPECT_EQ(runtime.input(VisualSettings(), VisualsSnapshot::empty(), {}, false, false, now).lowPower, v.low);
    }
}

TEST_F(RuntimeTest, GlowHueFollowsTheActiveGlowOnly) {
    VisualSettings following;
    following.followGlow = true;
    EXPECT_FALSE(VisualsRuntime::glowHue(VisualSettings(), true, 175));
    EXPECT_FALSE(VisualsRuntime::glowHue(following, false, 175));
    // Stops here if there is no hue, because the next lines dereference the result.
    ASSERT_TRUE(VisualsRuntime::glowHue(following, true, 85));
    EXPECT_EQ(*VisualsRuntime::glowHue(following, true, 85), 0);
    // The hue is the angle from 85 degrees in turns: (175 - 85) / 360 = 0.25.
    EXPECT_DOUBLE_EQ(*VisualsRuntime::glowHue(following, true, 175), 0.25);

    VisualsRuntime runtime([] { return PowerReading{}; });
    const VisualInput fromStore = runtime.input(following, meters, &MusicGlowDriver::idle(), false, false, 0);
    EXPECT_EQ(fromStore.snapshot, VisualsSnapshot::empty());
    EXPECT_FALSE(fromStore.glowHue);  // the idle glow is not following music
    EXPECT_FALSE(runtime.input(following, meters, nullptr, false, false, 0).glowHue);
    VisualsSnapshot snapshot = VisualsSnapshot::empty();
    snapshot.levels[3] = 0.5f;
    // This overload takes the snapshot and hue as given, and they must arrive in the input
    // unaltered.
    const VisualInput in = runtime.input(following, snapshot, 0.25, true, true, 0);
    EXPECT_EQ(in.snapshot, snapshot);
    EXPECT_EQ(in.glowHue, 0.25);
    EXPECT_TRUE(in.fullScreen);
    EXPECT_TRUE(in.porcelain);
}

TEST_F(RuntimeTest, ANewPlanIsPublishedOneTurnLaterAndOnce) {
    VisualsRuntime runtime([] { return PowerReading{}; });
    QSignalSpy scales(&runtime, &VisualsRuntime::scaleChanged);
    QSignalSpy rates(&runtime, &VisualsRuntime::framesPerSecondChanged);

    runtime.afterFrame(0);  // the initial plan equals the published values
    EXPECT_EQ(loop.pendingCount(), 0u);

    runtime.engine.planner.plan = VisualFramePlan{0.6, false, 0.5, 30};
    runtime.afterFrame(0);
    // The first block hasn't run yet, so this frame still sees a difference and posts a second
    // one.
    runtime.afterFrame(0.1);
    EXPECT_EQ(runtime.scale(), 1.0);  // never inside the frame
    EXPECT_EQ(loop.pendingCount(), 2u);
    loop.runPending();
    EXPECT_EQ(runtime.scale(), 0.5);
    EXPECT_EQ(runtime.framesPerSecond(), 30);
    // The first block publishes the values. The second finds them already equal and emits nothing.
    EXPECT_EQ(scales.count(), 1);
    EXPECT_EQ(rates.count(), 1);

    runtime.engine.planner.plan.scale = 0.75;
    runtime.afterFrame(0.2);
    loop.runPending();
    EXPECT_EQ(scales.count(), 2);
    // Only the scale differed, so the frame rate must not be announced again.
    EXPECT_EQ(rates.count(), 1);

    // A block that finds its runtime gone does nothing.
    auto* gone = new VisualsRuntime([] { return PowerReading{}; });
    // Without a changed plan nothing would be posted, and there would be no block left to outlive
    // the runtime.
    gone->engine.planner.plan.scale = 0.5;
    gone->afterFrame(0);
    delete gone;
    loop.runPending();
}

TEST_F(RuntimeTest, CanvasPacesAndSizesItsFrames) {
    // Rates are held between 1 and 15, so the timer interval can't divide by zero and the CPU
    // canvas never runs at the full 60.
    EXPECT_EQ(VisualsCanvas::frameRate(0), 1);
    EXPECT_EQ(VisualsCanvas::frameRate(-4), 1);
    EXPECT_EQ(VisualsCanvas::frameRate(60), 15);
    EXPECT_EQ(VisualsCanvas::frameRate(10), 10);
    EXPECT_EQ(VisualsCanvas::canvasSize({0, 0}, 1), QSize(1, 1));
    EXPECT_EQ(VisualsCanvas::canvasSize({1040, 720}, 0.5), QSize(520, 360));
    // Sizes are at least one pixel each way, even for a scale that is not a number, so that there
    // is an image to paint on.
    EXPECT_EQ(VisualsCanvas::canvasSize({100, 100}, std::nan("")), QSize(1, 1));

    VisualsCanvas canvas(meters, &MusicGlowDriver::idle(), VisualSettings(VisualMode::rings), false, false);
    EXPECT_FALSE(canvas.timer().isActive());
    canvas.setRunning(true);
    EXPECT_TRUE(canvas.timer().isActive());
    // 1000 / 15 is 66.7 ms, rounded to the nearest whole number.
    EXPECT_EQ(canvas.timer().interval(), 67);

    canvas.resize(0, 0);
    canvas.renderFrame(1);
    EXPECT_EQ(canvas.image().size(), QSize(1, 1));

    canvas.resize(200, 100);
    canvas.renderFrame(1.05);
    EXPECT_EQ(canvas.image().size(), QSize(200, 100));
    EXPECT_DOUBLE_EQ(canvas.runtime().engine.planPixels, 200 * 100 * 4);

    // The first plan reaches the canvas one main-queue turn later and slows its timer.
    canvas.runtime().engine.planner.plan = VisualFramePlan{0.6, false, 0.5, 30};
    // Posts the new plan but is still sized by the old one. Once the queue has run, the next frame
    // comes out at half of 200 × 100.
    canvas.renderFrame(1.1);
    loop.runPending();
    canvas.renderFrame(1.15);
    EXPECT_EQ(canvas.image().size(), QSize(100, 50));
    canvas.setRunning(false);
    EXPECT_FALSE(canvas.timer().isActive());
}

TEST_F(RuntimeTest, CanvasTicksWhileShown) {
    double now = 0;
    VisualsCanvas canvas(meters, nullptr, VisualSettings(VisualMode::disco), true, false);
    // Each reading moves on by a fifteenth of a second, so the engine's time doesn't depend on how
    // punctual the timer is.
    canvas.setClock([&now] { return now += 1.0 / 15; });
    canvas.resize(160, 120);
    canvas.show();
    // An unexposed window may get no paint events, so the waits below would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    const double before = canvas.runtime().engine.realTime;
    QTest::qWait(250);
    EXPECT_GT(canvas.runtime().engine.realTime, before);
    canvas.setRunning(false);
    const double paused = canvas.runtime().engine.realTime;
    // More than two timer intervals, long enough for a timer that was still running to show
    // itself.
    QTest::qWait(150);
    EXPECT_EQ(canvas.runtime().engine.realTime, paused);
    QImage grabbed = canvas.grab().toImage();
    EXPECT_EQ(grabbed.size(), QSize(160, 120));
}

}  // namespace
}  // namespace quill
