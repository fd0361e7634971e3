// Wheel ownership and nudging through the application-wide filter, with real wheel events.
#include "app/kit/controls.h"
#include "app/kit/input_kit.h"
#include "tests/app/kit/kit_fixture.h"
#include "tests/app/kit/widget_events.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace quill;

namespace {

class NudgeTest : public test::KitTest {
protected:
    void SetUp() override {
        test::KitTest::SetUp();
        NudgeMonitor::shared().setClock([this] { return now; });
    }
    void TearDown() override {
        if (auto owner = NudgeMonitor::shared().owner()) NudgeMonitor::shared().unregisterNudge(*owner);
        NudgeMonitor::shared().setClock({});
        test::KitTest::TearDown();
    }
    double now = 100;
};

TEST_F(NudgeTest, PreciseDeltasAccumulateAndNotchedWheelsStepOncePerEvent) {
    auto& monitor = NudgeMonitor::shared();
    std::vector<int> steps;
    monitor.registerNudge("a", [&](int n) { steps.push_back(n); });
    struct Case { double dx, dy; bool precise; bool consumed; std::vector<int> steps; double left; };
    const std::vector<Case> cases{
        {0, 5, true, true, {}, 5},       // swallowed, no step yet
        {0, 2, true, true, {1}, 1},      // +7: one step, 1 left
        {0, -13, true, true, {-2}, -0},  // 1 - 13 = -12: two down
        {0, 0.1, false, true, {1}, 0},   // a notch is one step whatever its size
        {0, -3, false, true, {-1}, 0},
        {4, 4, true, false, {}, 0},      // not mainly vertical
        {-9, 2, false, false, {}, 0},
    };
    for (const auto& c : cases) {
        steps.clear();
        EXPECT_EQ(monitor.handleScroll(c.dx, c.dy, c.precise), c.consumed) << c.dx << "," << c.dy;
        EXPECT_EQ(steps, c.steps) << c.dx << "," << c.dy;
        EXPECT_DOUBLE_EQ(monitor.accumulated(), c.left) << c.dx << "," << c.dy;
    }
    // A remainder never carries over to another control.
    monitor.handleScroll(0, 4, true);
    monitor.registerNudge("b", [](int) {});
    EXPECT_EQ(monitor.accumulated(), 0);
    monitor.unregisterNudge("b");
    EXPECT_FALSE(monitor.handleScroll(0, 50, true));  // nobody owns the wheel
}

TEST_F(NudgeTest, WheelOverAFaderNudgesItAndSidewaysScrollsReachTheScrollArea) {
    QScrollArea area;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* a = new LongFader(nullptr, 1.0, 214, ConsoleMetrics::base, "a");
    auto* b = new LongFader(nullptr, 1.0, 214, ConsoleMetrics::base, "b");
    layout->addWidget(a);
    layout->addWidget(b);
    layout->addSpacing(800);
    area.setWidget(content);
    area.resize(200, 300);
    area.show();

    // B entered before A was left: B owns the wheel, once the pointer has rested on it (the area
    // scrolls: until then the wheel scrolls it).
    test::enter(a);
    test::enter(b);
    test::leave(a);
    EXPECT_EQ(NudgeMonitor::shared().owner(), QString("b.fader"));
    now += NudgeMonitor::scrollHoldSeconds;

    EXPECT_TRUE(test::wheel(b, QPoint(0, 5), QPoint(0, 0)));
    EXPECT_EQ(b->gain(), 1.0);
    test::wheel(b, QPoint(0, 2), QPoint(0, 0));
    EXPECT_NEAR(20 * std::log10(b->gain()), 0.5, 1e-4);
    test::wheel(b, QPoint(0, -13), QPoint(0, 0));
    EXPECT_NEAR(20 * std::log10(b->gain()), -0.5, 1e-4);
    test::wheel(b, QPoint(), QPoint(0, 120));
    EXPECT_NEAR(20 * std::log10(b->gain()), 0.0, 1e-4);
    EXPECT_EQ(a->gain(), 1.0);

    // The fader itself does not scroll, so the desktop hands its wheel events on to the scroll area's
    // viewport, where the filter sees them again. Equal sideways and vertical deltas nudge nothing and
    // scroll the area; a vertical one over the owner is used up and scrolls nothing.
    const int before = area.verticalScrollBar()->value();
    EXPECT_FALSE(test::wheel(b, QPoint(), QPoint(-120, -120)));
    test::wheel(area.viewport(), QPoint(), QPoint(-120, -120));
    EXPECT_NEAR(20 * std::log10(b->gain()), 0.0, 1e-4);
    EXPECT_GT(area.verticalScrollBar()->value(), before);
    const int scrolled = area.verticalScrollBar()->value();
    now += NudgeMonitor::scrollHoldSeconds;  // the area's own scroll keeps the wheel that long
    const QPointF overB = area.viewport()->mapFromGlobal(b->mapToGlobal(QPointF(5, 5)));
    EXPECT_TRUE(test::wheel(area.viewport(), QPoint(), QPoint(0, -120), overB));
    EXPECT_EQ(area.verticalScrollBar()->value(), scrolled);
    EXPECT_NEAR(20 * std::log10(b->gain()), -0.5, 1e-4);

    // With the pointer elsewhere in the area (the area carried B away from under a pointer that did not
    // move, and no leave came), the wheel scrolls the area though B still owns it.
    const QPointF overA = area.viewport()->mapFromGlobal(a->mapToGlobal(QPointF(5, 5)));
    test::wheel(area.viewport(), QPoint(), QPoint(0, -120), overA);
    EXPECT_GT(area.verticalScrollBar()->value(), scrolled);
    EXPECT_NEAR(20 * std::log10(b->gain()), -0.5, 1e-4);
    area.verticalScrollBar()->setValue(scrolled);

    // Leaving the owner releases the wheel; then every scroll reaches the area.
    test::leave(b);
    EXPECT_FALSE(NudgeMonitor::shared().owner());
    test::wheel(area.viewport(), QPoint(), QPoint(0, -120));
    EXPECT_GT(area.verticalScrollBar()->value(), scrolled);
    EXPECT_NEAR(20 * std::log10(b->gain()), -0.5, 1e-4);
}

TEST_F(NudgeTest, ADetentSliderNudgesByItsOwnIdentifier) {
    DetentSlider slider("Bass", nullptr, 0, DetentSpec::bass(), ConsoleMetrics::base, "strip1");
    slider.resize(100, 40);
    slider.show();
    test::enter(&slider);
    EXPECT_EQ(NudgeMonitor::shared().owner(), QString("strip1.Bass"));
    test::wheel(&slider, QPoint(), QPoint(0, 120));
    EXPECT_EQ(slider.value(), 1.0f);  // no detent pull on nudges
    slider.hide();                     // disappearing releases the wheel
    EXPECT_FALSE(NudgeMonitor::shared().owner());
}

}  // namespace
