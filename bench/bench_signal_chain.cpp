// Nanoseconds of processor time per stereo frame at 48 kHz for each stage of a route's chain and for the
// whole chain, beside sox running the same 25-band equaliser on the same audio in this run.

#include "bench/support/bench_main.h"
#include "core/equalizer/equalizer.h"
#include "core/hardware/channel_mode.h"
#include "core/route/dsp/alignment.h"
#include "core/route/dsp/analyser.h"
#include "core/route/dsp/cpu_features.h"
#include "core/route/dsp/crossover_kernel.h"
#include "core/route/dsp/dynamics.h"
#include "core/route/dsp/equalizer_kernel.h"
#include "core/route/dsp/loudness.h"
#include "core/route/io_cycle.h"
#include "core/route/route_chain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace quill;

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kFrames = 512;          // one IO cycle
constexpr uint32_t kSoxSeconds = 30;       // audio sox filters per run

// Stereo test audio: a few tones and noise, the same for us and for sox.
const std::vector<float>& audio() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(size_t(kSoxSeconds * kRate) * 2);
        uint32_t seed = 1;
        for (size_t f = 0; f < s.size() / 2; ++f) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.2;
            const double t = double(f) / kRate;
            s[2 * f] = float(0.3 * std::sin(2 * M_PI * 220 * t) + noise);
            s[2 * f + 1] = float(0.3 * std::sin(2 * M_PI * 1330 * t) + noise);
        }
        return s;
    }();
    return samples;
}

// Every band and the bass shelf active.
EqualizerSetting everyBand() {
    EqualizerSetting s;
    for (int i = 0; i < 25; ++i) s.gainsDB[size_t(i)] = (i % 2 == 0 ? 3.0f : -2.5f) + float(i % 5) * 0.5f;
    s.bassDB = 4;
    s.preampDB = -6;
    return s;
}

// One cycle's worth of the test audio, refilled before each run of a stage that works in place.
struct Cycle {
    std::vector<float> samples = std::vector<float>(2 * kFrames);
    hal::AudioBuffer buffer{2, kFrames * 8, nullptr};
    hal::AudioBufferList list{1, &buffer};
    size_t offset = 0;
    Cycle() { buffer.data = samples.data(); }
    hal::AudioBufferList& next() {
        const auto& a = audio();
        if (offset + 2 * kFrames > a.size()) offset = 0;
        std::memcpy(samples.data(), a.data() + offset, 2 * kFrames * sizeof(float));
        offset += 2 * kFrames;
        return list;
    }
};

void perFrame(benchmark::State& state) {
    state.counters["per_frame"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

void BM_Copy(benchmark::State& state) {
    Cycle c;
    for (auto _ : state) benchmark::DoNotOptimize(c.next().buffers[0].data);
    perFrame(state);
}

void BM_Loudness(benchmark::State& state) {
    LoudnessCell cell(true, -14);
    LoudnessKernel k(kRate);
    Cycle c;
    for (auto _ : state) benchmark::DoNotOptimize(Loudness::process(k, cell.pointer(), c.next(), 0));
    k.deallocate();
    perFrame(state);
}

void BM_Mix(benchmark::State& state) {
    MixKernel k(kRate);
    Cycle c;
    std::vector<float> out(2 * kFrames);
    hal::AudioBuffer ob{2, kFrames * 8, out.data()};
    hal::AudioBufferList ol{1, &ob};
    std::atomic<uint64_t> frames{0};
    std::atomic<float> peak{0};
    std::atomic<uint32_t> shape[12] = {};
    for (auto _ : state) {
        IOCycle::mix(c.next(), ol, 0.7f, 0.2f, 0, &frames, &peak, shape, &k);
        benchmark::DoNotOptimize(out.data());
    }
    k.deallocate();
    perFrame(state);
}

void BM_ChannelModeMono(benchmark::State& state) {
    Cycle c;
    for (auto _ : state) {
        apply(ChannelMode::mono, c.next());
        benchmark::DoNotOptimize(c.samples.data());
    }
    perFrame(state);
}

void BM_Crossover(benchmark::State& state) {
    CrossoverKernel k(Crossover(Crossover::Role::high, 80), kRate);
    Cycle c;
    for (auto _ : state) CrossoverKernel::process(k, c.next());
    k.deallocate();
    perFrame(state);
}

void analyser(benchmark::State& state, const std::vector<double>& centres) {
    AnalyserKernel k(kRate, centres);
    Cycle c;
    for (auto _ : state) Analyser::process(k, c.next());
    k.deallocate();
    perFrame(state);
}
void BM_VisualsAnalyser(benchmark::State& state) { analyser(state, Analyser::centres()); }
void BM_BandAnalyser(benchmark::State& state) {
    analyser(state, {Equalizer::centres().begin(), Equalizer::centres().end()});
}

// The argument picks the register path (0 baseline, 1 AVX, 2 AVX-512); a path the processor lacks is
// skipped. Without an argument the kernel runs on the path chosen at start, as in a route.
void equalizer(benchmark::State& state, std::optional<dsp::WidePath> path) {
    if (path && !dsp::offers(*path)) {
        state.SkipWithError("this processor lacks the registers of this path");
        return;
    }
    EqualizerCell cell(everyBand());
    EqualizerKernel k(cell, 2, kRate);
    if (path) k.path = *path;
    Cycle c;
    for (auto _ : state) Equalizer::process(k, c.next());
    k.deallocate();
    perFrame(state);
}
void BM_Equalizer(benchmark::State& state) { equalizer(state, std::nullopt); }
void BM_EqualizerOnPath(benchmark::State& state) { equalizer(state, dsp::WidePath(state.range(0))); }

void BM_EqualizerCompareBothWarm(benchmark::State& state) {
    EqualizerPair pair(everyBand(), EqualizerCompare(EqualizerSetting{}.applying(Equalizer::presets()[6]), false));
    EqualizerKernel a(pair.a(), 2, kRate);
    EqualizerCompareKernel compare(pair, 2, kRate);
    Cycle c;
    for (auto _ : state) Equalizer::processCompare(a, compare, true, c.next());
    a.deallocate();
    compare.deallocate();
    perFrame(state);
}

void BM_Limiter(benchmark::State& state) {
    MixKernel k(kRate);
    Cycle c;
    for (auto _ : state) {
        hal::AudioBufferList& l = c.next();
        for (float& v : c.samples) v *= 4;  // loud enough to work
        Dynamics::limit(k, l, nullptr);
    }
    k.deallocate();
    perFrame(state);
}

void BM_Delay(benchmark::State& state) {
    DelayKernel k(Alignment::frames(0.25, kRate));
    Cycle c;
    for (auto _ : state) Alignment::process(k, c.next());
    k.deallocate();
    perFrame(state);
}

void BM_PeakScan(benchmark::State& state) {
    std::atomic<float> l{0}, r{0};
    Cycle c;
    for (auto _ : state) Dynamics::scanPeaks(c.next(), &l, &r);
    perFrame(state);
}

// The chain a playing route runs: loudness, ramps, mono channel mode, crossover, the equaliser through its
// compare kernel (every band and the shelf), limiter, a 250 ms delay and the peaks; with `analysers`, also
// the visuals analyser, the spectrum analyser and the band meter.
void wholeChain(benchmark::State& state, bool analysers) {
    RouteChainSettings s;
    s.sampleRate = kRate;
    s.loudnessTarget = -16;
    s.delaySeconds = 0.25;
    s.channelMode = ChannelMode::mono;
    s.crossover = Crossover(Crossover::Role::high, 80);
    s.equalizer = std::make_shared<EqualizerPair>(everyBand(), std::nullopt);
    s.visualsAnalysis = analysers;
    RouteChain chain(s);
    chain.setBandMeter(analysers);
    Cycle c;
    std::vector<float> out(2 * kFrames);
    hal::AudioBuffer ob{2, kFrames * 8, out.data()};
    hal::AudioBufferList ol{1, &ob};
    for (auto _ : state) {
        chain.process(c.next(), ol);
        benchmark::DoNotOptimize(out.data());
    }
    perFrame(state);
}
void BM_WholeChain(benchmark::State& state) { wholeChain(state, false); }
void BM_WholeChainWithAnalysers(benchmark::State& state) { wholeChain(state, true); }

// sox on the test audio as a WAV file, as a subprocess; the time per frame of the whole run. The file
// lives only in memory (an anonymous memory file that sox opens through /dev/fd), so no exit path of
// this program, not even a crash, leaves it behind.
std::string soxInput() {
    static const int fd = [] {
        const int f = memfd_create("quill-bench-audio.wav", 0);  // inherited by sox: no close-on-exec
        if (f < 0) return -1;
        const auto& a = audio();
        const uint32_t dataBytes = uint32_t(a.size() * 4);
        std::vector<unsigned char> head;
        auto text = [&](const char* t) { head.insert(head.end(), t, t + 4); };
        auto put = [&](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) head.push_back(uint8_t(v >> (8 * i)));
        };
        text("RIFF");
        put(4 + (8 + 18) + (8 + 4) + 8 + dataBytes, 4);
        text("WAVE");
        text("fmt ");
        put(18, 4);
        put(3, 2);  // IEEE float
        put(2, 2);
        put(uint32_t(kRate), 4);
        put(uint32_t(kRate) * 8, 4);
        put(8, 2);
        put(32, 2);
        put(0, 2);
        text("fact");
        put(4, 4);
        put(uint32_t(a.size() / 2), 4);
        text("data");
        put(dataBytes, 4);
        const bool written = write(f, head.data(), head.size()) == ssize_t(head.size()) &&
                             write(f, a.data(), dataBytes) == ssize_t(dataBytes);
        if (!written) {
            close(f);
            return -1;
        }
        return f;
    }();
    return fd < 0 ? std::string() : "/dev/fd/" + std::to_string(fd);
}

std::vector<std::string> soxArguments(bool equalise) {
    std::vector<std::string> args = {"sox", "-q", "-t", "wav", soxInput(), "-n"};
    if (!equalise) return args;
    const EqualizerSetting s = everyBand();
    for (int i = 0; i < 25; ++i) {
        char centre[32], width[32], gain[32];
        std::snprintf(centre, sizeof centre, "%.2f", Equalizer::centres()[size_t(i)]);
        std::snprintf(width, sizeof width, "%.6fq", Equalizer::q);
        std::snprintf(gain, sizeof gain, "%.2f", double(s.gainsDB[size_t(i)]));
        args.insert(args.end(), {"equalizer", centre, width, gain});
    }
    return args;
}

// Runs sox and returns the processor time it took (user and system), or a negative value when it could
// not run. Processor time, like the kernels' figures: on a busy machine the wall time also counts the
// waits for a free core.
double runSox(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void sox(benchmark::State& state, bool equalise) {
    if (soxInput().empty()) {
        state.SkipWithError("the test audio could not be written to a memory file");
        return;
    }
    const auto args = soxArguments(equalise);
    for (auto _ : state) {
        const double seconds = runSox(args);
        if (seconds < 0) {
            state.SkipWithError("sox could not run (Debian package sox)");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["per_frame"] = benchmark::Counter(double(kSoxSeconds * kRate),
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_Sox25BandEqualizer(benchmark::State& state) { sox(state, true); }
void BM_SoxReadOnly(benchmark::State& state) { sox(state, false); }

BENCHMARK(BM_Copy);
BENCHMARK(BM_Loudness);
BENCHMARK(BM_Mix);
BENCHMARK(BM_ChannelModeMono);
BENCHMARK(BM_Crossover);
BENCHMARK(BM_VisualsAnalyser);
BENCHMARK(BM_BandAnalyser);
BENCHMARK(BM_Equalizer);
BENCHMARK(BM_EqualizerOnPath)->DenseRange(0, 2);
BENCHMARK(BM_EqualizerCompareBothWarm);
BENCHMARK(BM_Limiter);
BENCHMARK(BM_Delay);
BENCHMARK(BM_PeakScan);
BENCHMARK(BM_WholeChain);
BENCHMARK(BM_WholeChainWithAnalysers);
BENCHMARK(BM_Sox25BandEqualizer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxReadOnly)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A run's processor time per stereo frame, in ns; 0 when it did not run.
double nsPerFrame(const bench::Runs& runs, const std::string& name) {
    const bench::Run* run = runs.find(name);
    if (run == nullptr) return 0.0;
    const auto it = run->counters.find("per_frame");
    return it == run->counters.end() ? 0.0 : double(it->second) * 1e9;
}

}  // namespace

// The ratios to sox, from the medians when the runs were repeated.
const bench::Summary summary([](const bench::Runs& runs) {
    auto find = [&](const std::string& name) { return nsPerFrame(runs, name); };
    const double soxAll = find("BM_Sox25BandEqualizer"), soxRead = find("BM_SoxReadOnly");
    const double soxEq = soxAll - soxRead;
    const double eq = find("BM_Equalizer"), whole = find("BM_WholeChain"), wholeAll = find("BM_WholeChainWithAnalysers");
    if (soxAll > 0 && eq > 0 && whole > 0) {
        std::printf("\nns of processor time per stereo frame at 48 kHz (kernels on the %s path; medians when repeated); "
                    "sox's 25 equalizer effects on the same audio: %.1f ns (%.1f ns without sox's own reading, %.1f ns)\n",
                    dsp::describe(dsp::widestPath()), soxAll, soxEq, soxRead);
        std::printf("equaliser stage (25 bands + bass shelf): %6.1f ns  ratio to sox %5.1fx  (goal at least 15x)\n", eq,
                    soxEq / eq);
        for (int p = 0; p <= 2; ++p)
            if (const double ns = find("BM_EqualizerOnPath/" + std::to_string(p)); ns > 0)
                std::printf("  on the %-8s path:                  %6.1f ns  ratio to sox %5.1fx\n",
                            dsp::describe(dsp::WidePath(p)), ns, soxEq / ns);
        std::printf("whole chain:                             %6.1f ns  ratio to sox %5.1fx  (goal at least 6x)\n", whole,
                    soxEq / whole);
        std::printf("whole chain with all three analysers:    %6.1f ns  ratio to sox %5.1fx\n", wholeAll, soxEq / wholeAll);
    }
});
