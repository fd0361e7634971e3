#include "platform/dispatch/dispatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quill::dispatch {

namespace {
std::atomic<Loop*> installed{nullptr};
}

void install(Loop* loop) { installed.store(loop); }

Loop& loop() {
    Loop* l = installed.load();
    if (l == nullptr) {
        std::fprintf(stderr, "quillotone: no dispatch loop installed\n");
        std::abort();
    }
    return *l;
}

Queue& Loop::background() {
    std::call_once(backgroundOnce_, [this] { background_ = makeSerialQueue("com.quillotone.app.background"); });
    return *background_;
}

std::shared_ptr<WorkItem> WorkItem::make(Job job) { return std::make_shared<WorkItem>(std::move(job)); }

void Queue::asyncAfter(double seconds, std::shared_ptr<WorkItem> item) {
    asyncAfter(seconds, [item = std::move(item)] { item->perform(); });
}

struct RepeatingTimer::Token {
    std::atomic<bool> cancelled{false};
    Job job;
};

RepeatingTimer::RepeatingTimer(double interval, Job job) : interval_(interval), token_(std::make_shared<Token>()) {
    token_->job = std::move(job);
}

std::shared_ptr<RepeatingTimer> RepeatingTimer::start(Queue& queue, double intervalSeconds, Job job) {
    std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer(intervalSeconds, std::move(job)));
    schedule(queue, intervalSeconds, timer->token_);
    return timer;
}

void RepeatingTimer::schedule(Queue& queue, double interval, std::shared_ptr<Token> token) {
    std::weak_ptr<Token> weak = token;
    queue.asyncAfter(interval, [&queue, interval, weak] {
        auto t = weak.lock();
        if (!t || t->cancelled.load()) return;
        t->job();
        if (!t->cancelled.load()) schedule(queue, interval, t);
    });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() { token_->cancelled.store(true); }

bool RepeatingTimer::isCancelled() const { return token_->cancelled.load(); }

}  // namespace quill::dispatch
