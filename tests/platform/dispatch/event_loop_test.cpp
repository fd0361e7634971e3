#include "platform/dispatch/event_loop.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quill::dispatch;

namespace {

TEST(EventLoopTest, RunsJobsInDueOrderUntilStopped) {
    EventLoop loop;
    install(&loop);
    std::vector<int> order;
    loop.main().asyncAfter(0.03, [&] { order.push_back(3); loop.stop(); });
    loop.main().asyncAfter(0.01, [&] { order.push_back(2); });
    loop.main().async([&] { order.push_back(1); });
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    install(nullptr);
}

TEST(EventLoopTest, SerialQueueRunsOnItsOwnThreadAndHandsBackToMain) {
    EventLoop loop;
    install(&loop);
    auto serial = loop.makeSerialQueue("com.quillotone.app.manager");
    std::thread::id mainThread = std::this_thread::get_id(), serialThread, handedBack;
    serial->async([&] {
        serialThread = std::this_thread::get_id();
        mainQueue().async([&] {
            handedBack = std::this_thread::get_id();
            loop.stop();
        });
    });
    loop.run();
    EXPECT_NE(serialThread, mainThread);
    EXPECT_EQ(handedBack, mainThread);
    EXPECT_EQ(serial->label(), "com.quillotone.app.manager");
    install(nullptr);
}

TEST(EventLoopTest, StopFromAnotherThreadEndsRun) {
    EventLoop loop;
    std::thread stopper([&] { loop.main().asyncAfter(0.01, [&] { loop.stop(); }); });
    loop.run();
    stopper.join();
    SUCCEED();
}

// A stop asked before a run begins is kept: the run ends at once, and the next run waits for its own.
// A serial queue's thread is stopped this way when the loop ends right after making it.
TEST(EventLoopTest, AStopBeforeTheRunEndsItAndIsUsedOnce) {
    quill::test::Watchdog guard("a stop asked before the run");
    EventLoop loop;
    loop.stop();
    loop.run();
    bool ran = false;
    loop.main().asyncAfter(0.01, [&] {
        ran = true;
        loop.stop();
    });
    loop.run();
    EXPECT_TRUE(ran);
    for (int i = 0; i < 200; ++i) {
        EventLoop shortLived;
        shortLived.makeSerialQueue("q");
    }
}

}  // namespace
