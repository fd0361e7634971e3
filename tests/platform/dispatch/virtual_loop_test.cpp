/*
 * Drives timers and queues on a clock that moves only when a test advances it, so delays are exact
 * and no test waits. The fixture installs its loop, and the free functions mainQueue,
 * backgroundQueue, uptime and now then act on that loop. Jobs of the different queues run inside
 * advance or runPending.
 */
#include "platform/dispatch/virtual_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quill::dispatch;

namespace {

struct VirtualLoopTest : ::testing::Test {
    // Uptime starts at 100 and the wall clock at 1.7 billion seconds, so the two cannot be
    // mistaken for each other.
    VirtualLoop loop{100.0, 1'700'000'000.0};
    void SetUp() override { install(&loop); }
    // Uninstalls the loop before the fixture, and the loop in it, is destroyed.
    void TearDown() override { install(nullptr); }
};

TEST_F(VirtualLoopTest, JobsRunInTimeOrderAcrossQueuesOnlyWhenDue) {
    auto serial = loop.makeSerialQueue("com.quillotone.app.manager");
    std::vector<std::string> ran;
    mainQueue().asyncAfter(0.5, [&] { ran.push_back("main 0.5 at " + std::to_string(uptime())); });
    serial->asyncAfter(0.2, [&] { ran.push_back("serial 0.2 " + loop.currentLabel()); });
    mainQueue().async([&] { ran.push_back("main now"); });
    serial->async([&] { ran.push_back("serial now"); });
    EXPECT_TRUE(ran.empty());
    loop.advance(0.3);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], "main now");
    EXPECT_EQ(ran[1], "serial now");
    EXPECT_EQ(ran[2], "serial 0.2 com.quillotone.app.manager");
    EXPECT_DOUBLE_EQ(uptime(), 100.3);
    loop.advance(1);
    ASSERT_EQ(ran.size(), 4u);
    // The job sees its own due time, 100.5, and not 101.3, where this advance ends.
    EXPECT_EQ(ran[3], "main 0.5 at " + std::to_string(100.5));
    EXPECT_DOUBLE_EQ(now() - uptime(), 1'700'000'000.0 - 100.0);
    // Setting the wall clock back moves neither the uptime nor what is due.
    mainQueue().asyncAfter(1, [&] { ran.push_back("after the clock change"); });
    // The job above is due at uptime 101.3 + 1 = 102.3, whatever the wall clock says.
    loop.setWallClock(1'600'000'000.0);
    EXPECT_DOUBLE_EQ(now(), 1'600'000'000.0);
    EXPECT_DOUBLE_EQ(uptime(), 101.3);
    loop.advance(1);
    EXPECT_EQ(ran.back(), "after the clock change");
}

TEST_F(VirtualLoopTest, JobsPostedForNowByARunningJobRunInTheSameAdvance) {
    int count = 0;
    mainQueue().async([&] { mainQueue().async([&] { ++count; }); ++count; });
    loop.runPending();
    EXPECT_EQ(count, 2);
}

TEST_F(VirtualLoopTest, CancelledWorkItemNeverRuns) {
    int runs = 0;
    auto item = WorkItem::make([&] { ++runs; });
    auto other = WorkItem::make([&] { runs += 10; });
    mainQueue().asyncAfter(1.0, item);
    mainQueue().asyncAfter(1.0, other);
    item->cancel();
    loop.advance(2);
    EXPECT_EQ(runs, 10);
}

TEST_F(VirtualLoopTest, RepeatingTimerTicksEveryIntervalUntilCancelledOrReleased) {
    std::vector<double> ticks;
    // 0.25 and its multiples are exact in binary, so the ticks can be compared for equality.
    auto timer = RepeatingTimer::start(mainQueue(), 0.25, [&] { ticks.push_back(uptime() - 100.0); });
    loop.advance(1.0);
    EXPECT_EQ(ticks, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    timer->cancel();
    loop.advance(1.0);
    EXPECT_EQ(ticks.size(), 4u);

    int released = 0;
    auto second = RepeatingTimer::start(mainQueue(), 0.1, [&] { ++released; });
    // Ticks fall at about 0.1, 0.2 and 0.3; dropping the handle then stops the timer without a
    // cancel.
    loop.advance(0.35);
    second.reset();
    loop.advance(1.0);
    EXPECT_EQ(released, 3);
}

TEST_F(VirtualLoopTest, TimerCancelledFromItsOwnJobStops) {
    int ticks = 0;
    // Declared first so that the job can capture it by reference and cancel the timer that runs
    // it.
    std::shared_ptr<RepeatingTimer> timer;
    timer = RepeatingTimer::start(mainQueue(), 1.0, [&] { if (++ticks == 2) timer->cancel(); });
    loop.advance(10);
    EXPECT_EQ(ticks, 2);
}

TEST_F(VirtualLoopTest, BackgroundWorkHandsItsResultBackToTheMainQueue) {
    std::vector<std::string> ran;
    backgroundQueue().async([&] {
        ran.push_back(loop.currentLabel());
        mainQueue().async([&] { ran.push_back(loop.currentLabel()); });
    });
    EXPECT_EQ(&backgroundQueue(), &loop.background());
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"com.quillotone.app.background", "main"}));
}

}  // namespace
