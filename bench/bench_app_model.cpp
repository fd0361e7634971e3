// The app model at full load on the simulated server: one refresh with 100 playing applications, 100
// saved routes and 100 running applications (goal: at most 1 ms, as the housekeeping timer runs it
// every second), and one meter tick with 100 strips (20 ticks a second while a console is shown).

#include "app/model/audio_model.h"
#include "tests/support/world_running_apps.h"
#include "core/manager/route_manager.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

using namespace quill;

namespace {

// Builds a simulated world on a manual clock, saves one route for each of its processes and puts a
// route manager and an audio model on top. Both benchmarks construct this setup before their timed
// loop, so it stays out of the figures. One times repeated refreshes of the model; the other times
// ticks of a meter store that reads the same manager. The loop, the server and the preferences are
// installed for other code to find, so they go in before the objects built on them and come out
// after those are gone.
constexpr int kApps = 100;

hal::WorldSpec world() {
    hal::WorldSpec w;
    for (const char* uid : {"BENCH-SPEAKERS", "BENCH-USB", "BENCH-HDMI"}) {
        hal::DeviceSpec d;
        d.uid = uid;
        d.name = uid;
        d.transport = hal::kTransportUSB;
        d.outputStreams = {hal::StreamSpec{2, 0}};
        w.devices.push_back(d);
    }
    // The loop above gave all three devices the USB transport. This relies on the speakers staying
    // first in the list of names.
    w.devices[0].transport = hal::kTransportBuiltIn;
    w.defaultOutput = "BENCH-SPEAKERS";
    for (int i = 0; i < kApps; ++i) {
        hal::ProcessSpec p;
        p.pid = 2000 + i;
        p.bundleID = "com.bench.app" + std::to_string(i);
        p.appName = "App " + std::to_string(i);
        p.runningOutput = i % 2 == 0;
        w.processes.push_back(p);
    }
    return w;
}

struct Bench {
    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::filesystem::path file;
    std::shared_ptr<RouteManager> manager;
    desktop::MemoryPreferenceStore preferences;
    std::unique_ptr<AudioModel> model;

    Bench() {
        log::Store::shared().setEcho(false);
        dispatch::install(&loop);
        desktop::Preferences::install(&preferences);
        const hal::WorldSpec spec = world();
        server = std::make_shared<hal::SimulatedAudioServer>(spec, hal::Clock::manual);
        hal::install(server);
        file = std::filesystem::temp_directory_path() / ("quill-bench-model-" + std::to_string(::getpid()) + ".json");
        auto settings = std::make_shared<Settings>(file);
        // Every third route goes to BENCH-USB (0, 3, ... 99, so 34 of them) and the other 66 to
        // the speakers.
        std::vector<AppRoutePreference> routes;
        for (int i = 0; i < kApps; ++i)
            routes.emplace_back("com.bench.app" + std::to_string(i), "App " + std::to_string(i),
                                i % 3 == 0 ? "BENCH-USB" : "BENCH-SPEAKERS", "Out", 1.0f);
        // The current exclusions are handed straight back, so only the routes change.
        settings->replaceRoutes(routes, settings->exclusions());
        manager = RouteManager::make(settings);
        auto running = std::make_shared<test::WorldRunningApps>();
        for (const hal::ProcessSpec& p : spec.processes) running->add(p);
        DesktopServices services;
        services.running = running;
        // The preference store is a member of Bench, so the shared pointer gets a deleter that
        // does nothing. The model must therefore be gone before the member is.
        model = std::make_unique<AudioModel>(manager, services,
                                             std::shared_ptr<desktop::PreferenceStore>(&preferences, [](auto*) {}));
        model->refresh();
    }
    // The model goes before the manager it was built on, and work still pending runs while the
    // server is installed. The loop and the preferences are members, so leaving them installed
    // would leave pointers to dead objects.
    ~Bench() {
        model.reset();
        manager.reset();
        loop.runPending();
        hal::install(nullptr);
        server.reset();
        desktop::Preferences::install(nullptr);
        dispatch::install(nullptr);
        std::filesystem::remove(file);
    }
};

void BM_RefreshHundredApplications(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.model->refresh();
    state.counters["rows"] = double(b.model->allEntries().size());
}
BENCHMARK(BM_RefreshHundredApplications)->Unit(benchmark::kMicrosecond);

void BM_MeterTickHundredStrips(benchmark::State& state) {
    Bench b;
    MeterStore store(b.manager, 100);
    for (int i = 0; i < 100; ++i) {
        // Numbers are padded to three digits: 7 becomes 007 and 42 becomes 042.
        AppEntry e(AppIdentity("perf.quillotone.strip" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") +
                                   std::to_string(i), "Strip"),
                   std::nullopt, true, true, true, {});
        store.cell(e);
    }
    for (auto _ : state) {
        // Virtual time moves on by one interval before each tick, as it would between real ones.
        // The advance is inside the timed loop, so its own cost counts too.
        b.loop.advance(MeterStore::defaultInterval);
        store.tick();
    }
    state.counters["strips"] = double(store.readings().size());
}
BENCHMARK(BM_MeterTickHundredStrips)->Unit(benchmark::kMicrosecond);

}  // namespace
