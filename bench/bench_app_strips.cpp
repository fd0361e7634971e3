// The master meter's two needle dials redrawn at the meter rate (20 readings a second): the cached
// path (the dial copied from its picture, only the needle's band repainted) against drawing the whole
// meter afresh. Goal: the cached path costs at most a fifth of a full repaint (printed as ratio).

#include "app/strips/vu_meter.h"
#include "bench/support/bench_main.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <ctime>
#include <memory>

using namespace quill;

namespace {

constexpr double kReadingsPerSecond = 20;
const QSize kDial(460, 90);  // one of the two dials in a console window of 940 x 900

float levelAt(int i, int side) { return float(0.25 + 0.5 * std::fabs(std::sin(i * 0.37 + side * 1.1))); }

struct Dials {
    std::array<std::unique_ptr<VUMeter>, 2> meters;
    QImage image{kDial, QImage::Format_ARGB32_Premultiplied};
    std::array<double, 2> shown{0, 0};
    int reading = 0;

    Dials() {
        for (int side = 0; side < 2; ++side) {
            meters[size_t(side)] = std::make_unique<VUMeter>(0, ConsoleMetrics::base, 12, side == 0 ? "L" : "R");
            meters[size_t(side)]->resize(kDial);
        }
        image.fill(Qt::transparent);
        redraw(true);  // the dials' pictures are made once, before timing
    }

    // One new master reading on both dials.
    void redraw(bool cached) {
        ++reading;
        for (int side = 0; side < 2; ++side) {
            VUMeter& meter = *meters[size_t(side)];
            const double position = VUMeter::needlePosition(levelAt(reading, side));
            QPainter p(&image);
            if (cached) p.setClipRect(meter.needleBounds(shown[size_t(side)]) | meter.needleBounds(position));
            meter.paintMeter(p, QRectF(QPointF(0, 0), QSizeF(kDial)), position, cached);
            shown[size_t(side)] = position;
        }
    }
};

void run(benchmark::State& state, bool cached) {
    Dials dials;
    for (auto _ : state) dials.redraw(cached);
    state.counters["core_share"] =
        benchmark::Counter(double(state.iterations()) / kReadingsPerSecond, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MasterDialsCached(benchmark::State& state) { run(state, true); }
void BM_MasterDialsUncached(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_MasterDialsCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MasterDialsUncached)->Unit(benchmark::kMicrosecond);

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time per reading, like the table above: on a busy machine the wall time also counts the
// waits for a free core, which would bend the ratio.
double secondsPerReading(bool cached) {
    Dials dials;
    constexpr int n = 300;
    const double start = threadSeconds();
    for (int i = 0; i < n; ++i) dials.redraw(cached);
    return (threadSeconds() - start) / n;
}

}  // namespace

const quill::bench::Summary summary([](const quill::bench::Runs&) {
    const double cached = secondsPerReading(true), full = secondsPerReading(false);
    std::printf("both dials per reading (processor time): cached %.1f us, full repaint %.1f us, ratio %.3f (goal: ratio <= 0.20)\n",
                cached * 1e6, full * 1e6, cached / full);
});
