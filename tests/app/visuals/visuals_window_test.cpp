// The visualiser window: the idle hiding of the controls under virtual time, and the controller on a
// real window with QTest events (offscreen).

#include <gtest/gtest.h>

#include <QApplication>
#include <QExposeEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <vector>

#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/visuals_state.h"
#include "app/visuals/visuals_view.h"
#include "app/visuals/visuals_window_controller.h"
#include "platform/dispatch/virtual_loop.h"
#include "tests/app/model/model_fixture.h"

namespace quill {
namespace {

// Checks when the controls hide in full screen, then how the window controller ties that state to
// a real window. The state tests install a virtual loop and advance it by hand, so several seconds
// of idling pass at once and the limits can be tested closely. The window tests call show() first,
// since the window and view are read only after it, then send key, mouse and expose events and
// watch the state, the stored full screen flag and the two callbacks. That flag is what carries
// full screen from one controller to the next.
class VisualsStateTest : public ::testing::Test {
protected:
    // Installed for the length of a test only. The loop is a member, so TearDown must uninstall it
    // before the fixture is destroyed, or the dispatcher would keep a pointer to a dead loop.
    void SetUp() override { dispatch::install(&loop); }
    void TearDown() override { dispatch::install(nullptr); }
    // Seconds after `from` at which the controls went away, stepping 10 ms at a time; none within `limit`.
    std::optional<double> hidesAfter(double limit) {
        // Adding 0.01 over and over drifts a little, and the 1e-9 keeps that drift from dropping
        // the last step at the limit.
        for (double t = 0.01; t <= limit + 1e-9; t += 0.01) {
            loop.advance(0.01);
            if (!state.controlsShown()) return t;
        }
        return std::nullopt;
    }
    dispatch::VirtualLoop loop;
    VisualsState state;
};

TEST_F(VisualsStateTest, OutsideFullScreenTheControlsStay) {
    for (int i = 0; i < 10; ++i) {
        state.pointerMoved();
        // Outside full screen a pointer event does not even schedule a hiding, so the long advance
        // after the loop has nothing to fire.
        EXPECT_FALSE(state.hidePending());
        loop.advance(0.5);
    }
    loop.advance(10);
    EXPECT_TRUE(state.controlsShown());
}

TEST_F(VisualsStateTest, InFullScreenTheControlsHideBetween275And300AfterTheLastPointerEvent) {
    // Seconds between pointer events and how many there are. The first row moves for 2.9 s in all,
    // longer than the 2.75 s after which an idle pointer may hide the controls.
    struct Cadence {
        double every;
        int events;
    } cadences[] = {{0.1, 30}, {0.07, 11}, {0.3, 8}, {1.0, 1}, {0.24, 9}};
    for (const Cadence& c : cadences) {
        // A new state for each row, so no deadline is carried over from the row before.
        VisualsState fresh;
        QWidget window;
        fresh.setWindow(&window);
        fresh.setFullScreen(true);
        for (int i = 0; i < c.events; ++i) {
            fresh.pointerMoved();
            EXPECT_TRUE(fresh.controlsShown());
            // No time passes after the last event, so the advances below are measured from it.
            if (i + 1 < c.events) loop.advance(c.every);
        }
        // Never before 2.75 s after the last event, always by 3.0 s.
        loop.advance(2.749);
        EXPECT_TRUE(fresh.controlsShown()) << c.every;
        // 2.749 s is just short of the lower limit, and another 0.252 s makes 3.001 s, just past
        // the upper one.
        loop.advance(0.252);
        EXPECT_FALSE(fresh.controlsShown()) << c.every;
        // The pointer hides with them and comes back on the next move, with the controls.
        EXPECT_EQ(window.cursor().shape(), Qt::BlankCursor);
        fresh.pointerMoved();
        EXPECT_TRUE(fresh.controlsShown());
        EXPECT_NE(window.cursor().shape(), Qt::BlankCursor);
    }
}

TEST_F(VisualsStateTest, LeavingFullScreenCancelsAPendingHide) {
    state.setFullScreen(true);
    state.pointerMoved();
    // Still short of 2.75 s, so the hiding is scheduled but has not happened.
    loop.advance(2.5);
    EXPECT_TRUE(state.hidePending());
    state.setFullScreen(false);
    state.stopHiding();
    EXPECT_FALSE(state.hidePending());
    // Five seconds is well past the 3 s by which a hiding left in place would have come due.
    EXPECT_EQ(hidesAfter(5), std::nullopt);

    // A hiding that comes due after leaving full screen some other way does nothing either.
    state.setFullScreen(true);
    state.pointerMoved();
    state.setFullScreen(false);
    EXPECT_EQ(hidesAfter(5), std::nullopt);
}

// MARK: the window

class VisualsWindowTest : public test::ModelFixture {
protected:
    void SetUp() override {
        test::ModelFixture::SetUp();
        log::Store::shared().setEcho(false);
        makeModel();
        controller = std::make_unique<VisualsWindowController>(*preferences, &renderer);
        // Notes whether the window still counts as visible at the moment of the callback; looking
        // after close() has returned could not tell the order.
        controller->onClose = [this] {
            ++closes;
            closedWhileShown = controller->isVisible();
        };
        controller->onVisibility = [this](bool v) { visibility.push_back(v); };
    }
    // The controller goes before the model it was shown with.
    void TearDown() override {
        controller.reset();
        test::ModelFixture::TearDown();
    }

    // Records the key presses that reach a widget past the application's filters.
    struct KeyProbe : QObject {
        std::vector<int> keys;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(event)->key());
            // Only listens: returning false lets the event go on to the widget.
            return false;
        }
    };

    // The build always fails, so no test here depends on a working GPU. Declared before the
    // controller, which holds its address and must not outlive it.
    MetalVisualsRenderer renderer{[] { return MetalVisualsRenderer::Outcome{0, MetalVisualsError{"test"}}; }};
    std::unique_ptr<VisualsWindowController> controller;
    int closes = 0;
    // Starts as true so that a callback that never comes fails the check for false.
    bool closedWhileShown = true;
    std::vector<bool> visibility;
};

TEST_F(VisualsWindowTest, EscapeLeavesFullScreenAndIsSwallowedThereOnly) {
    controller->show(*model);
    VisualsWindow* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Visuals");
    EXPECT_EQ(window->minimumSize(), QSize(900, 600));
    EXPECT_TRUE(controller->isVisible());
    KeyProbe probe;
    QWidget* target = controller->view();
    target->installEventFilter(&probe);

    QTest::keyClick(target, Qt::Key_Escape);
    // Outside full screen Escape reaches the widget like other keys and changes nothing in the
    // state.
    EXPECT_EQ(probe.keys, std::vector<int>{Qt::Key_Escape});
    EXPECT_FALSE(controller->state().fullScreen());

    controller->state().toggleFullScreen();
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_TRUE(controller->state().fullScreen());
    EXPECT_EQ(preferences->boolValue("visuals.fullScreen"), true);

    QTest::keyClick(target, Qt::Key_A);  // other keys pass and wake nothing
    QTest::keyClick(target, Qt::Key_Escape);
    // The second Escape is missing from the list: the one that leaves full screen is consumed
    // before the widget's filter sees it, while the A pressed before it came through.
    EXPECT_EQ(probe.keys, (std::vector<int>{Qt::Key_Escape, Qt::Key_A}));
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(controller->state().fullScreen());
    // Leaving with Escape also stores false, so the next show opens a normal window.
    EXPECT_EQ(preferences->boolValue("visuals.fullScreen"), false);
}

TEST_F(VisualsWindowTest, TheFullScreenButtonTogglesTheWindow) {
    controller->show(*model);
    VisualsWindow* window = controller->window();
    QPushButton* button = controller->view()->controls().fullScreen;
    QTest::mouseClick(button, Qt::LeftButton);
    // A click goes all the way to the real window, and the caption follows in both directions.
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(button->text(), "Exit Full Screen");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(button->text(), "Full Screen");
}

TEST_F(VisualsWindowTest, OnlyThisWindowsEventsCount) {
    controller->show(*model);
    controller->state().toggleFullScreen();
    QWidget other;
    other.resize(200, 200);
    other.show();
    KeyProbe probe;
    other.installEventFilter(&probe);

    // Pointer movement in another window does not keep the controls up; Escape there is its own.
    for (int i = 0; i < 30; ++i) {
        // Thirty moves 0.1 s apart add up to 3 s, by which idle controls must be gone. If these
        // moves counted, the last would be only 0.1 s old and the controls would still be up.
        QMouseEvent move(QEvent::MouseMove, QPointF(10 + i, 10 + i), other.mapToGlobal(QPointF(10 + i, 10 + i)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&other, &move);
        loop.advance(0.1);
    }
    EXPECT_FALSE(controller->state().controlsShown());
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_EQ(probe.keys, std::vector<int>{Qt::Key_Escape});
    // The other window's Escape went to that window's own probe and left full screen here alone.
    EXPECT_TRUE(controller->state().fullScreen());

    // Movement in this window brings them back.
    QMouseEvent here(QEvent::MouseMove, QPointF(50, 50), controller->view()->mapToGlobal(QPointF(50, 50)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(controller->view(), &here);
    EXPECT_TRUE(controller->state().controlsShown());
}

TEST_F(VisualsWindowTest, ShowingAgainReusesTheWindowAndItsMonitor) {
    controller->show(*model);
    VisualsWindow* first = controller->window();
    VisualsView* view = controller->view();
    controller->show(*model);
    EXPECT_EQ(controller->window(), first);
    EXPECT_EQ(controller->view(), view);
    EXPECT_TRUE(controller->monitorInstalled());
    // A second event monitor would handle each key and move twice, so showing again must keep the
    // first one.
    EXPECT_EQ(controller->monitorInstalls(), 1);
    EXPECT_TRUE(controller->state().controlsShown());
    EXPECT_TRUE(controller->state().visible());
    // The shaders were asked for on show: the test build failed, so every mode stays on the CPU.
    loop.advance(0.1);
    renderer.waitForBackground();
    loop.advance(0.1);
    EXPECT_EQ(renderer.state().kind, MetalVisualsRenderer::State::Kind::unavailable);
    EXPECT_FALSE(view->drawsOnGpu());
}

TEST_F(VisualsWindowTest, ClosingIsToldOnceAndLeavesFullScreenStored) {
    EXPECT_FALSE(controller->isVisible());
    controller->show(*model);
    controller->state().toggleFullScreen();
    ASSERT_EQ(preferences->boolValue("visuals.fullScreen"), true);

    controller->close();
    // The second call finds the window closed already and must not report it again.
    controller->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(closedWhileShown);  // the shell's metering rule no longer counts it
    EXPECT_FALSE(controller->isVisible());
    EXPECT_FALSE(controller->state().visible());
    EXPECT_TRUE(controller->state().controlsShown());
    EXPECT_FALSE(controller->monitorInstalled());
    // Closing keeps the flag, unlike leaving with Escape, and that is how the next show knows to
    // return to full screen.
    EXPECT_EQ(preferences->boolValue("visuals.fullScreen"), true);
    EXPECT_TRUE(visibility.empty());  // closing is not a visibility change

    // The window comes back in full screen; a new controller (a relaunch) enters it again.
    controller->show(*model);
    EXPECT_TRUE(controller->window()->isFullScreen());
    // Closing the window directly ends in the same callback as controller->close(), so the count
    // goes to 2.
    controller->window()->close();  // the user closes it
    EXPECT_EQ(closes, 2);
    // Shares nothing with the first controller but the preferences, the renderer and the model, so
    // its full screen can come only from the stored flag.
    VisualsWindowController relaunched(*preferences, &renderer);
    relaunched.show(*model);
    EXPECT_TRUE(relaunched.window()->isFullScreen());
    EXPECT_TRUE(relaunched.state().fullScreen());
}

TEST_F(VisualsWindowTest, VisibilityIsToldOnlyWhenItChanges) {
    controller->show(*model);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    // Lets events still queued from the first exposure arrive, so the empty list below also covers
    // them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(visibility.empty());
    // An exposure that keeps the window visible reports nothing.
    controller->updateVisibility();
    // Sent straight to the native window's handle, as the platform would after uncovering part of
    // it.
    QExposeEvent again(QRegion(0, 0, 10, 10));
    QApplication::sendEvent(controller->window()->windowHandle(), &again);
    EXPECT_TRUE(visibility.empty());

    controller->window()->showMinimized();
    QCoreApplication::processEvents();
    // The window counted as visible from show(), so the first report is the false from minimising.
    ASSERT_FALSE(visibility.empty());
    EXPECT_FALSE(visibility.back());
    EXPECT_FALSE(controller->state().visible());
    controller->window()->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibility.empty() && visibility.back(); }, 5000));
    EXPECT_TRUE(controller->state().visible());
    // Reports must alternate; two equal neighbours would mean that something unchanged was
    // reported.
    for (std::size_t i = 1; i < visibility.size(); ++i) EXPECT_NE(visibility[i], visibility[i - 1]) << i;
}

TEST_F(VisualsWindowTest, TheFrameIsRememberedThroughTheShellsMemory) {
    std::vector<std::string> names;
    // Set before the first show, when the window is placed. It records the name and puts the
    // window at a geometry larger than the 900 by 600 minimum, so the size is not forced up.
    controller->frameMemory = [&](QWidget& window, const std::string& name) {
        names.push_back(name);
        window.setGeometry(40, 50, 1000, 700);
        return true;
    };
    controller->show(*model);
    controller->show(*model);
    // Two shows but one name: the memory is asked only once, so showing again does not move a
    // window the user may have placed elsewhere.
    EXPECT_EQ(names, std::vector<std::string>{"QuillotoneVisuals"});
    EXPECT_EQ(controller->window()->size(), QSize(1000, 700));
}

}  // namespace
}  // namespace quill
