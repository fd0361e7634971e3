// The whole console with 100 made-up strips (the synthetic-strip harness) metering at 20 Hz: each
// iteration is one meter-store poll on its own timer and the repaint it causes (goal: at most 10 % of
// one core, printed as core_share: the main thread's processor time per tick times 20). At rest no
// transition of the console runs (transitions_running, expected 0), so motion adds nothing there.
//
// One frame of a strip's arrival: an application starts while the console is up, and its strip
// travels from its tray icon into "Playing now"; each iteration sets the travel's clock one 60 Hz
// frame on and paints what changed.

#include "app/console/balloon.h"
#include "app/console/main_view.h"
#include "app/kit/console_transition.h"
#include "app/model/audio_model.h"
#include "app/model/perf_harness.h"
#include "bench/support/bench_main.h"
#include "tests/support/world_running_apps.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/audioserver/world_description.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/virtual_loop.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace quill;

namespace {

constexpr double kTicksPerSecond = 20;

struct Arguments final : LaunchArguments {
    std::vector<std::string> arguments() const override { return {"quillotone", "-QuillPerfStrips", "100"}; }
};
struct Folder final : TemporaryFolder {
    std::string folder;
    std::string path() const override { return folder; }
};

// The console at 1180 x 900 in `window`, which nobody sees, shown and laid out.
MainView* showConsole(AudioModel& model, QWidget& window) {
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* view = new MainView(model, &window);
    window.resize(1180, 900);
    view->resize(window.size());
    window.show();
    QApplication::processEvents();
    return view;
}

void BM_ConsoleHundredStripsMetering(benchmark::State& state) {
    dispatch::VirtualLoop loop;
    dispatch::install(&loop);
    auto server = std::make_shared<hal::SimulatedAudioServer>(hal::demoWorld(), hal::Clock::manual);
    hal::install(server);
    auto folder = std::make_shared<Folder>();
    folder->folder = (std::filesystem::temp_directory_path() / ("quill-bench-console-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder->folder);
    auto arguments = std::make_shared<Arguments>();
    PerfHarness::install(arguments, folder);
    auto manager = RouteManager::make(PerfHarness::settings());
    DesktopServices services;
    services.arguments = arguments;
    services.temporaryFolder = folder;
    auto preferences = std::make_shared<desktop::MemoryPreferenceStore>();
    {
        AudioModel model(manager, services, preferences);
        model.refresh();
        loop.advance(0.3);
        QWidget window;
        MainView* view = showConsole(model, window);
        model.meters().start();
        for (auto _ : state) {
            loop.advance(1 / kTicksPerSecond);  // the store's own poll
            QApplication::processEvents();
        }
        state.counters["strips"] = double(model.playing().size() + model.openApps().size());
        int running = 0;
        for (ConsoleTransition* t : {view->columnTransition(), view->drawerTransition(), view->lookTransition(),
                                     view->balloon()->transition()})
            running += t->running() ? 1 : 0;
        state.counters["transitions_running"] = running;
        model.meters().stop();
        manager->stopWatching();
        manager->stopAll();
    }
    loop.runPending();
    PerfHarness::install(nullptr);
    hal::install(nullptr);
    dispatch::install(nullptr);
    std::filesystem::remove_all(folder->folder);
    state.counters["core_share"] = benchmark::Counter(double(state.iterations()) / kTicksPerSecond,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConsoleHundredStripsMetering)->Unit(benchmark::kMicrosecond);

void BM_ConsoleStripArrivalFrame(benchmark::State& state) {
    dispatch::VirtualLoop loop;
    dispatch::install(&loop);
    const hal::WorldSpec world = hal::demoWorld();
    auto server = std::make_shared<hal::SimulatedAudioServer>(world, hal::Clock::manual);
    hal::install(server);
    const auto file = std::filesystem::temp_directory_path() / ("quill-bench-arrival-" + std::to_string(::getpid()) + ".json");
    auto settings = std::make_shared<Settings>(file);
    // The first application is set up, and not running until the console is up: it waits in the tray.
    const hal::ProcessSpec first = world.processes.front();
    settings->replaceRoutes({AppRoutePreference(first.bundleID, first.appName, world.devices.front().uid,
                                                world.devices.front().name, 1.0f)},
                            settings->exclusions());
    server->removeProcess(server->processID(first.pid));
    auto manager = RouteManager::make(settings);
    auto running = std::make_shared<test::WorldRunningApps>();
    for (const auto& p : world.processes)
        if (p.pid != first.pid) running->add(p);
    DesktopServices services;
    services.running = running;
    auto preferences = std::make_shared<desktop::MemoryPreferenceStore>();
    {
        AudioModel model(manager, services, preferences);
        manager->reconcile();
        model.refresh();
        loop.advance(0.3);
        QWidget window;
        MainView* view = showConsole(model, window);

        server->addProcess(first);
        running->add(first);
        model.refresh();
        QVariantAnimation* clock = view->balloon()->transition()->animation();
        clock->pause();
        state.counters["flights"] = double(view->balloon()->flights().size());
        const int frame = 1000 / 60, last = clock->duration() - frame;
        int t = 0;
        for (auto _ : state) {
            t = t + frame > last ? 0 : t + frame;
            clock->setCurrentTime(t);
            QApplication::processEvents();
        }
        manager->stopWatching();
        manager->stopAll();
    }
    loop.runPending();
    hal::install(nullptr);
    dispatch::install(nullptr);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ConsoleStripArrivalFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

const quill::bench::Summary summary([](const quill::bench::Runs&) {
    std::printf("goal: the console with 100 strips metering at 20 ticks a second costs at most 10 %% of one core "
                "(core_share <= 0.10)\n");
});
