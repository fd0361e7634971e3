#pragma once
// The application's driver: the main queue runs inside the Qt event loop of the thread that made the
// loop (the GUI thread), so jobs and widgets share one thread; serial queues have threads of their own.
// Posting is thread-safe from any thread.

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/event_loop.h"

#include <memory>

class QObject;

namespace quill::dispatch {

class QtLoop final : public Loop {
public:
    // Needs a QCoreApplication; call on the thread that runs its event loop.
    QtLoop();
    ~QtLoop() override;

    Queue& main() override;
    std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
    double uptime() const override;
    double wallClock() const override;
    // As EventLoop::stopQueues().
    void stopQueues() { threads_.stopQueues(); }

private:
    class MainQueue;
    std::unique_ptr<MainQueue> main_;
    EventLoop threads_;  // serial queues and the clocks
};

}  // namespace quill::dispatch
