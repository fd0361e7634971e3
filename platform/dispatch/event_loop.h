#pragma once
// Real time for headless runs: the main queue runs on the thread that calls run(); each serial queue
// has a thread of its own. Posting is thread-safe from any thread.

#include "platform/dispatch/dispatch.h"

#include <atomic>
#include <vector>

namespace quill::dispatch {

class EventLoop final : public Loop {
public:
    EventLoop();
    ~EventLoop() override;

    Queue& main() override;
    std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
    double uptime() const override;
    double wallClock() const override;

    // Runs the main queue until stop() is called (from any thread or a job).
    void run();
    void stop();
    // Ends the serial queues' threads (the background queue's too): a job under way finishes, the rest
    // never run. At the end of the program, before the loop is uninstalled, so that no job of theirs
    // (a background result on its way to the main queue) looks for a loop that is gone.
    void stopQueues();

private:
    class ThreadQueue;
    std::unique_ptr<ThreadQueue> main_;
    std::vector<std::shared_ptr<ThreadQueue>> serial_;
};

}  // namespace quill::dispatch
