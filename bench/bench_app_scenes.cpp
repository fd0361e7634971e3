// The scenes subsystem's two lists at their largest: the events drawer refiltering 500 events on a
// keystroke (the new list laid out and drawn), and the undo history rebuilding its 200 rows (laid out
// and drawn). Goal: each within one frame, 16 ms.

#include "app/model/audio_model.h"
#include "app/model/health_store.h"
#include "app/scenes/events_drawer.h"
#include "app/scenes/undo_history_view.h"
#include "app/strips/search_field.h"
#include "bench/support/bench_main.h"
#include "tests/support/world_running_apps.h"
#include "core/manager/route_manager.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/virtual_loop.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

using namespace quill;

namespace {

// A model over a simulated world with one playing application routed to the speakers.
struct World {
    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::filesystem::path file;
    std::shared_ptr<RouteManager> manager;
    std::unique_ptr<AudioModel> model;

    World() {
        // The loop is installed before anything else is built and removed after the manager and
        // the server, so no object here outlives it.
        dispatch::install(&loop);
        hal::WorldSpec w;
        hal::DeviceSpec d;
        d.uid = "BENCH-SPEAKERS";
        d.name = "Speakers";
        d.transport = hal::kTransportBuiltIn;
        d.outputStreams = {hal::StreamSpec{2, 0}};
        w.devices.push_back(d);
        w.defaultOutput = d.uid;
        hal::ProcessSpec p;
        p.pid = 3001;
        p.bundleID = "com.bench.music";
        p.appName = "Music";
        p.runningOutput = true;
        p.outputDevices = {d.uid};
        w.processes.push_back(p);
        server = std::make_shared<hal::SimulatedAudioServer>(w, hal::Clock::manual);
        hal::install(server);
        file = std::filesystem::temp_directory_path() / ("quill-bench-scenes-" + std::to_string(::getpid()) + ".json");
        auto settings = std::make_shared<Settings>(file);
        // The saved route carries the same bundle ID as the process above; that match is what ties
        // the route to the playing application.
        settings->replaceRoutes({AppRoutePreference("com.bench.music", "Music", d.uid, "Speakers", 1.0f)}, settings->exclusions());
        manager = RouteManager::make(settings);
        auto running = std::make_shared<test::WorldRunningApps>();
        running->add(p);
        DesktopServices services;
        services.running = running;
        model = std::make_unique<AudioModel>(manager, services, std::make_shared<desktop::MemoryPreferenceStore>());
        // The manager acts on the saved route first, so that the refresh reads the state after
        // that pass. The advance then lets 0.3 virtual seconds go by before any timing starts.
        manager->reconcile();
        model->refresh();
        loop.advance(0.3);
    }

    // Watching and routes are stopped while the server is still installed, and pending work runs
    // before it is taken away. The loop is a member and must be uninstalled before it is
    // destroyed.
    ~World() {
        model.reset();
        manager->stopWatching();
        manager->stopAll();
        manager.reset();
        loop.runPending();
        hal::install(nullptr);
        dispatch::install(nullptr);
        std::filesystem::remove(file);
    }
};

const char* const kWords[] = {"routed", "device", "limiter", "refused", "café", "headphones", "speakers", "rebuilt"};

void BM_RefilterEventsOnKeystroke(benchmark::State& state) {
    World world;
    EventLog log;
    const EventKind kinds[] = {EventKind::route, EventKind::device, EventKind::level, EventKind::error, EventKind::system};
    // Kinds repeat every 5 events and word pairs every 64, while the number keeps each text
    // distinct. Event 10 has the kind route, the time 1010 and the text "Music limiter on output
    // 10 device".
    for (int i = 0; i < EventLog::defaultCapacity; ++i)
        log.append(kinds[i % 5], std::string("Music ") + kWords[i % 8] + " on output " + std::to_string(i) + " " + kWords[(i / 8) % 8],
                   1000 + i);
    // The manager gets the filled log first; the reload then brings the model's events up to date
    // before the drawer is built on them.
    world.manager->setEvents(log);
    world.model->events().reload();
    EventsDrawer drawer(*world.model, world.model->events());
    drawer.resize(EventsDrawer::width, 700);
    drawer.show();
    // Handles the events that showing the drawer has queued, so that the first layout is not
    // charged to the first keystroke.
    QApplication::processEvents();
    QImage image(drawer.size(), QImage::Format_ARGB32_Premultiplied);
    // Typing "r", "ro", "rou", "rout", then back to nothing: each keystroke lists anew. One iteration is
    // the whole cycle, so every text weighs the same in the mean whatever the iteration count (an empty
    // field lists all 500 events, "rout" a few); the figure is per keystroke.
    const QString steps[] = {QStringLiteral("r"), QStringLiteral("ro"), QStringLiteral("rou"), QStringLiteral("rout"),
                             QStringLiteral("rou"), QStringLiteral("ro"), QStringLiteral("r"), QString()};
    constexpr int kSteps = sizeof steps / sizeof steps[0];
    for (auto _ : state)
        for (const QString& text : steps) {
            // No two neighbouring texts are equal, even from the end of one cycle to the start of
            // the next. This matters because a line edit signals a change only when its text
            // really differs.
            drawer.searchField()->field()->setText(text);
            // Layout work posted by the new text has to run before the render, or its cost would
            // slip into the next step.
            QApplication::processEvents();
            drawer.render(&image);
            benchmark::DoNotOptimize(image.constBits());
        }
    // Read after a whole cycle, whose last text is empty, so this counts the unfiltered list.
    state.counters["listed"] = double(drawer.shown().size());
    // The library multiplies the 8 steps by the iterations, divides by the time and inverts the
    // result. With 100 cycles in 4 s that is 4 / 800, or 5 ms per keystroke.
    state.counters["per_keystroke"] =
        benchmark::Counter(double(kSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefilterEventsOnKeystroke)->Unit(benchmark::kMillisecond);

void BM_RebuildUndoRows(benchmark::State& state) {
    World world;
    // A copy, so the entry stays valid whatever the mutes below do to the model's list. The list
    // must not be empty here; the world's one application sees to that.
    const AppEntry music = world.model->allEntries().front();
    // Mute and unmute alternate, so each call asks for the opposite of the one before. The 210
    // changes are more than the 200 rows wanted, and the last one unmutes.
    for (int i = 0; i < 210; ++i) world.model->setMuted(i % 2 == 0, music);
    UndoHistoryView view(*world.model);
    view.resize(340, 420);
    view.show();
    QApplication::processEvents();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.rebuild();
        QApplication::processEvents();
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows"] = double(view.rows().size());
}
BENCHMARK(BM_RebuildUndoRows)->Unit(benchmark::kMillisecond);

}  // namespace

// The results are ignored: this prints the goals only, and the reader compares them with the
// table.
const quill::bench::Summary summary([](const quill::bench::Runs&) {
    std::printf("goal: refiltering 500 events (per_keystroke, processor time, the mean over whole cycles of the\n"
                "filter texts) and rebuilding 200 undo rows each take under 16 ms\n");
});
