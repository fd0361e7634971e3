#pragma once
// Queues, timers and clocks. Engine code never reads a clock or sleeps: it asks this layer for the
// uptime and the wall clock and schedules work on queues. The driver behind the queues is one Loop per
// process: a real-time EventLoop for headless runs, a VirtualLoop in tests, a Qt loop in the app.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quill::dispatch {

using Job = std::function<void()>;

// A job that can be cancelled before it runs; cancelling after it ran does nothing.
class WorkItem {
public:
    static std::shared_ptr<WorkItem> make(Job job);
    explicit WorkItem(Job job) : job_(std::move(job)) {}
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    void perform() { if (!cancelled_ && job_) job_(); }
private:
    Job job_;
    bool cancelled_ = false;
};

// A serial queue: jobs run one at a time, in the order they fall due (ties in posting order).
// Posting is thread-safe.
class Queue {
public:
    virtual ~Queue() = default;
    virtual void async(Job job) = 0;
    virtual void asyncAfter(double seconds, Job job) = 0;
    void asyncAfter(double seconds, std::shared_ptr<WorkItem> item);
    virtual const std::string& label() const = 0;
};

// A repeating job on a queue. The first run comes one interval after start. cancel() (or destroying
// the last reference) stops it; a run already posted is skipped.
class RepeatingTimer {
public:
    static std::shared_ptr<RepeatingTimer> start(Queue& queue, double intervalSeconds, Job job);
    ~RepeatingTimer();
    void cancel();
    bool isCancelled() const;
    double interval() const { return interval_; }
private:
    struct Token;
    RepeatingTimer(double interval, Job job);
    static void schedule(Queue& queue, double interval, std::shared_ptr<Token> token);
    double interval_;
    std::shared_ptr<Token> token_;
};

// The process's driver: the main queue, serial queues and the two clocks.
class Loop {
public:
    virtual ~Loop() = default;
    virtual Queue& main() = 0;
    virtual std::shared_ptr<Queue> makeSerialQueue(const std::string& label) = 0;
    // Seconds since some fixed point, never going backwards (the system uptime).
    virtual double uptime() const = 0;
    // Seconds since 1970-01-01 UTC.
    virtual double wallClock() const = 0;
    // The queue for background work (analysis, file reading) whose results go back to the main queue;
    // made on first use.
    virtual Queue& background();

private:
    std::once_flag backgroundOnce_;
    std::shared_ptr<Queue> background_;
};

// The installed loop. install() is called once at start (or per test); the loop must outlive its use.
void install(Loop* loop);
Loop& loop();
inline Queue& mainQueue() { return loop().main(); }
inline double uptime() { return loop().uptime(); }
inline double now() { return loop().wallClock(); }
inline Queue& backgroundQueue() { return loop().background(); }

}  // namespace quill::dispatch
