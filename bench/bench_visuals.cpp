// The visualiser on the CPU canvas at 1040 × 720 (the visualiser window's size), on recorded music.
//
// Frame/<mode>/initial and /lowest: build plus draw time of one frame at the initial plan (quality 1,
// halos, scale 1) and at the lowest (quality 0.35, no halos, scale 0.5). The counter of_frame_budget is
// the time as a share of the 1/15 s a frame may take.
//
// Settle/<mode>: the real canvas, runtime, engine and planner, fed by a route of the demo world's music
// player on the simulated server, run until the planner's plan has stood for settleSeconds. Time moves
// as the canvas's 15 Hz timer would move it on a main thread that only draws: one period per frame, or
// the frame's own time when that is longer. The planner's clock is the engine's sum of frame steps, in
// which a frame slower than 0.25 s counts 1/60 s, so a very slow mode takes many frames per decision.
// Counters: the settled plan (quality, halos, scale), the planner's seconds until its last change
// (settle_s), and the median frame time there (ms_at_plan); goal: every mode within 1/15 s. The summary
// prints one line per mode with the initial and the settled figures. A plan that does not stand still
// within 60 s (of the planner's clock or of wall time) is reported as settled = 0 with the plan it spent
// most frames at.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>
#include <unistd.h>

#include "app/kit/state/music_glow.h"
#include "app/model/meter_store.h"
#include "app/visuals/vdraw.h"
#include "app/visuals/visuals_canvas.h"
#include "app/visuals/visuals_engine.h"
#include "bench/support/bench_main.h"
#include "core/manager/route_manager.h"
#include "core/rules/visual_mode.h"
#include "core/state/settings.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/audioserver/world_description.h"
#include "platform/desktop/reduce_motion.h"
#include "platform/dispatch/virtual_loop.h"
#include "tools/recorded_music.h"

using namespace quill;

namespace {

const QSize kView(1040, 720);
constexpr double kPeriod = 1.0 / VisualFramePlan::maxFramesPerSecond;
constexpr double kSettleSeconds = 4;   // of the planner's clock: longer than the 2 s of quick frames a step up needs
constexpr double kGiveUpSeconds = 60;  // of the planner's clock, or of wall time
constexpr int kFramesAtPlan = 30;      // measured once settled

const std::vector<VisualsSnapshot>& music() {
    static const std::vector<VisualsSnapshot> snapshots = tools::recordedMusic(12);
    return snapshots;
}

void frameOfMode(benchmark::State& state, VisualMode mode, bool lowest) {
    desktop::ReduceMotion::setForTesting(false);
    const double scale = lowest ? 0.5 : 1.0;
    const QSize canvas(static_cast<int>(kView.width() * scale), static_cast<int>(kView.height() * scale));
    VisualsEngine engine;
    engine.planner.plan = lowest ? VisualFramePlan{0.35, false, 0.5, 60} : VisualFramePlan{};
    VisualInput input;
    input.settings = VisualSettings(mode);
    QImage image(canvas, QImage::Format_RGB32);
    const std::vector<VisualsSnapshot>& snapshots = music();
    int frame = 0;
    const auto render = [&] {
        input.snapshot = snapshots[static_cast<std::size_t>(frame * 4 / 3) % snapshots.size()];
        const VisualFrame f = engine.prepare(QSizeF(canvas), frame / 15.0, input);
        VDraw::onOneThread([&] {
            QPainter painter(&image);
            engine.draw(painter, f, mode);
        });
        ++frame;
    };
    for (int i = 0; i < 30; ++i) render();  // scenes with state fill up first
    for (auto _ : state) render();
    state.counters["of_frame_budget"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 15, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The demo world's music player routed to the speakers, the meter store feeding the visualiser from that
// route, and a canvas of the visualiser window's size drawing the mode.
class PlayingCanvas {
public:
    explicit PlayingCanvas(VisualMode mode) {
        dispatch::install(&loop_);
        const hal::WorldSpec world = hal::demoWorld();
        server_ = std::make_shared<hal::SimulatedAudioServer>(world, hal::Clock::manual);
        hal::install(server_);
        file_ = std::filesystem::temp_directory_path() / ("quill-bench-visuals-" + std::to_string(::getpid()) + ".json");
        auto settings = std::make_shared<Settings>(file_);
        const hal::ProcessSpec& player = world.processes.front();
        settings->replaceRoutes({AppRoutePreference(player.bundleID, player.appName, world.devices.front().uid,
                                                    world.devices.front().name, 1.0f)},
                                settings->exclusions());
        manager_ = RouteManager::make(settings);
        manager_->reconcile();
        meters_ = std::make_unique<MeterStore>(manager_, std::nullopt);
        meters_->setVisualsOpen(true);
        meters_->start();
        canvas_ = std::make_unique<VisualsCanvas>(*meters_, &MusicGlowDriver::idle(), VisualSettings(mode), false, false);
        canvas_->resize(kView);
        advance(1.0);  // music in the analyser before the first frame
    }
    ~PlayingCanvas() {
        canvas_.reset();
        meters_->stop();
        meters_.reset();
        manager_->stopWatching();
        manager_->stopAll();
        manager_.reset();
        loop_.runPending();
        hal::install(nullptr);
        dispatch::install(nullptr);
        std::filesystem::remove(file_);
    }

    // One frame at the canvas's time; returns its wall time, in seconds.
    double frame() {
        const double started = steadySeconds();
        canvas_->renderFrame(time_);
        const double took = steadySeconds() - started;
        advance(std::max(kPeriod, took));
        return took;
    }
    // The planner's clock: the engine's sum of frame steps, in which a frame slower than 0.25 s counts 1/60 s.
    double plannerTime() const { return canvas_->runtime().engine.realTime; }
    const VisualFramePlan& plan() const { return canvas_->runtime().engine.plan(); }

private:
    void advance(double seconds) {
        server_->renderSeconds(seconds);
        loop_.advance(seconds);  // the meter store's polls and the runtime's plan publication
        time_ += seconds;
    }

    dispatch::VirtualLoop loop_;
    std::shared_ptr<hal::SimulatedAudioServer> server_;
    std::filesystem::path file_;
    std::shared_ptr<RouteManager> manager_;
    std::unique_ptr<MeterStore> meters_;
    std::unique_ptr<VisualsCanvas> canvas_;
    double time_ = 100;
};

using PlanKey = std::tuple<double, bool, double>;
PlanKey keyOf(const VisualFramePlan& plan) { return {plan.quality, plan.halos, plan.scale}; }

struct Drawn {
    PlanKey plan;  // the plan the frame was drawn at
    double seconds;
    double plannerTime;
};

void settleMode(benchmark::State& state, VisualMode mode) {
    desktop::ReduceMotion::setForTesting(false);
    for (auto _ : state) {
        PlayingCanvas canvas(mode);
        const double wallStart = steadySeconds();
        const double start = canvas.plannerTime();
        double since = start;
        std::vector<Drawn> drawn;
        const auto frame = [&] {
            const PlanKey plan = keyOf(canvas.plan());
            const double took = canvas.frame();
            drawn.push_back({plan, took, canvas.plannerTime()});
        };
        bool settled = false;
        while (canvas.plannerTime() - start < kGiveUpSeconds && steadySeconds() - wallStart < kGiveUpSeconds) {
            const PlanKey before = keyOf(canvas.plan());
            frame();
            if (keyOf(canvas.plan()) != before) {
                since = canvas.plannerTime();
            } else if (canvas.plannerTime() - since >= kSettleSeconds) {
                settled = true;
                break;
            }
        }
        for (int i = 0; i < kFramesAtPlan; ++i) frame();
        // Settled: the frames since the last change. Not: the last quarter of the run, where the planner
        // goes up and down.
        const double from = settled ? since : canvas.plannerTime() - (canvas.plannerTime() - start) / 4;
        std::map<PlanKey, std::vector<double>> byPlan;
        for (const Drawn& d : drawn)
            if (d.plannerTime > from) byPlan[d.plan].push_back(d.seconds);
        const auto most = std::max_element(byPlan.begin(), byPlan.end(), [](const auto& a, const auto& b) {
            return a.second.size() < b.second.size();
        });
        double worst = 0;
        for (const auto& [plan, times] : byPlan) worst = std::max(worst, median(times));
        const PlanKey picked = most->first;
        state.SetIterationTime(median(most->second));
        state.counters["settled"] = settled ? 1 : 0;
        state.counters["settle_s"] = since - start;
        state.counters["quality"] = std::get<0>(picked);
        state.counters["halos"] = std::get<1>(picked) ? 1 : 0;
        state.counters["scale"] = std::get<2>(picked);
        state.counters["ms_at_plan"] = median(most->second) * 1000;
        state.counters["plans_visited"] = static_cast<double>(byPlan.size());
        state.counters["ms_worst_plan"] = worst * 1000;
    }
}

std::string word(VisualMode mode) { return std::string(toWord(mode)); }

[[maybe_unused]] const int registered = [] {
    for (VisualMode mode : VisualModes::allCases) {
        for (bool lowest : {false, true}) {
            const std::string name = "Frame/" + word(mode) + (lowest ? "/lowest" : "/initial");
            benchmark::RegisterBenchmark(name.c_str(), [mode, lowest](benchmark::State& s) { frameOfMode(s, mode, lowest); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3)
                ->UseRealTime();  // the frame may be drawn on another thread
        }
    }
    for (VisualMode mode : VisualModes::allCases) {
        benchmark::RegisterBenchmark(("Settle/" + word(mode)).c_str(), [mode](benchmark::State& s) { settleMode(s, mode); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
    return 0;
}();

const bench::Summary summary([](const bench::Runs& runs) {
    const double budget = kPeriod * 1000;
    std::printf("\nVisualiser at %d x %d on the CPU canvas, ms per frame (budget %.1f ms)\n", kView.width(), kView.height(),
                budget);
    std::printf("%-14s %8s   %-27s %8s %s\n", "mode", "initial", "settled plan", "there", "");
    bool allWithin = true;
    int missing = 0;
    for (VisualMode mode : VisualModes::allCases) {
        const bench::Run* initial = runs.find("Frame/" + word(mode) + "/initial");
        const bench::Run* settle = runs.find("Settle/" + word(mode));
        if (!initial && !settle) {
            ++missing;
            continue;
        }
        char plan[64] = "-";
        double there = NAN;
        if (settle) {
            const auto counter = [&](const char* name) { return settle->counters.at(name).value; };
            std::snprintf(plan, sizeof plan, "q %.2f %s scale %.2f", counter("quality"),
                          counter("halos") > 0 ? "halos" : "no halos", counter("scale"));
            // Up and down: the slowest of the plans it keeps visiting counts.
            there = counter("settled") > 0 ? counter("ms_at_plan") : counter("ms_worst_plan");
            if (!(there <= budget)) allWithin = false;
        }
        const double initialMs = initial ? initial->GetAdjustedRealTime() : NAN;
        std::string note;
        if (settle && settle->counters.at("settled").value == 0)
            note = "not settled: " + std::to_string(static_cast<int>(settle->counters.at("plans_visited").value)) +
                   " plans visited, most frames at this one; the slowest of them";
        if (settle && !(there <= budget)) note += note.empty() ? "over budget" : ", over budget";
        std::printf("%-14s %8.1f   %-27s %8.1f %s\n", word(mode).c_str(), initialMs, plan, there, note.c_str());
    }
    if (missing == 0) std::printf("%s\n", allWithin ? "every mode within 1/15 s at its settled plan" : "some mode over 1/15 s at its settled plan");
});

}  // namespace
