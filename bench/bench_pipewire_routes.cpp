// The IO cost of 10 live routes, every stage of the chain on, as a share of one core: on the PipeWire
// server over a private daemon (run through tests/platform/audioserver/pipewire/private_daemon.sh, as
// `make bench` does), beside the same 10 routes on the simulated server.

#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "core/route/route.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/event_loop.h"
#include "platform/log/log.h"
#include "tests/platform/audioserver/pipewire/pipewire_probe.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace quill;

namespace {

// Finds what ten busy routes cost by measuring a span without them, then a span with them, and
// taking the difference. One benchmark does this against a running PipeWire daemon, the other
// against the simulated server. Both look up the process and the device through the installed
// server, so it must be in place before the routes are built and stay until they are torn down.
// The live run sleeps while other threads work and reads the process clock; the simulated run
// renders on its own thread and reads the thread clock.
constexpr int kRoutes = 10;
// Wall time slept per span in the live run, but seconds of audio rendered per span in the
// simulated one.
constexpr double kSeconds = 3.0;

// Sums the processor time of all threads in this process, so work done while the main thread
// sleeps is counted. The daemon is a process of its own and is not.
double processCPU() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double threadCPU() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every stage on: equaliser with bass, crossover, mono, loudness levelling, balance, own delay.
Route::Options busyRoute(const AudioProcess& process, const AudioDevice& destination) {
    Route::Options o;
    o.process = process;
    o.destination = destination;
    o.volume = 0.8f;
    EqualizerSetting eq = EqualizerSetting::flat();
    // The gains cycle from -3 to 3 dB: band 0 gets -3, band 3 gets 0, band 6 gets 3 and band 7
    // starts again. The remainder is made an int first, because an unsigned subtraction would wrap
    // below zero.
    for (size_t b = 0; b < eq.gainsDB.size(); ++b) eq.gainsDB[b] = float(int(b % 7) - 3);
    eq.bassDB = 4;
    o.equalizer = std::make_shared<EqualizerPair>(eq, std::nullopt);
    o.crossover = Crossover(Crossover::Role::high, 120);
    o.channelMode = ChannelMode::mono;
    o.loudnessTarget = -16;
    o.balance = 0.2f;
    o.delaySeconds = 0.015;
    return o;
}

std::vector<std::shared_ptr<Route>> buildRoutes(const std::string& bundleID, const std::string& destinationUID) {
    std::vector<std::shared_ptr<Route>> routes;
    auto process = Processes::findByBundleID(bundleID);
    auto destination = Devices::findByUID(destinationUID);
    // A failed lookup gives an empty list, which the callers notice by comparing its size with
    // kRoutes.
    if (!process || !destination) return routes;
    for (int i = 0; i < kRoutes; ++i) routes.push_back(Route::make(busyRoute(*process, *destination)));
    return routes;
}

void BM_IOCostOfTenRoutesOnPipeWire(benchmark::State& state) {
    if (!test::privateDaemonConfigured()) {
        state.SkipWithError("needs the private daemon: run through private_daemon.sh (make bench does)");
        return;
    }
    log::Store::shared().setEcho(false);
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    test::Probe probe;
    auto server = hal::PipeWireAudioServer::connect();
    // No player is started when the connection failed. The loop is a local, so this early return
    // has to uninstall it as well.
    if (!server || probe.startPlayer("speakers") == 0) {
        state.SkipWithError("the private daemon does not answer");
        dispatch::install(nullptr);
        return;
    }
    hal::install(server);
    server->sync();
    auto measure = [&] {
        double cpu = processCPU();
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Divides by the time measured, since a sleep may overrun. 0.45 s of processor time over 3
        // s gives 0.15 of a core.
        return (processCPU() - cpu) / wall;
    };
    double idle = 0, busy = 0;
    for (auto _ : state) {
        // The player is already running, so its baseline cost is in both spans and drops out of
        // the difference.
        idle += measure();
        auto routes = buildRoutes("pw-cat", "usb-dac");
        // This marks the run as failed but does not leave the loop body, so any routes that were
        // built are still torn down below.
        if (routes.size() != size_t(kRoutes)) state.SkipWithError("the routes were not built");
        busy += measure();
        for (auto& r : routes) r->teardown();
    }
    const double runs = double(state.iterations());
    state.counters["core_share_routes_pct"] = 100.0 * (busy - idle) / runs;
    state.counters["core_share_total_pct"] = 100.0 * busy / runs;
    state.counters["xruns"] = double(server->xrunCount());
    hal::install(nullptr);
    server.reset();
    dispatch::install(nullptr);
}
BENCHMARK(BM_IOCostOfTenRoutesOnPipeWire)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same 10 routes on the simulated server, rendered on this thread; its own rendering of the world
// is told apart by the same world playing without routes.
void BM_IOCostOfTenRoutesSimulated(benchmark::State& state) {
    log::Store::shared().setEcho(false);
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    hal::WorldSpec w;
    for (const char* uid : {"usb-dac", "speakers"}) {
        hal::DeviceSpec d;
        d.uid = uid;
        d.name = uid;
        d.outputStreams = {hal::StreamSpec{2, 0}};
        d.bufferFrames = 1024;
        w.devices.push_back(d);
    }
    hal::ProcessSpec p;
    p.pid = 4242;
    // Named like the live player, so that both benchmarks can build their routes with the same
    // arguments.
    p.bundleID = "pw-cat";
    p.runningOutput = true;
    p.outputDevices = {"speakers"};
    p.source.kind = hal::SourceSpec::Kind::tone;
    p.source.amplitude = 0.5f;
    w.processes.push_back(p);
    double idle = 0, busy = 0;
    for (auto _ : state) {
        // Each iteration starts from a new server, so the idle span never sees routes of an
        // earlier one.
        auto server = std::make_shared<hal::SimulatedAudioServer>(w, hal::Clock::manual);
        hal::install(server);
        double t = threadCPU();
        server->renderSeconds(kSeconds);
        idle += threadCPU() - t;
        auto routes = buildRoutes("pw-cat", "usb-dac");
        if (routes.size() != size_t(kRoutes)) state.SkipWithError("the routes were not built");
        t = threadCPU();
        server->renderSeconds(kSeconds);
        busy += threadCPU() - t;
        for (auto& r : routes) r->teardown();
        hal::install(nullptr);
    }
    const double runs = double(state.iterations());
    // Rendering is not tied to real time, so the share is processor time per second of audio: 0.3
    // s extra over 3 s of audio is 10 percent.
    state.counters["core_share_routes_pct"] = 100.0 * (busy - idle) / runs / kSeconds;
    state.counters["core_share_total_pct"] = 100.0 * busy / runs / kSeconds;
    dispatch::install(nullptr);
}
BENCHMARK(BM_IOCostOfTenRoutesSimulated)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
