#pragma once
// A short connection to the daemon of its own, driven from the calling thread: for what must reach the
// session while the server's own loop cannot be had (leaving), or from another process (the keeper of the
// default output). Every wait is bounded by the time given.

#include <pipewire/pipewire.h>

#include <chrono>
#include <functional>

namespace quill::hal {

class AsideConnection {
public:
    using Clock = std::chrono::steady_clock;
    // Each global the registry announces: its id, type and properties.
    using Global = std::function<void(uint32_t id, const char* type, const spa_dict* props)>;

    explicit AsideConnection(Global onGlobal);
    ~AsideConnection();
    AsideConnection(const AsideConnection&) = delete;
    AsideConnection& operator=(const AsideConnection&) = delete;

    // Connects and reads the registry; whether the daemon answered by `until`.
    bool open(Clock::time_point until);
    // Whether the daemon answered everything sent so far by `until`.
    bool roundTrip(Clock::time_point until);
    pw_core* core() const { return core_; }
    pw_registry* registry() const { return registry_; }

private:
    static void global(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                       const spa_dict* props);
    static void done(void* data, uint32_t id, int seq);
    static void error(void* data, uint32_t id, int seq, int res, const char* message);

    Global onGlobal_;
    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreHook_{};
    spa_hook registryHook_{};
    int doneSeq_ = -1;
    bool broken_ = false;
    bool entered_ = false;
};

}  // namespace quill::hal
