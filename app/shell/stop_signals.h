#pragma once
// Ctrl-C and SIGTERM from the first moment of the run. SIGINT and SIGTERM are blocked in the creating
// thread (and so in every thread it starts afterwards) and taken by one waiting thread, so no other
// thread is interrupted and a signal that arrives during start-up is not lost. Every signal runs the
// action, not only the first: a stop already under way is told again (and may then end at once).
// Create it first in main().

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace quill {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop signal has arrived.
    bool received() const { return received_.load(); }
    // Runs `action` on the waiting thread for each signal that arrives, and at once (on the calling
    // thread) when one has arrived already. Replaces any earlier action.
    void onStop(std::function<void()> action);

private:
    void wait();

    std::atomic<bool> received_{false};
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::function<void()> action_;
    std::thread waiter_;
};

}  // namespace quill
