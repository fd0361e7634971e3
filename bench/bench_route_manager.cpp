// The route manager at full load on the simulated server: one reconcile pass with 100 saved
// applications and 100 live routes (time per pass, heap per live route), the same pass with 1,000
// running applications (the saved routes and the live routes stay at their limit of 100), and the IO
// cost of 100 live routes with every stage of the chain on, as a share of one core.

#include "bench/support/bench_main.h"
#include "core/hardware/route_clock.h"
#include "core/manager/route_manager.h"
#include "core/route/route.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <unistd.h>

using namespace quill;

namespace {

constexpr int kApps = 100;
const char* kOutputs[] = {"BENCH-USB", "BENCH-HDMI"};

hal::WorldSpec world(int apps) {
    hal::WorldSpec w;
    for (const char* uid : kOutputs) {
        hal::DeviceSpec d;
        d.uid = uid;
        d.name = uid;
        d.transport = hal::kTransportUSB;
        d.outputStreams = {hal::StreamSpec{2, 0}};
        d.sampleRate = 48000;
        d.bufferFrames = 512;
        d.outputLatency = 480;
        w.devices.push_back(d);
    }
    hal::DeviceSpec speakers = w.devices[0];
    speakers.uid = "BENCH-SPEAKERS";
    speakers.name = "Speakers";
    speakers.transport = hal::kTransportBuiltIn;
    w.devices.push_back(speakers);
    w.defaultOutput = speakers.uid;
    for (int i = 0; i < apps; ++i) {
        hal::ProcessSpec p;
        p.pid = 2000 + i;
        p.bundleID = "com.bench.app" + std::to_string(i);
        p.appName = "App " + std::to_string(i);
        p.runningOutput = true;
        p.outputDevices = {speakers.uid};
        p.source.kind = hal::SourceSpec::Kind::tone;
        p.source.frequency = 200 + 10 * i;
        p.source.amplitude = 0.1f;
        w.processes.push_back(p);
    }
    return w;
}

// Every stage on: equaliser with bass, crossover, mono, loudness levelling, balance, own delay.
AppRoutePreference busyRoute(int i) {
    const std::string uid = kOutputs[i % 2];
    AppRoutePreference pref("com.bench.app" + std::to_string(i), "App " + std::to_string(i), uid, uid, 0.8f);
    EqualizerSetting eq = EqualizerSetting::flat();
    for (size_t b = 0; b < eq.gainsDB.size(); ++b) eq.gainsDB[b] = float(int(b % 7) - 3);
    eq.bassDB = 4;
    pref.equalizer = eq;
    pref.deviceCrossover = Crossover(Crossover::Role::high, 120);
    pref.deviceChannelMode = ChannelMode::mono;
    pref.loudnessTarget = -16;
    pref.balance = 0.2f;
    return pref;
}

struct Bench {
    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::filesystem::path folder;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<RouteManager> manager;

    explicit Bench(bool routes, int apps = kApps) {
        log::Store::shared().setEcho(false);
        dispatch::install(&loop);
        server = std::make_shared<hal::SimulatedAudioServer>(world(apps), hal::Clock::manual);
        hal::install(server);
        folder = std::filesystem::temp_directory_path() / ("quill-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        settings = std::make_shared<Settings>(folder / "settings.json");
        std::vector<AppRoutePreference> prefs;
        if (routes)
            for (int i = 0; i < kApps; ++i) prefs.push_back(busyRoute(i));
        settings->replaceRoutes(prefs, settings->exclusions());
        for (const char* uid : kOutputs) settings->setSpeakerDelay(15, uid);
        manager = RouteManager::make(settings);
        manager->setVisualsAnalysis(true);
    }
    ~Bench() {
        manager->stopAll();
        manager.reset();
        hal::install(nullptr);
        server.reset();
        dispatch::install(nullptr);
        std::filesystem::remove_all(folder);
    }
};

size_t heapInUse() { return mallinfo2().uordblks; }

// Heap the simulated server itself takes for one route's tap and private aggregate device (made
// directly, without a route), so that the route's own share can be told apart.
double serverHeapPerRouteKiB() {
    Bench bench(false);
    std::vector<hal::ObjectID> taps, aggregates;
    const size_t before = heapInUse();
    for (int i = 0; i < kApps; ++i) {
        hal::TapDescription tap;
        tap.processes = {bench.server->processID(2000 + i)};
        tap.name = "bench tap";
        tap.uuid = "00000000-0000-0000-0000-" + std::to_string(100000000000 + i);
        hal::ObjectID tapID = 0, aggregateID = 0;
        hal::server().createProcessTap(tap, &tapID);
        hal::server().createAggregateDevice(
            RouteClock::aggregateDescription("bench", "bench.agg." + std::to_string(i), kOutputs[i % 2], tap.uuid,
                                             RouteClockChoice::speaker),
            &aggregateID);
        taps.push_back(tapID);
        aggregates.push_back(aggregateID);
    }
    const size_t after = heapInUse();
    for (auto id : aggregates) hal::server().destroyAggregateDevice(id);
    for (auto id : taps) hal::server().destroyProcessTap(id);
    return double(after - before) / kApps / 1024.0;
}

// One pass with nothing to change; the argument is the number of running applications.
void BM_ReconcilePass(benchmark::State& state) {
    const int apps = int(state.range(0));
    const double serverShare = apps == kApps ? serverHeapPerRouteKiB() : 0;
    const size_t heapBefore = heapInUse();
    Bench bench(true, apps);
    const size_t heapSettled = heapInUse();
    bench.manager->reconcile();
    const size_t heapAfter = heapInUse();
    if (bench.manager->liveCount() != size_t(kApps)) state.SkipWithError("not every route is live");
    for (auto _ : state) bench.manager->reconcile();
    state.counters["live_routes"] = double(bench.manager->liveCount());
    state.counters["heap_per_live_route_KiB"] = double(heapAfter - heapSettled) / kApps / 1024.0;
    if (apps == kApps) state.counters["of_which_server_objects_KiB"] = serverShare;
    state.counters["heap_of_the_world_KiB"] = double(heapSettled - heapBefore) / 1024.0;
}
BENCHMARK(BM_ReconcilePass)->Arg(kApps)->Arg(10 * kApps)->Unit(benchmark::kMicrosecond);

// Renders `seconds` of audio for every device and returns the CPU seconds it took on this thread.
double renderCost(hal::SimulatedAudioServer& server, double seconds) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    server.renderSeconds(seconds);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// The simulated server itself renders the devices and the sources; the routes' share is the
// difference to the same world playing without routes.
void BM_IOCostOfHundredRoutes(benchmark::State& state) {
    constexpr double audioSeconds = 2.0;
    double withRoutes = 0, without = 0;
    for (auto _ : state) {
        {
            Bench idle(false);
            idle.manager->reconcile();
            without += renderCost(*idle.server, audioSeconds);
        }
        {
            Bench busy(true);
            busy.manager->reconcile();
            busy.manager->setBandMeterTarget(std::string("com.bench.app0"), std::string(kOutputs[0]));
            if (busy.manager->liveCount() != size_t(kApps)) state.SkipWithError("not every route is live");
            withRoutes += renderCost(*busy.server, audioSeconds);
        }
    }
    const double runs = double(state.iterations());
    state.counters["core_share_routes_pct"] = 100.0 * (withRoutes - without) / runs / audioSeconds;
    state.counters["core_share_total_pct"] = 100.0 * withRoutes / runs / audioSeconds;
    state.counters["core_share_server_alone_pct"] = 100.0 * without / runs / audioSeconds;
}
BENCHMARK(BM_IOCostOfHundredRoutes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The goals, from the medians when the runs were repeated.
const bench::Summary summary([](const bench::Runs& runs) {
    // The pass runs on this thread alone, so its processor time is its cost; on a busy machine the wall
    // time also holds the waits for a free core.
    auto micros = [&](const std::string& name, bool cpu) {
        const bench::Run* run = runs.find(name);
        if (run == nullptr) return 0.0;
        return cpu ? run->GetAdjustedCPUTime() : run->GetAdjustedRealTime();  // in the run's unit, us
    };
    const double small = micros("BM_ReconcilePass/100", true), large = micros("BM_ReconcilePass/1000", true);
    if (small > 0 && large > 0) {
        std::printf("\nreconcile pass, 100 running applications:   %8.1f us of processor time (%.1f us wall)  "
                    "(goal at most 1000 us)\n", small, micros("BM_ReconcilePass/100", false));
        std::printf("reconcile pass, 1,000 running applications: %8.1f us of processor time (%.1f us wall)  %.1fx "
                    "for 10x the applications (goal about 10x at most)\n",
                    large, micros("BM_ReconcilePass/1000", false), large / small);
    }
    if (const bench::Run* io = runs.find("BM_IOCostOfHundredRoutes/iterations:3"))
        std::printf("100 busy routes' IO: %.1f %% of one core (goal at most 25 %%)\n",
                    double(io->counters.at("core_share_routes_pct")));
});
