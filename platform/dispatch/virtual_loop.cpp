#include "platform/dispatch/virtual_loop.h"

#include <algorithm>

namespace quill::dispatch {

class VirtualLoop::VirtualQueue final : public Queue {
public:
    VirtualQueue(VirtualLoop& loop, std::string label) : loop_(loop), label_(std::move(label)) {}
    void async(Job job) override { loop_.post(&label_, 0, std::move(job)); }
    void asyncAfter(double seconds, Job job) override { loop_.post(&label_, seconds, std::move(job)); }
    using Queue::asyncAfter;
    const std::string& label() const override { return label_; }
private:
    VirtualLoop& loop_;
    std::string label_;
};

VirtualLoop::VirtualLoop(double startUptime, double startWallClock)
    : uptime_(startUptime), wallOffset_(startWallClock - startUptime),
      main_(std::make_unique<VirtualQueue>(*this, "main")) {}

VirtualLoop::~VirtualLoop() = default;

Queue& VirtualLoop::main() { return *main_; }

std::shared_ptr<Queue> VirtualLoop::makeSerialQueue(const std::string& label) {
    auto q = std::make_shared<VirtualQueue>(*this, label);
    std::lock_guard lock(mutex_);
    serial_.push_back(q);  // kept alive: jobs refer to the label
    return q;
}

double VirtualLoop::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

void VirtualLoop::setWallClock(double secondsSince1970) {
    std::lock_guard lock(mutex_);
    wallOffset_ = secondsSince1970 - uptime_;
}

double VirtualLoop::wallClock() const {
    std::lock_guard lock(mutex_);
    return uptime_ + wallOffset_;
}

void VirtualLoop::post(const std::string* label, double delay, Job job) {
    std::lock_guard lock(mutex_);
    double due = uptime_ + (delay > 0 ? delay : 0);
    uint64_t seq = nextSeq_++;
    jobs_.emplace(std::make_pair(due, seq), Entry{due, seq, label, std::move(job)});
}

void VirtualLoop::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = uptime_ + std::max(0.0, seconds);
    }
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            auto it = jobs_.begin();
            if (it == jobs_.end() || it->second.due > target) break;
            entry = std::move(it->second);
            jobs_.erase(it);
            uptime_ = std::max(uptime_, entry.due);
            running_ = entry.label;
        }
        entry.job();
        std::lock_guard lock(mutex_);
        running_ = nullptr;
    }
    std::lock_guard lock(mutex_);
    uptime_ = std::max(uptime_, target);
}

size_t VirtualLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

std::string VirtualLoop::currentLabel() const {
    std::lock_guard lock(mutex_);
    return running_ ? *running_ : std::string();
}

}  // namespace quill::dispatch
