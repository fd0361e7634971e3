#include "app/shell/stop_signals.h"

#include <pthread.h>
#include <signal.h>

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
    // A signal aimed at the waiting thread alone ends its wait; it is blocked everywhere, so it stays
    // pending for that thread until taken, and no one else sees it.
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
}

void StopSignals::wait() {
    const sigset_t set = stopSet();
    // No timeout: at rest this thread never wakes.
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (closing_) return;
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            received_ = true;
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
