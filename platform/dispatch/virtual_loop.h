#pragma once
// Deterministic virtual time for tests: nothing runs until advance() or runPending() is called on the
// test thread, and then every due job of every queue runs in time order (ties in posting order).

#include "platform/dispatch/dispatch.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace quill::dispatch {

class VirtualLoop final : public Loop {
public:
    explicit VirtualLoop(double startUptime = 1000.0, double startWallClock = 1'800'000'000.0);
    ~VirtualLoop() override;

    Queue& main() override;
    std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
    double uptime() const override;
    double wallClock() const override;

    // Runs every job due up to now + seconds, moving the clocks to each job's time; ends at now + seconds.
    void advance(double seconds);
    // Runs the jobs due now (and those they post for now).
    void runPending() { advance(0); }
    // Sets the wall clock (the user or the network changed the time); the uptime goes on untouched.
    void setWallClock(double secondsSince1970);
    // Number of jobs waiting, due or not.
    size_t pendingCount() const;
    // Label of the queue whose job is running, empty outside a job.
    std::string currentLabel() const;

    void post(const std::string* label, double delay, Job job);

private:
    class VirtualQueue;
    struct Entry { double due; uint64_t seq; const std::string* label; Job job; };
    mutable std::mutex mutex_;
    double uptime_;
    double wallOffset_;
    uint64_t nextSeq_ = 0;
    std::multimap<std::pair<double, uint64_t>, Entry> jobs_;
    std::unique_ptr<VirtualQueue> main_;
    std::vector<std::shared_ptr<VirtualQueue>> serial_;
    const std::string* running_ = nullptr;
};

}  // namespace quill::dispatch
