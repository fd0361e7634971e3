// A move in the desktop's mixer, for the PipeWire tests: `desktop_mixer SINK-INPUT SINK` moves a PulseAudio
// sink input to a sink (both by index) as the desktop's sound settings and pavucontrol do, and stays
// connected until the sink input plays elsewhere than before (at most 3 s), as their windows do. Exits 0
// once the server took the request, 1 when it refused it or could not be reached.
//
// Why not pactl: it leaves the moment the server answers, and pipewire-pulse 1.x answers a move before
// the session has the target it wrote for it; a client gone that soon can take the target with it.
//
// libpulse is loaded at run time (it is there wherever pipewire-pulse is), so no development package is
// needed to build this, and the few calls made are declared here.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace {

struct Mainloop;
struct MainloopApi;
struct Context;
struct Operation;
// The head of libpulse's pa_sink_input_info, whose layout has not changed since it was made.
struct SinkInputInfo {
    uint32_t index;
    const char* name;
    uint32_t ownerModule;
    uint32_t client;
    uint32_t sink;
};
using SuccessCallback = void (*)(Context*, int, void*);
using SinkInputCallback = void (*)(Context*, const SinkInputInfo*, int, void*);
constexpr int kReady = 4, kFailed = 5, kTerminated = 6;  // pa_context_state
constexpr uint32_t kNone = 0xffffffffu;

struct Pulse {
    Mainloop* (*mainloopNew)();
    MainloopApi* (*mainloopApi)(Mainloop*);
    int (*iterate)(Mainloop*, int, int*);
    void (*mainloopFree)(Mainloop*);
    Context* (*contextNew)(MainloopApi*, const char*);
    int (*connect)(Context*, const char*, int, const void*);
    int (*state)(Context*);
    void (*disconnect)(Context*);
    void (*contextUnref)(Context*);
    Operation* (*move)(Context*, uint32_t, uint32_t, SuccessCallback, void*);
    Operation* (*sinkInputInfo)(Context*, uint32_t, SinkInputCallback, void*);
    void (*operationUnref)(Operation*);
};

template <typename F>
bool load(void* lib, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

struct Sink {
    bool answered = false;
    uint32_t sink = kNone;
};

void onInfo(Context*, const SinkInputInfo* info, int eol, void* data) {
    auto* sink = static_cast<Sink*>(data);
    if (eol != 0) sink->answered = true;
    else if (info != nullptr) sink->sink = info->sink;
}

struct Moved {
    bool answered = false;
    bool success = false;
};

void onMoved(Context*, int success, void* data) {
    auto* moved = static_cast<Moved*>(data);
    moved->answered = true;
    moved->success = success != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: desktop_mixer SINK-INPUT SINK\n");
        return 2;
    }
    const auto input = uint32_t(std::strtoul(argv[1], nullptr, 10));
    const auto target = uint32_t(std::strtoul(argv[2], nullptr, 10));
    void* lib = dlopen("libpulse.so.0", RTLD_NOW);
    Pulse pa{};
    if (lib == nullptr || !load(lib, pa.mainloopNew, "pa_mainloop_new") ||
        !load(lib, pa.mainloopApi, "pa_mainloop_get_api") || !load(lib, pa.iterate, "pa_mainloop_iterate") ||
        !load(lib, pa.mainloopFree, "pa_mainloop_free") || !load(lib, pa.contextNew, "pa_context_new") ||
        !load(lib, pa.connect, "pa_context_connect") || !load(lib, pa.state, "pa_context_get_state") ||
        !load(lib, pa.disconnect, "pa_context_disconnect") || !load(lib, pa.contextUnref, "pa_context_unref") ||
        !load(lib, pa.move, "pa_context_move_sink_input_by_index") ||
        !load(lib, pa.sinkInputInfo, "pa_context_get_sink_input_info") ||
        !load(lib, pa.operationUnref, "pa_operation_unref")) {
        std::fprintf(stderr, "desktop_mixer: libpulse.so.0 cannot be loaded: %s\n", dlerror());
        return 1;
    }
    Mainloop* loop = pa.mainloopNew();
    Context* context = pa.contextNew(pa.mainloopApi(loop), "desktop_mixer");
    using Clock = std::chrono::steady_clock;
    // Runs the loop until `done` holds, the connection fails or `seconds` pass.
    auto runUntil = [&](auto done, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            const int state = pa.state(context);
            if (state == kFailed || state == kTerminated || Clock::now() > deadline) return false;
            if (pa.iterate(loop, 0, nullptr) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    int rc = 1;
    if (pa.connect(context, nullptr, 0, nullptr) >= 0 && runUntil([&] { return pa.state(context) == kReady; }, 5)) {
        auto sinkNow = [&] {
            Sink sink;
            if (Operation* op = pa.sinkInputInfo(context, input, onInfo, &sink)) {
                runUntil([&] { return sink.answered; }, 5);
                pa.operationUnref(op);
            }
            return sink.sink;
        };
        const uint32_t before = sinkNow();
        Moved moved;
        if (Operation* op = pa.move(context, input, target, onMoved, &moved)) {
            runUntil([&] { return moved.answered; }, 5);
            pa.operationUnref(op);
        }
        if (moved.success) {
            rc = 0;
            // As a mixer's window, still there while the move is carried out.
            runUntil([&] { return sinkNow() != before; }, 3);
        } else {
            std::fprintf(stderr, "desktop_mixer: the server refused to move sink input %u to sink %u\n", input, target);
        }
    } else {
        std::fprintf(stderr, "desktop_mixer: no PulseAudio server answers\n");
    }
    pa.disconnect(context);
    pa.contextUnref(context);
    pa.mainloopFree(loop);
    return rc;
}
