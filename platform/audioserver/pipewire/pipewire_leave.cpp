// The PipeWire server when the program ends: one time limit for every call and for the server's own end.
// The loop's lock can be held for many seconds by PipeWire's own work in our loop thread (an adapter
// setting itself up for an absurd graph rate), so while leaving, work that needs the loop runs from a
// thread of its own and is given up when the lock does not come in time. Then the IO stops without it, and
// what is the user's goes back through a short connection of its own: each moved stream's own target,
// each carried JACK application's links. Our sinks go with the process, and the session manager plays the
// streams where their targets say.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/audioserver/pipewire/pipewire_aside.h"
#include "platform/log/log.h"

#include <pipewire/extensions/metadata.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace quill::hal {

namespace {

using Clock = std::chrono::steady_clock;

// Of the time to leave, what is kept for giving back without the loop.
constexpr double kGiveBackSeconds = 0.4;
// While leaving, a loop whose lock does not come within this is busy with work of its own: waiting longer
// only lets that work grow (it also takes memory the process must give back as it ends).
constexpr double kLoopAnswerSeconds = 0.3;

int64_t nanosOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Writes the targets into the "default" metadata and makes the links (lingering), through a connection of
// its own; whether the daemon took them by `until`.
bool giveBackAside(const std::vector<PipeWireAudioServer::Impl::MetadataWrite>& targets,
                   const std::vector<std::pair<uint32_t, uint32_t>>& links, Clock::time_point until) {
    uint32_t defaults = SPA_ID_INVALID;
    AsideConnection a([&](uint32_t id, const char* type, const spa_dict* props) {
        if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
        const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        if (name != nullptr && std::strcmp(name, "default") == 0) defaults = id;
    });
    if (!a.open(until)) return false;
    std::vector<pw_proxy*> proxies;
    if (!targets.empty() && defaults != SPA_ID_INVALID) {
        auto* m = static_cast<pw_metadata*>(
            pw_registry_bind(a.registry(), defaults, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (m != nullptr) {
            for (const auto& [node, key, value] : targets)
                pw_metadata_set_property(m, node, key.c_str(), value ? "Spa:Id" : nullptr, value ? value->c_str() : nullptr);
            proxies.push_back(reinterpret_cast<pw_proxy*>(m));
        }
    }
    for (const auto& [out, in] : links) {
        pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "true", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", in);
        if (auto* p = static_cast<pw_proxy*>(
                pw_core_create_object(a.core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0)))
            proxies.push_back(p);
        pw_properties_free(props);
    }
    const bool given = a.roundTrip(until) && (targets.empty() || defaults != SPA_ID_INVALID);
    for (pw_proxy* p : proxies) pw_proxy_destroy(p);
    return given;
}

}  // namespace

void PipeWireAudioServer::leaveWithin(double seconds) {
    const int64_t by = nanosOf(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(std::max(0.0, seconds))));
    int64_t was = impl_->leaveBy.load();
    while ((was == 0 || by < was) && !impl_->leaveBy.compare_exchange_weak(was, by)) {
    }
}

Clock::time_point PipeWireAudioServer::Impl::leaveDeadline() const {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(leaveBy.load())));
}

Clock::time_point PipeWireAudioServer::Impl::loopDeadline() const {
    return leaveDeadline() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kGiveBackSeconds));
}

double PipeWireAudioServer::Impl::within(double seconds) const {
    if (!leavingNow()) return seconds;
    return std::clamp(std::chrono::duration<double>(leaveDeadline() - Clock::now()).count(), 0.0, seconds);
}

bool PipeWireAudioServer::Impl::runWithLoop(const std::function<void()>& work, Clock::time_point until) {
    struct Handoff {
        std::mutex mutex;
        std::condition_variable changed;
        enum { waiting, running, done, dropped } state = waiting;
    };
    auto handoff = std::make_shared<Handoff>();
    const std::function<void()>* job = &work;
    // Once dropped, the thread touches neither `work` nor anything of the caller's; this Impl is never freed
    // then (the loop may still be inside it).
    std::thread([this, handoff, job] {
        pw_thread_loop_lock(loop);
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->state == Handoff::dropped) {
                pw_thread_loop_unlock(loop);
                return;
            }
            handoff->state = Handoff::running;
        }
        (*job)();
        pw_thread_loop_unlock(loop);
        std::lock_guard lock(handoff->mutex);
        handoff->state = Handoff::done;
        handoff->changed.notify_all();
    }).detach();
    until = std::min(until, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(kLoopAnswerSeconds)));
    std::unique_lock lock(handoff->mutex);
    if (handoff->changed.wait_until(lock, until, [&] { return handoff->state == Handoff::done; })) return true;
    if (handoff->state == Handoff::running) {
        // Under way: its own waits end with the time to leave.
        handoff->changed.wait(lock, [&] { return handoff->state == Handoff::done; });
        return true;
    }
    handoff->state = Handoff::dropped;
    lock.unlock();
    loopLost = true;
    // The caller frees what the blocks use once this returns, undone or not.
    haltIO();
    return false;
}

void PipeWireAudioServer::Impl::haltIO() {
    ioHalted.store(true);
    const auto until = leaveDeadline();
    while (inCycle.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

std::vector<PipeWireAudioServer::Impl::MetadataWrite> PipeWireAudioServer::Impl::targetsGivenBack() {
    // As the loop would send each back, the memory's write last.
    std::vector<MetadataWrite> writes;
    collectedWrites = &writes;
    for (const auto& [node, m] : moved) {
        if (nodes.count(node)) placeStream(node, givenBackTarget(node, &m));
    }
    collectedWrites = nullptr;
    return writes;
}

void PipeWireAudioServer::Impl::leaveWithoutLoop() {
    static const log::Logger logger("pipewire");
    haltIO();
    const auto until = leaveDeadline();
    std::vector<MetadataWrite> targets;
    std::vector<std::pair<uint32_t, uint32_t>> links;
    {
        std::unique_lock lock(mutex, std::defer_lock);
        while (!lock.try_lock()) {
            if (Clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The loop may still run our handlers after us: they tell no one.
        for (auto& r : listeners) r.alive->store(false);
        listeners.clear();
        if (!connected) return;
        targets = targetsGivenBack();
        links = jackLinksGivenBack();
    }
    const bool given = (targets.empty() && links.empty()) || giveBackAside(targets, links, until);
    logger.notice("left while the sound server's loop was busy: %zu target writes and %zu JACK links given back%s",
                  targets.size(), links.size(), given ? "" : " (not confirmed in time)");
}

}  // namespace quill::hal
