// Build plus draw time of one visualiser frame per scene at 1040 × 720 on the CPU canvas, on recorded
// music, at the initial plan (quality 1, halos, scale 1) and at the lowest (quality 0.35, no halos,
// scale 0.5). The counter of_frame_budget is the time as a share of the 1/15 s a frame may take.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#include "app/visuals/vdraw.h"
#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"
#include "platform/desktop/reduce_motion.h"
#include "tools/recorded_music.h"

using namespace quill;

namespace {

const std::vector<VisualsSnapshot>& music() {
    static const std::vector<VisualsSnapshot> snapshots = tools::recordedMusic(12);
    return snapshots;
}

void frameOfMode(benchmark::State& state, VisualMode mode, bool lowest) {
    desktop::ReduceMotion::setForTesting(false);
    const QSize view(1040, 720);
    const double scale = lowest ? 0.5 : 1.0;
    const QSize canvas(static_cast<int>(view.width() * scale), static_cast<int>(view.height() * scale));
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

[[maybe_unused]] const int registered = [] {
    for (VisualMode mode : VisualModes::allCases) {
        for (bool lowest : {false, true}) {
            const std::string name = std::string("Frame/") + std::string(toWord(mode)) + (lowest ? "/lowest" : "/initial");
            benchmark::RegisterBenchmark(name.c_str(), [mode, lowest](benchmark::State& s) { frameOfMode(s, mode, lowest); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3)
                ->UseRealTime();  // the frame may be drawn on another thread
        }
    }
    return 0;
}();

}  // namespace
