// Ctrl-C and SIGTERM are taken by one waiting thread, every one of them: a stop already under way that
// something held up is told again by the next signal, and a signal that came before anyone listened is
// kept for the action set later.
#include "app/shell/stop_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace quill {
namespace {

bool within5s(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Run in a forked child, which has this thread alone: the signals sent to the process reach the waiting
// thread and nothing else. The exit status counts the actions run.
[[noreturn]] void signalTwiceAfterAnEarlyOne() {
    StopSignals stop;
    ::kill(::getpid(), SIGTERM);
    if (!within5s([&] { return stop.received(); })) std::_Exit(20);
    std::atomic<int> runs{0};
    stop.onStop([&] { ++runs; });  // the early signal: at once
    for (int number : {SIGINT, SIGTERM}) {
        const int before = runs;
        ::kill(::getpid(), number);
        if (!within5s([&] { return runs > before; })) break;
    }
    std::_Exit(runs);
}

TEST(StopSignalsDeathTest, EverySignalRunsTheActionAndOneBeforeTheActionIsKept) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(signalTwiceAfterAnEarlyOne(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace quill
