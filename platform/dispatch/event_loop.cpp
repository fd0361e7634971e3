#include "platform/dispatch/event_loop.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quill::dispatch {

namespace {
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

class EventLoop::ThreadQueue final : public Queue {
public:
    explicit ThreadQueue(std::string label) : label_(std::move(label)) {}
    ~ThreadQueue() override { stopThread(); }

    void async(Job job) override { asyncAfter(0, std::move(job)); }
    void asyncAfter(double seconds, Job job) override {
        std::lock_guard lock(mutex_);
        double due = steadySeconds() + (seconds > 0 ? seconds : 0);
        jobs_.emplace(std::make_pair(due, seq_++), std::move(job));
        wake_.notify_one();
    }
    using Queue::asyncAfter;
    const std::string& label() const override { return label_; }

    // Runs jobs on the calling thread until stop(). A stop asked before the run began ends it at once
    // (a serial queue's thread may be stopped before it first takes the lock); each stop ends one run.
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (jobs_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto it = jobs_.begin();
            double wait = it->first.first - steadySeconds();
            if (wait > 0) {
                wake_.wait_for(lock, std::chrono::duration<double>(wait));
                continue;
            }
            Job job = std::move(it->second);
            jobs_.erase(it);
            lock.unlock();
            job();
            lock.lock();
        }
        stopping_ = false;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    void startThread() {
        thread_ = std::thread([this] { run(); });
    }
    void stopThread() {
        if (!thread_.joinable()) return;
        stop();
        thread_.join();
    }

private:
    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::pair<double, uint64_t>, Job> jobs_;
    uint64_t seq_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

EventLoop::EventLoop() : main_(std::make_unique<ThreadQueue>("main")) {}

EventLoop::~EventLoop() { stopQueues(); }

void EventLoop::stopQueues() {
    for (auto& q : serial_) q->stopThread();
}

Queue& EventLoop::main() { return *main_; }

std::shared_ptr<Queue> EventLoop::makeSerialQueue(const std::string& label) {
    auto q = std::make_shared<ThreadQueue>(label);
    q->startThread();
    serial_.push_back(q);
    return q;
}

double EventLoop::uptime() const { return steadySeconds(); }

double EventLoop::wallClock() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void EventLoop::run() { main_->run(); }
void EventLoop::stop() { main_->stop(); }

}  // namespace quill::dispatch
