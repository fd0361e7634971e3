#pragma once
// Ends the test program when what it guards blocks for good (a read of a named pipe, say), so that a
// hang shows as a failure naming the case instead of stalling the whole run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace quill::test {

class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds bound = std::chrono::seconds(30))
        : thread_([what = std::move(what), bound, done = done_.get_future()] {
              if (done.wait_for(bound) == std::future_status::ready) return;
              std::fprintf(stderr, "blocked for good: %s\n", what.c_str());
              std::_Exit(1);
          }) {}
    ~Watchdog() {
        done_.set_value();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::promise<void> done_;
    std::thread thread_;
};

}  // namespace quill::test
