// The application's main queue inside the Qt event loop.

#include "platform/dispatch/qt/qt_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quill::dispatch {
namespace {

// Runs the Qt event loop until `done` or two seconds have passed.
template <class Done>
bool spin(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(QtLoop, MainJobsRunOnTheEventLoopThreadInOrderAndWhenDue) {
    QtLoop loop;
    install(&loop);
    std::vector<int> order;
    const auto mainThread = std::this_thread::get_id();
    mainQueue().asyncAfter(0.05, [&] { order.push_back(3); });
    mainQueue().async([&] { order.push_back(1); });
    mainQueue().async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());  // nothing runs until the event loop does

    // A background job hands its result back to the main thread.
    std::atomic<bool> handedBack{false};
    backgroundQueue().async([&] {
        EXPECT_NE(std::this_thread::get_id(), mainThread);
        mainQueue().asyncAfter(0.01, [&] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            handedBack = true;
        });
    });
    const double start = uptime();
    ASSERT_TRUE(spin([&] { return order.size() == 3 && handedBack; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_GE(uptime() - start, 0.045);

    // A cancelled work item never runs; a repeating timer repeats on the main queue.
    auto item = WorkItem::make([&] { order.push_back(99); });
    mainQueue().asyncAfter(0.01, item);
    item->cancel();
    int ticks = 0;
    auto timer = RepeatingTimer::start(mainQueue(), 0.01, [&] { ++ticks; });
    EXPECT_TRUE(spin([&] { return ticks >= 3; }));
    timer->cancel();
    EXPECT_EQ(order.size(), 3u);
    install(nullptr);
}

}  // namespace
}  // namespace quill::dispatch
