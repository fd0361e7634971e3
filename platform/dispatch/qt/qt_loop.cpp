#include "platform/dispatch/qt/qt_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace quill::dispatch {

class QtLoop::MainQueue final : public Queue {
public:
    MainQueue() : context_(new QObject) {}
    ~MainQueue() override { delete context_; }

    void async(Job job) override {
        QMetaObject::invokeMethod(context_, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
    }

    void asyncAfter(double seconds, Job job) override {
        if (!(seconds > 0)) {
            async(std::move(job));
            return;
        }
        // The timer is started on the main thread, whichever thread posts.
        const int ms = int(std::min(std::ceil(seconds * 1000.0), 2'000'000'000.0));
        QPointer<QObject> context(context_);
        QMetaObject::invokeMethod(
            context_,
            [context, ms, job = std::move(job)]() mutable {
                if (context) QTimer::singleShot(ms, Qt::PreciseTimer, context, [job = std::move(job)] { job(); });
            },
            Qt::QueuedConnection);
    }
    using Queue::asyncAfter;

    const std::string& label() const override { return label_; }

private:
    QObject* context_;  // lives on the loop's thread; deleting it drops every job not yet run
    std::string label_ = "main";
};

QtLoop::QtLoop() : main_(std::make_unique<MainQueue>()) {}

QtLoop::~QtLoop() = default;

Queue& QtLoop::main() { return *main_; }

std::shared_ptr<Queue> QtLoop::makeSerialQueue(const std::string& label) { return threads_.makeSerialQueue(label); }

double QtLoop::uptime() const { return threads_.uptime(); }

double QtLoop::wallClock() const { return threads_.wallClock(); }

}  // namespace quill::dispatch
