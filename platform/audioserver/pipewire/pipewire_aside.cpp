/*
 * Opens a connection whose loop the calling thread turns itself, so the callbacks run while
 * roundTrip() iterates it. open() makes the loop, context, core and registry in that order, then
 * waits for one round trip, during which the registry's globals reach the handler given at
 * construction. Callbacks and waiting loop share doneSeq_ and broken_. A failed open() leaves what
 * it made to the destructor.
 */
#include "platform/audioserver/pipewire/pipewire_aside.h"

#include "platform/audioserver/pipewire/pipewire_graph.h"

#include <algorithm>

namespace quill::hal {

void AsideConnection::global(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                             const spa_dict* props) {
    (void)permissions;
    (void)version;
    auto* a = static_cast<AsideConnection*>(data);
    if (type != nullptr && props != nullptr && a->onGlobal_) a->onGlobal_(id, type, props);
}

void AsideConnection::done(void* data, uint32_t id, int seq) {
    if (id == PW_ID_CORE) static_cast<AsideConnection*>(data)->doneSeq_ = seq;
}

void AsideConnection::error(void* data, uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    // An error on another object than the core, such as one failed bind, does not end the waits.
    if (connectionLost(id, res, message)) static_cast<AsideConnection*>(data)->broken_ = true;
}

AsideConnection::AsideConnection(Global onGlobal) : onGlobal_(std::move(onGlobal)) {}

bool AsideConnection::open(Clock::time_point until) {
    // Members named one by one: PipeWire 1.x added events (bound_props) that 0.3's headers lack.
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = guarded<done>;
        events.error = guarded<error>;
        return events;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = guarded<global>;
        return events;
    }();
    loop_ = pw_loop_new(nullptr);
    if (loop_ == nullptr) return false;
    context_ = pw_context_new(loop_, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", PW_KEY_APP_NAME, "Quillotone",
                                                       PW_KEY_APP_ID, "com.quillotone.app", nullptr), 0);
    if (context_ == nullptr) return false;
    pw_loop_enter(loop_);
    entered_ = true;
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) return false;
    pw_core_add_listener(core_, &coreHook_, &coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
    return roundTrip(until);
}

bool AsideConnection::roundTrip(Clock::time_point until) {
    if (core_ == nullptr) return false;
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    // The daemon answers in order, so a done with this seq means that what was sent before it has
    // been handled. Waits are cut at 100 ms: with 250 ms left and nothing arriving, they last 100,
    // 100 and about 50.
    while (doneSeq_ < seq && !broken_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pw_loop_iterate(loop_, int(std::min<int64_t>(left, 100)));
    }
    return !broken_;
}

// Works after an open() that stopped midway. Hooks go before their proxies, and the context before
// the loop it runs on.
AsideConnection::~AsideConnection() {
    if (registry_ != nullptr) {
        spa_hook_remove(&registryHook_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_ != nullptr) {
        spa_hook_remove(&coreHook_);
        pw_core_disconnect(core_);
    }
    if (entered_) pw_loop_leave(loop_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_loop_destroy(loop_);
}

}  // namespace quill::hal
