// The PipeWire server's audio: its life (connecting, the loop's timer, losing the daemon), process
// taps, private aggregate devices, IO callbacks as filter nodes in the real-time data thread, the links
// they need and the links a tap's mute holds back, and the program's own sounds.
#include "platform/audioserver/pipewire/pipewire_graph.h"

#include "platform/audioserver/io_thread.h"
#include "platform/audioserver/signal_source.h"
#include "platform/log/log.h"
#include "platform/log/printable.h"

#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
#include <pipewire/extensions/metadata.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace quill::hal {

namespace {

using Impl = PipeWireAudioServer::Impl;
using Clock = std::chrono::steady_clock;

constexpr double kTimerSeconds = 0.1;
constexpr int kReconnectTicks = 5;  // every half second
constexpr int kLinkAttempts = 3;
// How long a new stream of a routed application waits on its sink for its route before it plays where it
// would have played: a route is made in a fraction of that, even on a loaded machine.
constexpr double kParkSeconds = 3.0;
// How long a routed application's sink stays after the application was last seen running: its next sound
// soon after (a program started for each sound) starts on it.
constexpr double kReadySinkLingerSeconds = 120.0;
// A stream moved onto a sink of ours by another client is placed once more this long after the last move.
constexpr auto kStraySettle = std::chrono::milliseconds(1500);
// A stream left on a sink of ours that its target does not name is placed again after this, and again.
constexpr auto kStrayRelink = std::chrono::milliseconds(500);

const log::Logger& logger() {
    static const log::Logger instance("pipewire");
    return instance;
}

uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

// Waits, with the loop's lock held, until `done` holds or the time is up (to the millisecond: a wait
// within a stop's budget must not round up to a whole second).
template <typename Done>
bool waitLocked(pw_thread_loop* loop, double seconds, Done done) {
    timespec until{};
    pw_thread_loop_get_time(loop, &until, int64_t(std::max(0.0, seconds) * 1e9));
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(loop, &until) != 0) return done();
    }
    return true;
}

// Left channels of a stream go to the tap's left input, right ones to its right, the rest to both.
enum class Side { left, right, both };
Side sideOf(const std::string& channel) {
    static const char* const lefts[] = {"FL", "SL", "RL", "FLC", "TFL", "TRL", "FLW", "AUX0"};
    static const char* const rights[] = {"FR", "SR", "RR", "FRC", "TFR", "TRR", "FRW", "AUX1"};
    for (const char* l : lefts) {
        if (channel == l) return Side::left;
    }
    for (const char* r : rights) {
        if (channel == r) return Side::right;
    }
    return Side::both;
}

// ---------------------------------------------------------------------------------------------------
// The IO node's process callback: PipeWire's real-time data thread. Preallocated memory only.

void ioCycle(IONode* io, spa_io_position* position) {
    io->busy.store(true);
    if (!io->running.load() || position == nullptr) {
        io->busy.store(false);
        return;
    }
    uint32_t frames = uint32_t(std::min<uint64_t>(position->clock.duration, IONode::kMaxFrames));
    uint64_t at = position->clock.position;
    if (io->hasPosition && at != io->lastPosition + io->lastDuration) io->xruns.fetch_add(1, std::memory_order_relaxed);
    io->hasPosition = true;
    io->lastPosition = at;
    io->lastDuration = position->clock.duration;

    size_t port = 0;
    size_t offset = 0;
    for (size_t s = 0; s < io->inputChannels.size(); ++s) {
        uint32_t ch = io->inputChannels[s];
        float* dst = io->inputData.data() + offset;
        for (uint32_t c = 0; c < ch; ++c, ++port) {
            auto* src = static_cast<const float*>(pw_filter_get_dsp_buffer(io->inputPorts[port], frames));
            for (uint32_t f = 0; f < frames; ++f) dst[size_t(f) * ch + c] = src != nullptr ? src[f] : 0.0f;
        }
        bool on = s >= io->inputOn.size() || io->inputOn[s] != 0;
        io->inputBuffers[s] = AudioBuffer{ch, frames * ch * 4, on ? dst : nullptr};
        offset += size_t(IONode::kMaxFrames) * ch;
    }
    offset = 0;
    for (size_t s = 0; s < io->outputChannels.size(); ++s) {
        uint32_t ch = io->outputChannels[s];
        float* dst = io->outputData.data() + offset;
        std::fill_n(dst, size_t(frames) * ch, 0.0f);
        bool on = s >= io->outputOn.size() || io->outputOn[s] != 0;
        io->outputBuffers[s] = AudioBuffer{ch, frames * ch * 4, on ? dst : nullptr};
        offset += size_t(IONode::kMaxFrames) * ch;
    }
    double rate = position->clock.rate.denom > 0 ? double(position->clock.rate.denom) : 48000.0;
    uint64_t period = uint64_t(double(frames) * 1e9 / rate);
    AudioTimeStamp now{double(at), position->clock.nsec, 1.0, 0};
    AudioTimeStamp inputTime{double(at) - frames, position->clock.nsec - period, 1.0, 0};
    AudioTimeStamp outputTime{double(at), position->clock.nsec, 1.0, 0};
    AudioBufferList in{uint32_t(io->inputBuffers.size()), io->inputBuffers.data()};
    AudioBufferList out{uint32_t(io->outputBuffers.size()), io->outputBuffers.data()};
    try {
        IOBlockScope scope;
        (*io->block)(now, in, inputTime, out, outputTime);
    } catch (...) {
        // Nothing may leave PipeWire's data thread: a cycle that failed plays silence.
        offset = 0;
        for (uint32_t ch : io->outputChannels) {
            std::fill_n(io->outputData.data() + offset, size_t(frames) * ch, 0.0f);
            offset += size_t(IONode::kMaxFrames) * ch;
        }
    }
    port = 0;
    offset = 0;
    for (size_t s = 0; s < io->outputChannels.size(); ++s) {
        uint32_t ch = io->outputChannels[s];
        const float* src = io->outputData.data() + offset;
        for (uint32_t c = 0; c < ch; ++c, ++port) {
            auto* dst = static_cast<float*>(pw_filter_get_dsp_buffer(io->outputPorts[port], frames));
            if (dst == nullptr) continue;
            for (uint32_t f = 0; f < frames; ++f) dst[f] = src[size_t(f) * ch + c];
        }
        offset += size_t(IONode::kMaxFrames) * ch;
    }
    io->busy.store(false);
}

void ioProcess(void* data, spa_io_position* position) {
    auto* io = static_cast<IONode*>(data);
    // Counted, so that leaving without the loop knows when no cycle is inside a block.
    io->owner->inCycle.fetch_add(1);
    if (!io->owner->ioHalted.load()) ioCycle(io, position);
    io->owner->inCycle.fetch_sub(1);
}

const pw_filter_events kIOEvents = {
    .version = PW_VERSION_FILTER_EVENTS,
    .destroy = nullptr,
    .state_changed = nullptr,
    .io_changed = nullptr,
    .param_changed = nullptr,
    .add_buffer = nullptr,
    .remove_buffer = nullptr,
    .process = guardedRealtime<ioProcess>,
    .drained = nullptr,
    .command = nullptr,
};

void soundProcess(void* data, spa_io_position* position) {
    auto* s = static_cast<Sound*>(data);
    if (position == nullptr) return;
    uint32_t frames = uint32_t(position->clock.duration);
    double rate = position->clock.rate.denom > 0 ? double(position->clock.rate.denom) : 48000.0;
    double step = s->sourceRate / rate;
    size_t length = s->stereo.size() / 2;
    for (int c = 0; c < 2; ++c) {
        auto* dst = static_cast<float*>(pw_filter_get_dsp_buffer(s->ports[c], frames));
        if (dst == nullptr) continue;
        for (uint32_t f = 0; f < frames; ++f) {
            double p = s->position + step * f;
            auto i = size_t(p);
            if (i + 1 >= length) {
                dst[f] = 0;
                continue;
            }
            double t = p - double(i);
            dst[f] = float((1 - t) * s->stereo[2 * i + c] + t * s->stereo[2 * (i + 1) + c]);
        }
    }
    s->position += step * frames;
    if (size_t(s->position) + 1 >= length) s->finished.store(true);
}

const pw_filter_events kSoundEvents = {
    .version = PW_VERSION_FILTER_EVENTS,
    .destroy = nullptr,
    .state_changed = nullptr,
    .io_changed = nullptr,
    .param_changed = nullptr,
    .add_buffer = nullptr,
    .remove_buffer = nullptr,
    .process = guardedRealtime<soundProcess>,
    .drained = nullptr,
    .command = nullptr,
};

void* addDSPPort(pw_filter* filter, pw_direction direction, const std::string& name) {
    return pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(uint64_t),
                              pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                name.c_str(), nullptr),
                              nullptr, 0);
}

// ---------------------------------------------------------------------------------------------------
// The loop's own events

void onTimer(void* data, uint64_t expirations) {
    (void)expirations;
    auto* impl = static_cast<Impl*>(data);
    if (!impl->connected) {
        if (++impl->ticks % kReconnectTicks == 0) impl->connectCore();
        return;
    }
    std::vector<SoundID> finished;
    bool expired = false;
    {
        std::lock_guard lock(impl->mutex);
        for (auto& p : impl->procs) {
            if (!p->node) continue;
            uint64_t x = p->node->xruns.load(std::memory_order_relaxed);
            if (x != p->node->reportedXruns) {
                impl->xrunTotal.fetch_add(x - p->node->reportedXruns);
                p->node->reportedXruns = x;
                impl->notify(p->device, kProcessorOverload);
            }
        }
        for (auto& [id, s] : impl->sounds) {
            if (s->filter != nullptr && s->finished.load()) finished.push_back(id);
        }
        for (SoundID id : finished) impl->stopSoundNode(*impl->sounds[id]);
        expired = impl->processesLinger() || !impl->parked.empty() || !impl->straysSettle.empty() ||
                  !impl->strayLinkedSince.empty() || impl->jackSettling;
        // A default naming ours is looked at again (put back once more, or told): no pass over the graph.
        if (!expired && impl->defaultSlip) impl->defaultsChanged();
        // The session manager's metadata may be written from now on: what waited for it is written.
        if (impl->memoryPending && !impl->awaitingMemory()) {
            impl->memoryPending = false;
            expired = true;
        }
        impl->nameHolderGivesBack();
        if (impl->nameHolderAwaited && impl->nameHolderReady()) {
            impl->nameHolderAwaited = false;
            expired = true;
        }
        if (impl->defaultsRereadDue()) impl->rereadDefaults();
        // A sink of an application gone a while is taken down (checked every second, not every tick).
        if (!impl->readySinks.empty() && impl->ticks++ % 10 == 0) expired = true;
        // A file that could not be written is written again (once a second) when the graph is next looked at.
        if (impl->fileProblem && ++impl->problemTicks % 10 == 0) expired = true;
        impl->updateTimer();
    }
    if (!finished.empty() || expired) impl->onGraphChanged();
}

void onGraphEvent(void* data, uint64_t count) {
    (void)count;
    auto* impl = static_cast<Impl*>(data);
    impl->flushGraph();
    pw_thread_loop_signal(impl->loop, false);
}

void onLost(void* data, uint64_t count) {
    (void)count;
    auto* impl = static_cast<Impl*>(data);
    if (impl->core != nullptr)
        logger().notice("the connection to PipeWire was lost (%s); connecting again", spa_strerror(impl->lostError));
    impl->dropConnection();
}

void onDefaultsChanged(void* data, uint64_t count) {
    (void)count;
    auto* impl = static_cast<Impl*>(data);
    {
        std::lock_guard lock(impl->mutex);
        impl->defaultsChanged();
        impl->updateTimer();  // a default output gone is read again
    }
    pw_thread_loop_signal(impl->loop, false);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Life

void PipeWireAudioServer::Impl::updateTimer() {
    const bool work =
        !connected || processesLinger() || fileProblem.has_value() || !parked.empty() || !readySinks.empty() ||
        defaultSlip.has_value() || awaitingMemory() || !straysSettle.empty() || !strayLinkedSince.empty() ||
        defaultsRereadDue() || jackSettling || nameHolderAwaited || nameHolderLentUntil.has_value() ||
        std::any_of(procs.begin(), procs.end(), [](const auto& p) { return p->node != nullptr; }) ||
        std::any_of(sounds.begin(), sounds.end(), [](const auto& s) { return s.second->filter != nullptr; });
    if (timer == nullptr || work == timerArmed) return;
    timerArmed = work;
    timespec interval{0, work ? long(kTimerSeconds * 1e9) : 0};  // zero disarms
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &interval, &interval, false);
}

bool PipeWireAudioServer::daemonSocketPresent() {
    if (const char* remote = std::getenv("PIPEWIRE_REMOTE"); remote != nullptr && remote[0] == '/')
        return std::filesystem::exists(remote);
    std::string name = "pipewire-0";
    if (const char* remote = std::getenv("PIPEWIRE_REMOTE"); remote != nullptr && remote[0] != 0) name = remote;
    for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const char* dir = std::getenv(var);
        if (dir != nullptr && dir[0] != 0 && std::filesystem::exists(std::filesystem::path(dir) / name)) return true;
    }
    return false;
}

std::shared_ptr<PipeWireAudioServer> PipeWireAudioServer::connect(const Options& options) {
    pw_init(nullptr, nullptr);
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // Our state files are read here, before the loop runs: never on it, where a slow file stalls the desktop.
    impl->loadRemembered();
    impl->readJackJournal();
    impl->loop = pw_thread_loop_new("quill-pipewire", nullptr);
    if (impl->loop == nullptr) return nullptr;
    // The audio clients' configuration: it makes the data thread, where the routes' IO runs, real-time as the
    // daemon's own. With the plain one it is an ordinary thread, which a busy machine makes late: the cycles
    // it misses are lost on the route alone.
    pw_properties* props = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", PW_KEY_APP_NAME, "Quillotone",
                                             PW_KEY_APP_ID, "com.quillotone.app", nullptr);
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), props, 0);
    if (impl->context == nullptr) {
        pw_thread_loop_destroy(impl->loop);
        return nullptr;
    }
    pw_thread_loop_start(impl->loop);
    pw_thread_loop_lock(impl->loop);
    pw_loop* loop = pw_thread_loop_get_loop(impl->loop);
    impl->timer = pw_loop_add_timer(loop, guarded<onTimer>, impl.get());
    {
        std::lock_guard lock(impl->mutex);
        impl->updateTimer();  // not connected yet: armed
    }
    impl->lostEvent = pw_loop_add_event(loop, guarded<onLost>, impl.get());
    impl->defaultsEvent = pw_loop_add_event(loop, guarded<onDefaultsChanged>, impl.get());
    impl->graphEvent = pw_loop_add_event(loop, guarded<onGraphEvent>, impl.get());
    bool up = impl->connectCore() &&
              waitLocked(impl->loop, options.connectTimeoutSeconds, [&] { return impl->ready || !impl->connected; }) &&
              impl->ready;
    pw_thread_loop_unlock(impl->loop);
    if (!up && !options.waitForDaemon) {
        // Nothing answered: tear down what was made (the destructor does it in order).
        PipeWireAudioServer gone(std::move(impl));
        return nullptr;
    }
    return std::shared_ptr<PipeWireAudioServer>(new PipeWireAudioServer(std::move(impl)));
}

PipeWireAudioServer::PipeWireAudioServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeWireAudioServer::~PipeWireAudioServer() {
    if (!impl_) return;
    Impl& w = *impl_;
    // The sinks go after the streams on them have been sent back: otherwise they would hop to the default
    // output first.
    std::vector<std::shared_ptr<TapSink>> sinks;
    auto leave = [&w, &sinks] {
        std::unique_lock lock(w.mutex);
        // No default is left naming a sink of ours, which is about to go (written again even where a write of
        // ours is on its way: a client may have written since).
        if (w.connected && w.ready) {
            w.defaultFixes.clear();
            w.guardDefaults();
        }
        for (auto& p : w.procs) {
            p->started = false;
            if (p->node) w.stopNode(*p);
        }
        for (auto& [id, s] : w.sounds) w.stopSoundNode(*s);
        for (auto& [id, t] : w.taps) {
            if (t.sink) sinks.push_back(t.sink);
        }
        for (auto& [app, sink] : w.readySinks) sinks.push_back(sink);
        w.taps.clear();
        w.tapOrder.clear();
        w.routedApps.clear();
        w.readySinks.clear();
        for (auto& r : w.listeners) r.alive->store(false);
        w.listeners.clear();
        // Every moved stream is sent where it belongs before we leave.
        std::set<uint32_t> sentBack;
        for (const auto& [node, m] : w.moved) sentBack.insert(node);
        if (w.connected) w.reconcileLinks();
        lock.unlock();
        if (w.connected) {
            int seq = pw_core_sync(w.core, PW_ID_CORE, 0);
            waitLocked(w.loop, w.within(1.0), [&] { return !w.connected || w.doneSeq >= seq; });
        }
        // And the sinks go once the session manager has linked those streams elsewhere (bounded): a sink
        // that goes while it is still moving them can leave them linked nowhere for good (WirePlumber 0.4
        // with a sink it has not finished setting up).
        auto elsewhere = [&] {
            std::lock_guard guard(w.mutex);
            return std::all_of(sentBack.begin(), sentBack.end(), [&](uint32_t node) {
                return !w.nodes.count(node) || std::any_of(w.links.begin(), w.links.end(), [&](const auto& l) {
                    auto in = w.nodes.find(l.second.inputNode);
                    return l.second.outputNode == node && in != w.nodes.end() && !w.isOwn(*in->second);
                });
            });
        };
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(w.within(1.0)));
        while (w.connected && !sentBack.empty() && !elsewhere() && Clock::now() < until) {
            int seq = pw_core_sync(w.core, PW_ID_CORE, 0);
            waitLocked(w.loop, std::min(0.02, w.within(1.0)), [&] { return !w.connected || w.doneSeq >= seq; });
            waitLocked(w.loop, std::min(0.01, w.within(1.0)), [] { return false; });
        }
        // A default written to a sink of ours meanwhile is put back too, before the sinks go.
        if (w.connected && !sentBack.empty()) {
            {
                std::lock_guard guard(w.mutex);
                if (w.ready) {
                    w.defaultFixes.clear();
                    w.guardDefaults();
                }
            }
            int seq = pw_core_sync(w.core, PW_ID_CORE, 0);
            waitLocked(w.loop, w.within(1.0), [&] { return !w.connected || w.doneSeq >= seq; });
        }
        sinks.clear();
        w.dropConnection();
        if (w.timer != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(w.loop), w.timer);
        if (w.lostEvent != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(w.loop), w.lostEvent);
        if (w.defaultsEvent != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(w.loop), w.defaultsEvent);
        if (w.graphEvent != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(w.loop), w.graphEvent);
        w.timer = nullptr;
        w.lostEvent = nullptr;
        w.defaultsEvent = nullptr;
        w.graphEvent = nullptr;
        w.graphPending = false;
    };
    if (!w.leavingNow()) {
        pw_thread_loop_lock(w.loop);
        leave();
        pw_thread_loop_unlock(w.loop);
    } else if (w.loopLost || !w.runWithLoop(leave, w.loopDeadline())) {
        // The loop is busy in PipeWire's own work: nothing it may still touch is freed; the process ends.
        w.leaveWithoutLoop();
        (void)impl_.release();
        return;
    }
    pw_thread_loop_stop(w.loop);
    pw_context_destroy(w.context);
    pw_thread_loop_destroy(w.loop);
    w.endKeeper();
}

bool PipeWireAudioServer::isConnected() const {
    return impl_->withLoop([&] { return impl_->connected && impl_->ready; });
}

bool PipeWireAudioServer::sync(double timeoutSeconds) {
    Impl& w = *impl_;
    return w.withLoop([&] {
        if (!w.connected) return false;
        int seq = pw_core_sync(w.core, PW_ID_CORE, 0);
        return waitLocked(w.loop, w.within(timeoutSeconds), [&] { return !w.connected || w.doneSeq >= seq; }) &&
               w.connected;
    });
}

uint64_t PipeWireAudioServer::xrunCount() const { return impl_->xrunTotal.load(); }

uint64_t PipeWireAudioServer::currentHostTime() { return monotonicNanos(); }

// ---------------------------------------------------------------------------------------------------
// Links

namespace {

void linkRemoved(void* data) { static_cast<LinkProxy*>(data)->removed = true; }

// Members named one by one: PipeWire 1.x added events (bound_props) that 0.3's headers lack.
const pw_proxy_events kLinkEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.removed = guarded<linkRemoved>;
    return events;
}();

}  // namespace

void LinkProxy::destroy() {
    if (proxy == nullptr) return;
    spa_hook_remove(&hook);
    pw_proxy_destroy(proxy);
    proxy = nullptr;
}

std::unique_ptr<LinkProxy> PipeWireAudioServer::Impl::makeLink(uint32_t outputPort, uint32_t inputPort, bool linger) {
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, linger ? "true" : "false");
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                               PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (proxy == nullptr) return nullptr;
    auto link = std::make_unique<LinkProxy>();
    link->proxy = proxy;
    pw_proxy_add_listener(proxy, &link->hook, &kLinkEvents, link.get());
    return link;
}

void PipeWireAudioServer::Impl::forgetLinks() {
    for (auto& [key, link] : madeLinks) link->destroy();
    madeLinks.clear();
    linkAttempts.clear();
    // Given-back links linger: freeing their proxies leaves the links to the daemon.
    for (auto& link : lingering) link->destroy();
    lingering.clear();
}

void PipeWireAudioServer::Impl::reconcileLinks() {
    if (core == nullptr) return;
    std::set<std::pair<uint32_t, uint32_t>> existing;
    for (const auto& [gid, l] : links) existing.insert({l.outputPort, l.inputPort});
    for (auto& [id, t] : taps) {
        if (t.sink) continue;
        // Another tap of the same application: its sink, where the streams already play.
        std::set<ProcessKey> keys = tapKeys(t);
        for (auto& [otherID, other] : taps) {
            if (!other.sink || &other == &t) continue;
            std::set<ProcessKey> theirs = tapKeys(other);
            if (std::any_of(keys.begin(), keys.end(), [&](const ProcessKey& k) { return theirs.count(k) > 0; })) {
                t.sink = other.sink;
                break;
            }
        }
        if (t.sink) continue;
        // Named for the routed application its process belongs to: the sink kept ready for it.
        std::string app = t.apps.empty() ? std::string() : t.apps.front();
        for (const std::string& a : routedApps) {
            if (belongsTo(app, a)) app = a;
        }
        t.sink = sinkFor(app, appNameOf(app));
    }
    readyRoutedSinks();

    // The session manager's metadata is written only once it knows the graph.
    const bool writable = memoryWritable();
    if (writable) noticeDesktopMoves();
    // Who is muted, and the tap sink each muted process's streams go to.
    struct MutedTo {
        uint32_t sink = 0;  // its node
        bool carried = false;  // a running route carried what it heard at the last look
        bool whileRead = false;  // muted because the route reads it, not for good
    };
    std::map<ProcessKey, MutedTo> mutedTo;
    for (ObjectID id : tapOrder) {
        const Tap& t = taps.at(id);
        PwNode* sink = t.sink ? sinkNode(*t.sink) : nullptr;
        if (sink == nullptr) continue;
        const bool whileRead = t.description.muteBehavior == kTapMutedWhenTapped;
        bool muted = t.description.muteBehavior == kTapMuted || (whileRead && tapIsRead(t));
        if (!muted) continue;
        for (const ProcessKey& key : tapKeys(t)) mutedTo.emplace(key, MutedTo{sink->gid, t.sink->active, whileRead});
    }
    std::map<uint32_t, uint32_t> wantedMoves;
    const auto now = std::chrono::steady_clock::now();
    // A stream waits, held, on a sink of ours that no route carries yet, for kParkSeconds from the first
    // time it waited; false once that is over (it plays where it would have until a route carries it).
    auto waits = [&](uint32_t gid, const ProcessKey& key) {
        if (parkExpired.count(gid)) return false;
        auto since = parked.try_emplace(gid, now).first->second;
        if (now - since <= std::chrono::duration<double>(kParkSeconds)) return true;
        parked.erase(gid);
        parkExpired.insert(gid);
        std::string app;
        if (auto p = processByKey.find(key); p != processByKey.end()) app = lower(processEntries.at(p->second).bundleID);
        logger().notice("a new stream of %s waited %.0f s for its route on its sink; it plays where it would have",
                        log::printable(appNameOf(app)).c_str(), kParkSeconds);
        return false;
    };
    for (const auto& [gid, n] : nodes) {
        if (!n->isOutputStream() || isOwnIONode(*n) || desktopMoves.count(gid)) continue;
        const ProcessKey key = keyOf(*n);
        if (auto it = mutedTo.find(key); it != mutedTo.end()) {
            // A route that reads its tap but does not carry it yet (its links still being made) holds a new
            // stream no longer than a sink kept ready would; one a route has carried stays (a rebuilt route
            // takes it over), and a JACK client links itself and runs on no sink's time.
            const MutedTo& to = it->second;
            if (to.carried || !to.whileRead || n->isJack()) carriedStreams.insert(gid);
            if (carriedStreams.count(gid) || waits(gid, key)) wantedMoves[gid] = to.sink;
            if (carriedStreams.count(gid)) parked.erase(gid);
            continue;
        }
        // A new stream of an application routed whenever it plays waits on its sink, paused, for its route
        // (its tap made and read): it starts there instead of on another output. Not for long: one whose
        // route does not come plays where it would have played. (A JACK client links itself and runs on no
        // sink's time: it waits for its tap where it plays.)
        if (n->isJack() || parkExpired.count(gid) || !routesApp(*n)) continue;
        const PwNode* sink = nullptr;
        if (auto p = processByKey.find(key); p != processByKey.end()) {
            const std::string app = lower(processEntries.at(p->second).bundleID);
            for (const auto& [routed, ready] : readySinks) {
                if (belongsTo(app, routed)) sink = sinkNode(*ready);
            }
        }
        if (sink == nullptr) continue;
        if (waits(gid, key)) wantedMoves[gid] = sink->gid;
    }
    std::erase_if(parked, [&](const auto& p) { return !wantedMoves.count(p.first); });

    // What our IO nodes and sounds need.
    std::set<std::pair<uint32_t, uint32_t>> wanted;
    // Tap sinks a running route carries to its output: its links from the sink's monitor and to the output
    // are all there.
    std::set<const TapSink*> fed;
    for (const auto& p : procs) {
        if (!p->started || !p->node) continue;
        PwNode* self = ownNode(pw_filter_get_node_id(p->node->filter), p->node->nodeName);
        if (self == nullptr) continue;
        auto selfIn = portsOf(self->gid, false);
        auto selfOut = portsOf(self->gid, true);
        const Aggregate* agg = nullptr;
        if (auto it = aggregates.find(p->device); it != aggregates.end()) agg = &it->second;
        PwNode* target = agg != nullptr ? deviceNodeByUID(agg->masterUID) : nodeByOID(p->device);
        size_t deviceInputs = 0;
        bool outLinked = true;
        if (target != nullptr) {
            auto playback = portsOf(target->gid, false);
            outLinked = !selfOut.empty();
            for (size_t k = 0; k < std::min(selfOut.size(), playback.size()); ++k) {
                wanted.insert({selfOut[k]->gid, playback[k]->gid});
                outLinked = outLinked && existing.count({selfOut[k]->gid, playback[k]->gid}) > 0;
            }
            if (p->node->deviceInputStreams > 0) {
                auto capture = portsOf(target->gid, true);
                deviceInputs = p->node->inputChannels.empty() ? 0 : p->node->inputChannels[0];
                for (size_t k = 0; k < std::min({deviceInputs, capture.size(), selfIn.size()}); ++k)
                    wanted.insert({capture[k]->gid, selfIn[k]->gid});
            }
        }
        if (agg == nullptr) continue;
        for (size_t t = 0; t < agg->tapUIDs.size(); ++t) {
            const Tap* tap = tapByUID(agg->tapUIDs[t]);
            size_t left = deviceInputs + 2 * t;
            PwNode* sink = tap != nullptr && tap->sink ? sinkNode(*tap->sink) : nullptr;
            if (sink == nullptr || left + 1 >= selfIn.size()) continue;
            // The tap sink's monitor is the tap's stereo mixdown.
            auto monitor = portsOf(sink->gid, true, true);
            bool monitorLinked = !monitor.empty();
            for (const PwPort* port : monitor) {
                auto toRoute = [&](const PwPort* in) {
                    wanted.insert({port->gid, in->gid});
                    monitorLinked = monitorLinked && existing.count({port->gid, in->gid}) > 0;
                };
                Side side = sideOf(port->channel);
                if (side != Side::right) toRoute(selfIn[left]);
                if (side != Side::left) toRoute(selfIn[left + 1]);
            }
            if (outLinked && monitorLinked) fed.insert(tap->sink.get());
            // A process that is not muted keeps playing where it plays; the tap hears it through links of
            // ours, which go when we go.
            std::set<ProcessKey> keys = tapKeys(*tap);
            auto sinkIn = portsOf(sink->gid, false);
            auto feed = [&](const std::vector<const PwPort*>& from) {
                for (const PwPort* port : from) {
                    Side side = sideOf(port->channel);
                    for (const PwPort* in : sinkIn) {
                        Side to = sideOf(in->channel);
                        if (side == Side::both || to == Side::both || side == to) wanted.insert({port->gid, in->gid});
                    }
                }
            };
            // A stream moved onto another tap's sink (the same application routed to several outputs) is
            // heard through that sink's monitor.
            std::set<uint32_t> otherSinks;
            for (const auto& [gid, n] : nodes) {
                // A stream the user moved elsewhere in the desktop's mixer is not heard on the route either.
                if (!n->isOutputStream() || isOwnIONode(*n) || !keys.count(keyOf(*n)) || desktopMoves.count(gid)) continue;
                if (auto m = wantedMoves.find(gid); m != wantedMoves.end()) {
                    if (m->second != sink->gid) otherSinks.insert(m->second);
                    continue;
                }
                feed(portsOf(gid, true));
            }
            for (uint32_t other : otherSinks) feed(portsOf(other, true, true));
        }
    }
    // A sink runs only while a route carries what it hears: before its route's links are made, or between
    // a rebuilt route's old node and its new one, the streams on it wait with their sound held instead of
    // playing into nothing.
    auto activate = [&](TapSink& sink) {
        const bool on = fed.count(&sink) > 0;
        if (sink.stream == nullptr || sink.active == on) return;
        pw_stream_set_active(sink.stream, on);
        sink.active = on;
    };
    for (auto& [id, t] : taps) {
        if (t.sink) activate(*t.sink);
    }
    for (auto& [app, sink] : readySinks) activate(*sink);
    moveJackNodes(wantedMoves, wanted);
    for (const auto& [id, s] : sounds) {
        if (s->filter == nullptr) continue;
        PwNode* self = ownNode(pw_filter_get_node_id(s->filter), s->nodeName);
        PwNode* sink = deviceNodeByUID(s->deviceUID);
        if (self == nullptr || sink == nullptr) continue;
        auto out = portsOf(self->gid, true);
        auto playback = portsOf(sink->gid, false);
        for (size_t k = 0; k < playback.size() && !out.empty(); ++k)
            wanted.insert({out[std::min(k, out.size() - 1)]->gid, playback[k]->gid});
    }
    for (auto it = madeLinks.begin(); it != madeLinks.end();) {
        if (wanted.count(it->first) && !it->second->removed) {
            ++it;
            continue;
        }
        it->second->destroy();
        it = madeLinks.erase(it);
    }
    std::erase_if(linkAttempts, [&](const auto& a) { return !wanted.count(a.first); });
    for (const auto& key : wanted) {
        if (existing.count(key) || madeLinks.count(key) || linkAttempts[key] >= kLinkAttempts) continue;
        ++linkAttempts[key];
        if (auto link = makeLink(key.first, key.second, false)) madeLinks[key] = std::move(link);
    }
    std::erase_if(lingering, [](const std::unique_ptr<LinkProxy>& l) {
        if (l->removed) l->destroy();
        return l->proxy == nullptr;
    });
    std::map<uint32_t, uint32_t> streamMoves;
    for (const auto& [gid, sink] : wantedMoves) {
        if (!nodes.at(gid)->isJack()) streamMoves.emplace(gid, sink);
    }
    if (!writable) return;
    moveStreams(streamMoves);
    giveBackStrays(streamMoves);
    // Streams written before their key was known: their memory, now that it is.
    for (uint32_t stream : std::vector<uint32_t>(memoryToRestore.begin(), memoryToRestore.end())) {
        auto n = nodes.find(stream);
        if (n == nodes.end()) memoryToRestore.erase(stream);
        else if (n->second->infoKnown) restoreMemory(stream);
    }
}

bool belongsTo(const std::string& app, const std::string& routed) {
    return !app.empty() && (app == routed || (app.size() > routed.size() && app.compare(0, routed.size(), routed) == 0 &&
                                              app[routed.size()] == '.'));
}

// The listed processes, and every later process of their applications: one whose bundle identifier is a
// listed one's or extends it by a dot-separated part. A process that starts playing for a tapped
// application is in the tap as soon as its stream appears, not when the tap is made again.
std::set<ProcessKey> PipeWireAudioServer::Impl::tapKeys(const Tap& tap) const {
    std::set<ProcessKey> keys;
    for (ObjectID id : tap.description.processes) {
        if (auto it = processEntries.find(id); it != processEntries.end()) keys.insert(it->second.key);
    }
    // Known by the applications it was made for: its own processes may be gone by now.
    const std::vector<std::string>& apps = tap.apps;
    if (apps.empty()) return keys;
    for (const auto& [id, e] : processEntries) {
        if (keys.count(e.key) || (e.key.pid == ::getpid() && e.key.app.empty())) continue;
        std::string app = lower(e.bundleID);
        if (std::any_of(apps.begin(), apps.end(), [&](const std::string& a) { return belongsTo(app, a); }))
            keys.insert(e.key);
    }
    return keys;
}

// Streams are moved by the "default" metadata's target.object, as desktop sound settings move them: the
// session manager links them to our tap sink itself, and when that sink goes (we stop the mute, quit or
// die in any way) its policy links them to an output of the desktop again. Links the session manager made
// are never destroyed or made by us. Each write is followed by the memory's (placeStream).
void PipeWireAudioServer::Impl::moveStreams(const std::map<uint32_t, uint32_t>& wantedMoves) {
    if (!defaults || defaults->proxy == nullptr) return;
    auto targetOf = [&](uint32_t node) -> std::optional<std::string> {
        auto s = defaults->subjects.find(node);
        if (s == defaults->subjects.end()) return std::nullopt;
        auto v = s->second.find("target.object");
        return v == s->second.end() ? std::nullopt : std::optional<std::string>(v->second);
    };
    for (auto it = moved.begin(); it != moved.end();) {
        if (wantedMoves.count(it->first)) {
            ++it;
            continue;
        }
        if (nodes.count(it->first)) placeStream(it->first, givenBackTarget(it->first, &it->second));
        it = moved.erase(it);
    }
    for (const auto& [node, sinkID] : wantedMoves) {
        auto [entry, added] = moved.try_emplace(node);
        if (added) {
            for (const auto& [gid, l] : links) {
                if (l.outputNode != node) continue;
                auto in = nodes.find(l.inputNode);
                if (in != nodes.end() && in->second->oid != 0) {
                    auto& sinks = entry->second.formerSinks;
                    if (std::find(sinks.begin(), sinks.end(), in->second->name()) == sinks.end())
                        sinks.push_back(in->second->name());
                }
            }
            // A target someone wrote for it (a move in the desktop's mixer before it was routed) is where it
            // goes back to; not one of ours (a sink of this run that is gone since, a dead run's), nor one
            // that names a node that is gone for good.
            if (auto before = targetOf(node); before && *before != "-1" && !namesTapSink(*before, false) &&
                                               !namesOwnNode(*before) && !ourOrDeadTarget(node, *before))
                entry->second.previous = before;
            // Not linked yet (a process that has just started): where it would have played.
            if (entry->second.formerSinks.empty()) {
                if (PwNode* own = nodeByOID(defaultDevice("default.audio.sink")))
                    entry->second.formerSinks.push_back(own->name());
            }
        }
        entry->second.target = sinkID;
        auto sink = nodes.find(sinkID);
        const std::string serial = sink == nodes.end() ? std::string() : sink->second->prop("object.serial");
        if (!serial.empty() && targetOf(node) != serial) placeStream(node, serial);
    }
    // A second net: targets of an old form (a sink's name) that a killed run left on streams that still
    // play (the session manager already plays them elsewhere; the entry would only mislead).
    if (!ready) return;
    std::vector<uint32_t> stale;
    for (const auto& [subject, values] : defaults->subjects) {
        auto v = values.find("target.object");
        if (v == values.end() || v->second.rfind(kTapSinkPrefix, 0) != 0 || moved.count(subject)) continue;
        if (nodeByName(v->second) == nullptr && nodes.count(subject)) stale.push_back(subject);
    }
    // A serial names one node for good: a target naming one that is gone (one of ours that a stop while
    // starting, or a killed run, left without its mark) leaves the stream linked nowhere, however it got
    // there. Its output is then where the session manager's policy puts it.
    for (const auto& [subject, values] : defaults->subjects) {
        auto v = values.find("target.object");
        if (v == values.end() || moved.count(subject) || !nodes.count(subject)) continue;
        if (deadSerial(v->second) && std::find(stale.begin(), stale.end(), subject) == stale.end()) stale.push_back(subject);
    }
    for (uint32_t subject : stale) {
        auto back = givenBackTarget(subject, nullptr);
        placeStream(subject, back && deadSerial(*back) ? std::nullopt : back);
    }
    // Targets a killed run left, by its mark: given back where they still name its gone sink; the mark alone
    // where the stream went elsewhere since, or is gone.
    std::vector<std::pair<uint32_t, bool>> leftByUs;
    for (const auto& [subject, values] : defaults->subjects) {
        auto mark = values.find(kOurTargetKey);
        if (mark == values.end() || moved.count(subject)) continue;
        auto target = values.find("target.object");
        const bool ours = nodes.count(subject) && target != values.end() && target->second == mark->second &&
                          nodeOfSerial(mark->second) == nullptr;
        leftByUs.emplace_back(subject, ours);
    }
    for (const auto& [subject, ours] : leftByUs) {
        if (ours) placeStream(subject, givenBackTarget(subject, nullptr));
        else writeMetadata(subject, kOurTargetKey, std::nullopt);
    }
}

// A stream we moved onto a tap sink whose target someone else changed: the user picked an output for it in
// the desktop's mixer (pactl move-sink-input writes the sink's serial, or -1 for the default output). The
// pick stands: the stream is neither moved back nor given back, and its process says where it went.
void PipeWireAudioServer::Impl::noticeDesktopMoves() {
    if (!defaults) return;
    for (auto it = moved.begin(); it != moved.end();) {
        if (auto n = nodes.find(it->first); !it->second.landed && n != nodes.end() && n->second->state == PW_NODE_STATE_RUNNING) {
            it->second.landed = std::any_of(links.begin(), links.end(), [&](const auto& l) {
                return l.second.outputNode == it->first && tapSinkOf(l.second) != nullptr;
            });
        }
        auto subject = defaults->subjects.find(it->first);
        std::optional<std::string> now;
        if (subject != defaults->subjects.end()) {
            if (auto v = subject->second.find("target.object"); v != subject->second.end()) now = v->second;
        }
        const bool restored = it->second.restored && *it->second.restored == now;
        it->second.restored.reset();
        // Our own target: a sink of ours names it even where it no longer serves a tap (leaving, its route
        // ended), and it is nobody's choice.
        if (!now || namesTapSink(*now, false) || namesOwnNode(*now)) {
            ++it;
            continue;
        }
        if (!it->second.landed || restored) {
            // The stream's own choice as it starts, not the user's move: given back when the mute ends. A
            // session manager's restore after its start is neither: the stream only goes back on its route.
            if (!restored) it->second.previous = *now == "-1" ? std::nullopt : now;
            if (auto sink = nodes.find(it->second.target); sink != nodes.end())
                placeStream(it->first, sink->second->prop("object.serial"));
            ++it;
            continue;
        }
        const PwNode* picked = nullptr;
        if (*now == "-1") {
            picked = nodeByOID(defaultDevice("default.audio.sink"));
        } else {
            for (const auto& [gid, n] : nodes) {
                if (n->isDevice() && (n->prop("object.serial") == *now || n->name() == *now)) picked = n.get();
            }
        }
        if (picked == nullptr || picked->oid == 0) {
            ++it;
            continue;
        }
        desktopMoves[it->first] = picked->name();
        if (auto n = nodes.find(it->first); n != nodes.end()) {
            if (auto p = processByKey.find(keyOf(*n->second)); p != processByKey.end()) notify(p->second, kProcessDesktopMove);
        }
        it = moved.erase(it);
    }
}

std::string PipeWireAudioServer::Impl::desktopMoveOf(const ProcessKey& key) const {
    for (const auto& [node, uid] : desktopMoves) {
        auto n = nodes.find(node);
        if (n != nodes.end() && keyOf(*n->second) == key) return uid;
    }
    return {};
}

bool PipeWireAudioServer::Impl::namesTapSink(const std::string& value, bool byID) const {
    if (byID) return tapSinkAt(toU32(value, PW_ID_ANY)) != nullptr;
    for (const auto& [gid, n] : nodes) {
        if ((n->prop("object.serial") == value || n->name() == value) && tapSinkAt(gid) != nullptr) return true;
    }
    return false;
}

const PwNode* PipeWireAudioServer::Impl::tapSinkOf(const PwLink& link) const {
    auto in = nodes.find(link.inputNode);
    return in != nodes.end() && tapSinkAt(link.inputNode) != nullptr ? in->second.get() : nullptr;
}

void PipeWireAudioServer::Impl::giveBackStrays(const std::map<uint32_t, uint32_t>& wantedMoves) {
    if (!defaults || defaults->proxy == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    auto ourToKeep = [&](uint32_t gid) { return wantedMoves.count(gid) || moved.count(gid) || desktopMoves.count(gid); };
    // Where each stream is linked now: onto a sink of ours, elsewhere.
    std::map<uint32_t, const PwNode*> linkedToOurs;
    std::set<uint32_t> linkedElsewhere;
    for (const auto& [lid, l] : links) {
        if (const PwNode* sink = tapSinkOf(l)) linkedToOurs[l.outputNode] = sink;
        else linkedElsewhere.insert(l.outputNode);
    }
    std::vector<std::pair<uint32_t, const PwNode*>> strays;
    std::set<uint32_t> named;  // strays whose target names a sink of ours
    for (const auto& [gid, n] : nodes) {
        if (!n->isOutputStream() || n->isJack() || isOwnIONode(*n) || ourToKeep(gid)) continue;
        auto s = defaults->subjects.find(gid);
        std::optional<std::string> object, id;
        if (s != defaults->subjects.end()) {
            if (auto o = s->second.find("target.object"); o != s->second.end()) object = o->second;
            if (auto i = s->second.find("target.node"); i != s->second.end()) id = i->second;
        }
        const PwNode* sink = nullptr;
        if (object && namesTapSink(*object, false)) {
            for (const auto& [sgid, sn] : nodes) {
                if ((sn->prop("object.serial") == *object || sn->name() == *object) && tapSinkAt(sgid)) sink = sn.get();
            }
        } else if (!object && id && namesTapSink(*id, true)) {
            sink = nodes.at(toU32(*id)).get();
        }
        if (sink != nullptr) {
            strays.emplace_back(gid, sink);
            named.insert(gid);
            strayLinkedSince.erase(gid);
            continue;
        }
        // Its target names none of ours, yet it plays on one: the session manager, moved back and forth fast,
        // can lose a link it made and leave it. Given a moment to relink on its own, then placed again.
        auto linked = linkedToOurs.find(gid);
        if (linked == linkedToOurs.end()) {
            strayLinkedSince.erase(gid);
            continue;
        }
        auto since = strayLinkedSince.try_emplace(gid, now).first;
        if (now - since->second < kStrayRelink) continue;
        since->second = now;
        strays.emplace_back(gid, linked->second);
    }
    for (auto it = straysSettle.begin(); it != straysSettle.end();) {
        const bool stray = named.count(it->first) > 0;
        if (!stray && now < it->second) {
            ++it;
            continue;
        }
        if (!stray && nodes.count(it->first) && !ourToKeep(it->first)) placeStream(it->first, givenBackTarget(it->first, nullptr));
        it = straysSettle.erase(it);
    }
    for (const auto& [gid, sink] : strays) {
        const std::optional<std::string> target = givenBackTarget(gid, nullptr);
        placeStream(gid, target);
        if (named.count(gid)) straysSettle[gid] = now + kStraySettle;
        if (straysTold.count(gid) || straysToTell.count(gid)) continue;
        const TapSink* ours = tapSinkAt(sink->gid);
        StrayNote& note = straysToTell[gid];
        note.app = "another application";
        if (auto p = processByKey.find(keyOf(*nodes.at(gid))); p != processByKey.end()) note.app = processEntries.at(p->second).name;
        note.sinkApp = ours != nullptr ? ours->appName : sink->name();
        note.ownOutput = target.has_value();
    }
    // Said once it is so: its target names none of ours and it plays elsewhere, on none of ours.
    for (auto it = straysToTell.begin(); it != straysToTell.end();) {
        const uint32_t gid = it->first;
        if (!nodes.count(gid) || ourToKeep(gid)) {
            it = straysToTell.erase(it);
            continue;
        }
        if (named.count(gid) || linkedToOurs.count(gid) || !linkedElsewhere.count(gid)) {
            ++it;
            continue;
        }
        const StrayNote& note = it->second;
        // The desktop's mixer is the user's hand (its bridge writes the target as any client would): a move is
        // the user's as far as can be told.
        logger().notice("the user's move of %s onto Quillotone's own output for %s is given back: that output carries only "
                        "%s's sound; %s plays on %s again",
                        log::printable(note.app).c_str(), log::printable(note.sinkApp).c_str(),
                        log::printable(note.sinkApp).c_str(), log::printable(note.app).c_str(),
                        note.ownOutput ? "its own output" : "the output it would have played on");
        straysTold.insert(gid);
        it = straysToTell.erase(it);
    }
    updateTimer();
}

bool PipeWireAudioServer::Impl::routesApp(const PwNode& stream) const {
    auto p = processByKey.find(keyOf(stream));
    if (p == processByKey.end()) return false;
    const std::string app = lower(processEntries.at(p->second).bundleID);
    return std::any_of(routedApps.begin(), routedApps.end(), [&](const std::string& a) { return belongsTo(app, a); });
}

namespace {

void tapSinkProcess(void* data) {
    // The monitor ports carry what the sink hears; the buffers only need to go round.
    auto* sink = static_cast<TapSink*>(data);
    if (pw_buffer* b = pw_stream_dequeue_buffer(sink->stream)) pw_stream_queue_buffer(sink->stream, b);
}

const pw_stream_events kTapSinkEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .destroy = nullptr,
    .state_changed = nullptr,
    .control_info = nullptr,
    .io_changed = nullptr,
    .param_changed = nullptr,
    .add_buffer = nullptr,
    .remove_buffer = nullptr,
    .process = guardedRealtime<tapSinkProcess>,
    .drained = nullptr,
    .command = nullptr,
    .trigger_done = nullptr,
};

}  // namespace

void TapSink::destroy() {
    if (stream == nullptr) return;
    spa_hook_remove(&hook);
    pw_stream_destroy(stream);
    stream = nullptr;
}

uint32_t TapSink::node() const { return stream != nullptr ? pw_stream_get_node_id(stream) : SPA_ID_INVALID; }

std::string tapSinkName(const std::string& app) {
    static uint64_t made = 0;
    if (app.empty()) return kTapSinkPrefix + std::to_string(::getpid()) + "." + std::to_string(++made);
    // One name per identifier: what is not a plain letter, digit, dot or dash is written as _xx.
    std::string name = kTapSinkPrefix;
    for (unsigned char c : app) {
        if (std::isalnum(c) != 0 || c == '.' || c == '-') {
            name += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02x", c);
            name += hex;
        }
    }
    return name;
}

std::shared_ptr<TapSink> PipeWireAudioServer::Impl::sinkFor(const std::string& app, const std::string& name) {
    if (!app.empty()) {
        if (auto r = readySinks.find(app); r != readySinks.end()) return r->second;
        const std::string nodeName = tapSinkName(app);
        for (const auto& [id, t] : taps) {
            if (t.sink && t.sink->nodeName == nodeName) return t.sink;
        }
    }
    return makeTapSink(app, name);
}

void PipeWireAudioServer::Impl::readyRoutedSinks() {
    // Only for the routed applications that run (a connection of theirs open, a process of theirs known)
    // or ran a moment ago: each sink is a line in the desktop's list of outputs.
    const auto now = std::chrono::steady_clock::now();
    if (!routedApps.empty()) {
        auto seen = [&](const std::string& bundle) {
            const std::string app = lower(bundle);
            for (const std::string& routed : routedApps) {
                if (belongsTo(app, routed)) appsLastSeen[routed] = now;
            }
        };
        for (const auto& [id, e] : processEntries) seen(e.bundleID);
        for (const auto& [gid, c] : clients) {
            if (!c->claimsKnown) continue;
            if (!c->bundle) c->bundle = bundleID(identityOf(*c).key);
            seen(*c->bundle);
        }
    }
    std::erase_if(appsLastSeen, [&](const auto& a) {
        return !routedApps.count(a.first) || now - a.second > std::chrono::duration<double>(kReadySinkLingerSeconds);
    });
    std::erase_if(readySinks, [&](const auto& r) { return !appsLastSeen.count(r.first); });
    for (const auto& [app, when] : appsLastSeen) {
        if (readySinks.count(app)) continue;
        if (auto sink = sinkFor(app, appNameOf(app))) readySinks.emplace(app, std::move(sink));
    }
}

std::string PipeWireAudioServer::Impl::appNameOf(const std::string& app) const {
    for (const auto& [id, e] : processEntries) {
        if (!e.name.empty() && belongsTo(lower(e.bundleID), app)) return e.name;
    }
    return app;
}

std::shared_ptr<TapSink> PipeWireAudioServer::Impl::makeTapSink(const std::string& app, const std::string& name) {
    if (core == nullptr) return nullptr;
    auto sink = std::make_shared<TapSink>();
    sink->nodeName = tapSinkName(app);
    sink->appName = !name.empty() ? name : !app.empty() ? app : "an application";
    const std::string description = sink->appName + " via Quillotone";
    // In the desktop's list of outputs it says whose it is, and its volume and mute act on that application's
    // routed sound (its monitor, which the route reads, carries them); the session manager keeps them per
    // application, under the sink's media.name. Its priority is the lowest: the session manager never
    // chooses it as the default output by itself.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, kTapSinkClass, PW_KEY_NODE_NAME, sink->nodeName.c_str(),
        PW_KEY_MEDIA_NAME, description.c_str(), "state.restore-target", "false", PW_KEY_NODE_DESCRIPTION,
        description.c_str(), PW_KEY_NODE_VIRTUAL, "true", SPA_KEY_AUDIO_POSITION, "FL,FR", "priority.session", "-100000",
        "priority.driver", "0", "monitor.channel-volumes", "true", nullptr);
    sink->stream = pw_stream_new(core, sink->nodeName.c_str(), props);
    if (sink->stream == nullptr) return nullptr;
    pw_stream_add_listener(sink->stream, &sink->hook, &kTapSinkEvents, sink.get());
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = 2;
    info.rate = uint32_t(std::llround(graphRate()));
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                 PW_STREAM_FLAG_INACTIVE);
    if (pw_stream_connect(sink->stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
        sink->destroy();
        return nullptr;
    }
    return sink;
}

void PipeWireAudioServer::setRoutedApplications(const std::set<std::string>& bundleIDs) {
    Impl& w = *impl_;
    w.withLocks([&] {
        std::set<std::string> apps;
        for (const std::string& app : bundleIDs) {
            if (!app.empty()) apps.insert(lower(app));
        }
        if (apps == w.routedApps) return;
        w.routedApps = std::move(apps);
        if (w.connected) w.reconcileLinks();
    });
}

// ---------------------------------------------------------------------------------------------------
// Taps

Status PipeWireAudioServer::createProcessTap(const TapDescription& description, ObjectID* outTap) {
    if (outTap == nullptr) return kParamError;
    Impl& w = *impl_;
    return w.withLocks([&]() -> Status {
        *outTap = 0;
        if (!w.connected) return kNotRunningError;
        if (description.processes.empty()) return kIllegalOperationError;
        for (ObjectID p : description.processes) {
            if (!w.processEntries.count(p)) return kBadObjectError;
        }
        Tap t{w.allocateID(), description, {}, nullptr};
        for (ObjectID p : description.processes) {
            std::string app = lower(w.processEntries.at(p).bundleID);
            if (!app.empty()) t.apps.push_back(app);
        }
        *outTap = t.id;
        w.tapOrder.push_back(t.id);
        w.taps.emplace(t.id, std::move(t));
        w.notify(kSystemObjectID, kTapList);
        w.reconcileLinks();
        w.publish();
        return kNoError;
    });
}

Status PipeWireAudioServer::destroyProcessTap(ObjectID tap) {
    Impl& w = *impl_;
    return w.withLocks([&]() -> Status {
        auto it = w.taps.find(tap);
        if (it == w.taps.end()) return kBadObjectError;
        w.taps.erase(it);  // its sink goes with the last tap of the application
        std::erase(w.tapOrder, tap);
        w.notify(kSystemObjectID, kTapList);
        if (w.connected) w.reconcileLinks();
        w.publish();
        return kNoError;
    });
}

// ---------------------------------------------------------------------------------------------------
// Aggregate devices

Status PipeWireAudioServer::createAggregateDevice(const nlohmann::json& description, ObjectID* outDevice) {
    if (outDevice == nullptr) return kParamError;
    Impl& w = *impl_;
    std::lock_guard lock(w.mutex);
    *outDevice = 0;
    if (!description.is_object()) return kIllegalOperationError;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = description.find(key);
        if (it == description.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto uid = text("uid");
    if (!uid || uid->empty() || w.deviceNodeByUID(*uid) != nullptr || w.aggregateByUID(*uid) != nullptr)
        return kIllegalOperationError;
    std::vector<std::string> subdevices;
    if (auto it = description.find("subdevices"); it != description.end() && it->is_array()) {
        for (const auto& s : *it) {
            if (s.is_object() && s.contains("uid") && s["uid"].is_string()) subdevices.push_back(s["uid"].get<std::string>());
        }
    }
    std::string masterUID = text("master").value_or(subdevices.empty() ? std::string() : subdevices.front());
    if (!w.connected) return kNotRunningError;
    if (w.deviceNodeByUID(masterUID) == nullptr || subdevices.size() > 1) return kBadDeviceError;
    Aggregate a;
    a.id = w.allocateID();
    a.uid = *uid;
    a.name = text("name").value_or(*uid);
    a.masterUID = masterUID;
    a.description = description;
    if (auto it = description.find("taps"); it != description.end() && it->is_array()) {
        for (const auto& t : *it) {
            if (t.is_object() && t.contains("uid") && t["uid"].is_string()) a.tapUIDs.push_back(t["uid"].get<std::string>());
        }
    }
    for (size_t i = 0; i < a.tapUIDs.size(); ++i) {
        a.tapStreams.push_back(w.allocateID());
        w.aggregateStreams[a.tapStreams.back()] = {a.id, true};
    }
    *outDevice = a.id;
    w.aggregateOrder.push_back(a.id);
    w.aggregates.emplace(a.id, std::move(a));
    w.publish();
    return kNoError;
}

Status PipeWireAudioServer::destroyAggregateDevice(ObjectID device) {
    Impl& w = *impl_;
    std::vector<std::unique_ptr<IOProc>> gone;  // released after the locks: blocks may own engine state
    return w.withLocks([&]() -> Status {
        auto it = w.aggregates.find(device);
        if (it == w.aggregates.end()) return w.nodeByOID(device) != nullptr ? kBadDeviceError : kBadObjectError;
        for (auto p = w.procs.begin(); p != w.procs.end();) {
            if ((*p)->device != device) {
                ++p;
                continue;
            }
            if ((*p)->node) w.stopNode(**p);
            gone.push_back(std::move(*p));
            p = w.procs.erase(p);
        }
        for (ObjectID s : it->second.tapStreams) w.aggregateStreams.erase(s);
        w.aggregates.erase(it);
        std::erase(w.aggregateOrder, device);
        w.notify(device, kDeviceIsAlive);
        if (w.connected) w.reconcileLinks();
        w.publish();
        return kNoError;
    });
}

// ---------------------------------------------------------------------------------------------------
// IO callbacks

Status PipeWireAudioServer::createIOProcIDWithBlock(IOProcID* outID, ObjectID device, dispatch::Queue* queue,
                                                    IOBlock block) {
    (void)queue;  // blocks always run on PipeWire's data thread
    if (outID == nullptr || !block) return kParamError;
    Impl& w = *impl_;
    std::lock_guard lock(w.mutex);
    *outID = 0;
    if (!w.aggregates.count(device) && w.nodeByOID(device) == nullptr) return kBadDeviceError;
    auto proc = std::make_unique<IOProc>();
    proc->id = w.nextProcID++;
    proc->device = device;
    proc->block = std::move(block);
    proc->inputOn.assign(w.inputStreamChannels(device).size(), 1);
    proc->outputOn.assign(w.outputStreamChannels(device).size(), 1);
    *outID = proc->id;
    w.procs.push_back(std::move(proc));
    return kNoError;
}

Status PipeWireAudioServer::destroyIOProcID(ObjectID device, IOProcID id) {
    Impl& w = *impl_;
    std::unique_ptr<IOProc> gone;  // released after the locks: its block may own engine state
    return w.withLocks([&]() -> Status {
        auto it = std::find_if(w.procs.begin(), w.procs.end(),
                               [&](const auto& p) { return p->device == device && p->id == id; });
        if (it == w.procs.end())
            return (w.aggregates.count(device) || w.nodeByOID(device) != nullptr) ? kBadObjectError : kBadDeviceError;
        bool wasStarted = (*it)->started;
        if ((*it)->node) w.stopNode(**it);
        gone = std::move(*it);
        w.procs.erase(it);
        if (wasStarted) {
            if (w.connected) w.reconcileLinks();
            w.publish();
        }
        return kNoError;
    });
}

Status PipeWireAudioServer::Impl::startNode(IOProc& proc) {
    const Aggregate* agg = nullptr;
    if (auto it = aggregates.find(proc.device); it != aggregates.end()) agg = &it->second;
    PwNode* target = agg != nullptr ? deviceNodeByUID(agg->masterUID) : nodeByOID(proc.device);
    if (!connected || target == nullptr) return kNotRunningError;
    auto io = std::make_unique<IONode>();
    io->owner = this;
    io->device = proc.device;
    io->inputChannels = inputStreamChannels(proc.device);
    io->outputChannels = outputStreamChannels(proc.device);
    io->deviceInputStreams = deviceInputStreamCount(proc.device);
    io->inputOn = proc.inputOn;
    io->outputOn = proc.outputOn;
    io->block = &proc.block;
    io->nodeName = kIONodePrefix + std::to_string(::getpid()) + "." + std::to_string(proc.id);
    uint32_t inputs = 0, outputs = 0;
    for (uint32_t c : io->inputChannels) inputs += c;
    for (uint32_t c : io->outputChannels) outputs += c;
    io->inputData.assign(size_t(IONode::kMaxFrames) * inputs, 0.0f);
    io->outputData.assign(size_t(IONode::kMaxFrames) * outputs, 0.0f);
    io->inputBuffers.assign(io->inputChannels.size(), AudioBuffer{});
    io->outputBuffers.assign(io->outputChannels.size(), AudioBuffer{});

    uint32_t frames = agg != nullptr && agg->bufferFrames != 0 ? agg->bufferFrames : quantum();
    std::string latency = std::to_string(frames) + "/" + std::to_string(int64_t(std::llround(rateOf(*target))));
    std::string description = agg != nullptr ? agg->name : "Quillotone IO";
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Duplex",
        PW_KEY_NODE_NAME, io->nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_NODE_LATENCY,
        latency.c_str(), PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    io->filter = pw_filter_new(core, io->nodeName.c_str(), props);
    if (io->filter == nullptr) return kUnspecifiedError;
    pw_filter_add_listener(io->filter, &io->hook, &kIOEvents, io.get());
    size_t k = 0;
    for (size_t s = 0; s < io->inputChannels.size(); ++s) {
        for (uint32_t c = 0; c < io->inputChannels[s]; ++c)
            io->inputPorts.push_back(addDSPPort(io->filter, PW_DIRECTION_INPUT, "input_" + std::to_string(k++)));
    }
    k = 0;
    for (uint32_t c = 0; c < outputs; ++c)
        io->outputPorts.push_back(addDSPPort(io->filter, PW_DIRECTION_OUTPUT, "output_" + std::to_string(k++)));
    bool portsMade = std::none_of(io->inputPorts.begin(), io->inputPorts.end(), [](void* p) { return p == nullptr; }) &&
                     std::none_of(io->outputPorts.begin(), io->outputPorts.end(), [](void* p) { return p == nullptr; });
    io->running.store(true);
    if (!portsMade || pw_filter_connect(io->filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
        io->running.store(false);
        spa_hook_remove(&io->hook);
        pw_filter_destroy(io->filter);
        return kUnspecifiedError;
    }
    proc.node = std::move(io);
    return kNoError;
}

void PipeWireAudioServer::Impl::stopNode(IOProc& proc) {
    IONode& io = *proc.node;
    // After this no cycle enters the block; one already inside is waited for (bounded).
    io.running.store(false);
    auto deadline = Clock::now() + std::chrono::duration<double>(within(2.0));
    while (io.busy.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(100));
    spa_hook_remove(&io.hook);
    pw_filter_destroy(io.filter);
    proc.node.reset();
}

Status PipeWireAudioServer::deviceStart(ObjectID device, IOProcID id) {
    Impl& w = *impl_;
    return w.withLocks([&]() -> Status {
        if (!w.aggregates.count(device) && w.nodeByOID(device) == nullptr) return kBadDeviceError;
        IOProc* p = w.findProc(device, id);
        if (p == nullptr) return kBadObjectError;
        if (p->node) return kNoError;
        Status result = w.startNode(*p);
        if (result != kNoError) return result;
        p->started = true;
        w.updateTimer();
        w.reconcileLinks();
        w.publish();
        return kNoError;
    });
}

Status PipeWireAudioServer::deviceStop(ObjectID device, IOProcID id) {
    Impl& w = *impl_;
    return w.withLocks([&]() -> Status {
        IOProc* p = w.findProc(device, id);
        if (p == nullptr)
            return (w.aggregates.count(device) || w.nodeByOID(device) != nullptr) ? kBadObjectError : kBadDeviceError;
        if (!p->started) return kNoError;
        if (p->node) w.stopNode(*p);
        p->started = false;
        if (w.connected) w.reconcileLinks();
        w.publish();
        return kNoError;
    });
}

// ---------------------------------------------------------------------------------------------------
// The program's own sounds

void PipeWireAudioServer::Impl::stopSoundNode(Sound& s) {
    if (s.filter == nullptr) return;
    spa_hook_remove(&s.hook);
    pw_filter_destroy(s.filter);
    s.filter = nullptr;
    s.finished.store(true);
    std::vector<float>().swap(s.stereo);  // the entry stays, for isSoundPlaying; its samples go
}

Status PipeWireAudioServer::playSound(const std::vector<uint8_t>& wavData, const std::string& deviceUID,
                                      SoundID* outSound, float volume) {
    if (outSound == nullptr) return kParamError;
    *outSound = 0;
    auto wav = decodeWAV(wavData.data(), wavData.size());
    Impl& w = *impl_;
    pw_thread_loop_lock(w.loop);
    Status result = kNoError;
    {
        std::lock_guard lock(w.mutex);
        PwNode* sink = w.deviceNodeByUID(deviceUID);
        if (!w.connected || sink == nullptr || w.channels(*sink, true) == 0) {
            result = kBadDeviceError;
        } else if (!wav || wav->frames() == 0) {
            result = kParamError;
        } else {
            auto s = std::make_unique<Sound>();
            s->id = w.nextSoundID++;
            s->deviceUID = deviceUID;
            s->sourceRate = wav->sampleRate;
            s->stereo.resize(wav->frames() * 2);
            for (size_t f = 0; f < wav->frames(); ++f) {
                const float* in = &wav->samples[f * wav->channels];
                s->stereo[2 * f] = volume * in[0];
                s->stereo[2 * f + 1] = volume * (wav->channels > 1 ? in[1] : in[0]);
            }
            s->nodeName = kSoundNodePrefix + std::to_string(::getpid()) + "." + std::to_string(s->id);
            pw_properties* props = pw_properties_new(
                PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                PW_KEY_NODE_NAME, s->nodeName.c_str(), PW_KEY_NODE_AUTOCONNECT, "false", nullptr);
            s->filter = pw_filter_new(w.core, s->nodeName.c_str(), props);
            if (s->filter == nullptr) {
                result = kUnspecifiedError;
            } else {
                pw_filter_add_listener(s->filter, &s->hook, &kSoundEvents, s.get());
                s->ports[0] = addDSPPort(s->filter, PW_DIRECTION_OUTPUT, "output_FL");
                s->ports[1] = addDSPPort(s->filter, PW_DIRECTION_OUTPUT, "output_FR");
                if (s->ports[0] == nullptr || s->ports[1] == nullptr ||
                    pw_filter_connect(s->filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
                    w.stopSoundNode(*s);
                    result = kUnspecifiedError;
                } else {
                    *outSound = s->id;
                    w.sounds[s->id] = std::move(s);
                    w.updateTimer();
                }
            }
        }
    }
    pw_thread_loop_unlock(w.loop);
    return result;
}

Status PipeWireAudioServer::stopSound(SoundID sound) {
    Impl& w = *impl_;
    return w.withLocks([&]() -> Status {
        auto it = w.sounds.find(sound);
        if (it == w.sounds.end() || it->second->filter == nullptr) return kBadObjectError;
        w.stopSoundNode(*it->second);
        w.refreshProcesses();
        if (w.connected) w.reconcileLinks();
        w.publish();
        return kNoError;
    });
}

bool PipeWireAudioServer::isSoundPlaying(SoundID sound) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->sounds.find(sound);
    return it != impl_->sounds.end() && it->second->filter != nullptr && !it->second->finished.load();
}

}  // namespace quill::hal
