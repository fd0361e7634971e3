#include "app/shell/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace quill {

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([this] { wait(); });
}

StopSignals::~StopSignals() {
    closing_ = true;
    waiter_.join();
}

void StopSignals::wait() {
    const sigset_t set = stopSet();
    // Short waits, so that the destructor can end this thread without a signal of its own.
    const timespec step{0, 100'000'000};
    while (!closing_) {
        if (sigtimedwait(&set, nullptr, &step) < 0) continue;  // timed out or interrupted
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            if (received_.exchange(true)) continue;
            action = action_;
        }
        if (action) action();
    }
}

void StopSignals::onStop(std::function<void()> action) {
    std::unique_lock lock(mutex_);
    action_ = action;
    if (received_) {
        lock.unlock();
        if (action) action();
    }
}

}  // namespace quill
