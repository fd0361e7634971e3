// The equaliser sheet's drawing at the band-meter rate: one band-meter tick of the 25 bars and the
// spectrum overlay, one response-curve repaint after an edit, and the whole open sheet metering a
// playing route (goal: at most 10 % of one core at 25 ticks a second, printed as core_share: the main
// thread's processor time per tick times 25).

#include "app/equalizer/equalizer_sheet.h"
#include "bench/support/bench_main.h"
#include "tests/support/world_running_apps.h"
#include "core/equalizer/equalizer.h"
#include "core/manager/route_manager.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/virtual_loop.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

using namespace quill;

namespace {

constexpr double kTicksPerSecond = 25;

// Paints into an image through render(), so each iteration includes the whole drawing and does not
// wait for a paint event.
void BM_BandMeterTick(benchmark::State& state) {
    const ConsoleMetrics m = ConsoleMetrics::base;
    BandRow row(m.pt(170), m);
    float gain = 0;
    // The faders share one gain variable, since only their meters move during the run.
    for (int i = 0; i < Equalizer::bandCount; ++i)
        row.addFader(new EQFader(QString::number(i), QString(), EQFader::Binding{[&gain] { return gain; }, [&gain](float v) { gain = v; }},
                                 m.pt(170), m, QStringLiteral("bench"), true, &row));
    row.resize(700, 230);
    row.show();
    QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
        std::vector<float> levels(25);
        for (int i = 0; i < 25; ++i) {
            // Levels run from 0.05 to 0.45, and the second reading is 1.2 times that, at most
            // 0.54. Raising n by one hands each bar its right neighbour's last level, so the wave
            // travels and the bars have new heights to draw. For n = 0 and i = 5 the level is
            // about 0.449.
            levels[size_t(i)] = float(0.05 + 0.4 * std::fabs(std::sin(0.3 * (n + i))));
            row.faders()[size_t(i)]->setMeter(BandMeterReading{levels[size_t(i)], levels[size_t(i)] * 1.2f, true});
        }
        row.setSpectrum(levels);
        // render() paints over what is there, so the last tick's picture has to be cleared first.
        image.fill(Qt::transparent);
        row.render(&image);
        benchmark::DoNotOptimize(image.constBits());
        ++n;
    }
}
BENCHMARK(BM_BandMeterTick)->Unit(benchmark::kMicrosecond);

void BM_CurveRepaintAfterEdit(benchmark::State& state) {
    ResponseCurveView view;
    view.resize(896, 150);
    view.show();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    EqualizerSetting s = EqualizerSetting::flat();
    // The gains are about to leave the flat preset, so the setting must not keep its name.
    s.presetName.reset();
    int n = 0;
    for (auto _ : state) {
        // One band is edited per iteration, with gains from -12 to 12 in steps of 0.5. Iteration 0
        // sets band 0 to -12 and iteration 25 sets it to 0.5. As 25 and 49 share no factor, a pair
        // of band and gain returns only after 1225 iterations.
        s.gainsDB[size_t(n % 25)] = float((n % 49) - 24) / 2;
        view.set(s, 48000);
        image.fill(Qt::transparent);
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
        ++n;
    }
}
BENCHMARK(BM_CurveRepaintAfterEdit)->Unit(benchmark::kMicrosecond);

// The sheet open on a routed application playing noise: each tick renders the audio of 40 ms (not
// timed), then the band-meter store polls on its own timer and the sheet paints what changed.
void BM_OpenSheetMetering(benchmark::State& state) {
    // The loop and the simulated server are installed before the manager and model are made, and
    // taken out only after the model is gone.
    dispatch::VirtualLoop loop;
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
    p.source.kind = hal::SourceSpec::Kind::noise;
    p.source.amplitude = 0.2f;
    w.processes.push_back(p);
    auto server = std::make_shared<hal::SimulatedAudioServer>(w, hal::Clock::manual);
    hal::install(server);
    const auto file = std::filesystem::temp_directory_path() / ("quill-bench-eq-" + std::to_string(::getpid()) + ".json");
    auto settings = std::make_shared<Settings>(file);
    // The stored route must carry the same bundle ID and device UID as the world above, as these
    // tie it to the playing process and the speakers.
    settings->replaceRoutes({AppRoutePreference("com.bench.music", "Music", d.uid, "Speakers", 1.0f)}, settings->exclusions());
    auto manager = RouteManager::make(settings);
    auto running = std::make_shared<test::WorldRunningApps>();
    running->add(p);
    DesktopServices services;
    services.running = running;
    auto preferences = std::make_shared<desktop::MemoryPreferenceStore>();
    {
        // The inner scope ends the sheet and the model before the loop is drained and uninstalled
        // below.
        AudioModel model(manager, services, preferences);
        manager->reconcile();
        model.refresh();
        // Audio and loop time both move on by 0.3 s here, which keeps start-up work out of the
        // timed loop.
        server->renderSeconds(0.3);
        loop.advance(0.3);
        desktop::MemoryPreferenceStore presetDefaults;
        UserPresetStore store(presetDefaults);
        // Must come before the sheet is made, which dereferences equalizerFor().
        model.openEqualizer(model.allEntries().front(), std::nullopt);
        EqualizerSheet sheet(model, *model.equalizerFor(), ConsoleMetrics::base, store, *preferences);
        sheet.show();
        QApplication::processEvents();
        for (auto _ : state) {
            state.PauseTiming();
            // The server's clock is manual, so audio exists only when rendered here: 0.04 s per
            // tick, matching the loop's step below.
            server->renderSeconds(1 / kTicksPerSecond);
            state.ResumeTiming();
            loop.advance(1 / kTicksPerSecond);  // the store's own poll
            QApplication::processEvents();
        }
        // Read while the sheet is still open; a 0 means the timings do not describe live metering.
        state.counters["live"] = model.bandMeters().isLive() ? 1 : 0;
        sheet.hide();
        manager->stopWatching();
        manager->stopAll();
    }
    // Runs what is still queued while the loop is installed.
    loop.runPending();
    hal::install(nullptr);
    dispatch::install(nullptr);
    std::filesystem::remove(file);
    // Iterations divided by 25 give the simulated seconds; the rate divides them by processor
    // time, and the inversion turns that into processor seconds per simulated second. 1000 ticks
    // stand for 40 s, so 2 s of processor time give 0.05.
    state.counters["core_share"] = benchmark::Counter(double(state.iterations()) / kTicksPerSecond,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenSheetMetering)->Unit(benchmark::kMicrosecond);

}  // namespace

// Prints the goal only; the runs are not compared with it.
const quill::bench::Summary summary([](const quill::bench::Runs&) {
    std::printf("goal: the open, metering sheet at 25 ticks a second costs at most 10 %% of one core "
                "(core_share <= 0.10)\n");
});
