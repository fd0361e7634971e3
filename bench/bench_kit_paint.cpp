// Painting cost of the console's busiest pieces. A console of 100 strips metering at 20 Hz may spend
// about a tenth of a core on meters: some 50 µs per strip meter paint. Compare the stereo meter with
// its red-zone glow against that figure; the fader is painted on every drag and nudge. The console's
// chassis blurs window-sized pictures when the window first shows and on every resize: a blur of the
// console's first size should stay well under a frame (16 ms).
#include "app/kit/controls.h"
#include "app/kit/meters.h"
#include "app/kit/paint.h"
#include "bench/support/bench_main.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <array>

namespace {

using namespace quill;

// Levels a strip meter moves through, as a meter tick would deliver them.
constexpr std::array<float, 8> levels{0.02f, 0.1f, 0.35f, 0.6f, 0.8f, 0.95f, 0.7f, 0.3f};

void StereoMeterWithGlow(benchmark::State& state) {
    QImage canvas(60, 190, QImage::Format_ARGB32_Premultiplied);
    MeterGlow glow;
    size_t i = 0;
    double time = 0;
    for (auto _ : state) {
        const float l = levels[i % levels.size()], r = levels[(i + 3) % levels.size()];
        glow.update(std::max(l, r), time);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF meter(20, 20, 20, 150);
        StereoSegmentMeter::paint(p, meter, l, r, 12);
        RedZoneGlow::paint(p, meter, 4, glow.intensity);
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
        ++i;
        time += 0.05;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StereoMeterWithGlow)->Unit(benchmark::kMicrosecond);

void LongFaderPaint(benchmark::State& state) {
    QImage canvas(60, 210, QImage::Format_ARGB32_Premultiplied);
    LongFader fader(nullptr, 1.0, 210);
    size_t i = 0;
    for (auto _ : state) {
        fader.setGain(levels[i % levels.size()] * 1.5);
        canvas.fill(Qt::transparent);
        fader.render(&canvas);
        benchmark::DoNotOptimize(canvas.constBits());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LongFaderPaint)->Unit(benchmark::kMicrosecond);

void WindowSizedBlur(benchmark::State& state) {
    // The chassis's halo shadow at the console's first size, radius 24.
    QImage image(1260, 980, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.fillRect(QRect(40, 40, 1180, 900), QColor(255, 200, 90));
        }
        state.ResumeTiming();
        Effects::blurImage(image, 24);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WindowSizedBlur)->Unit(benchmark::kMillisecond);

}  // namespace
