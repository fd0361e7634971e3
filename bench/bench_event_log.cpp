// Appending to the events log: every message is scrubbed whole before it is cut, so the cost of a long
// message must stay linear in its length (the aim: well under a millisecond per kilobyte at 50,000
// characters, hostile runs of address characters included).
#include "core/state/event_log.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string message(int64_t kind, size_t length) {
    std::string unit;
    switch (kind) {
        case 0: unit = "routed Player -> Speakers, clock: Speakers; "; break;  // ordinary text
        case 1: unit = "a.b-c_d%e+f"; break;                                    // an address without an @
        case 2: unit = "x@y"; break;                                            // many @ and no domain end
        default: unit = "/home/jsmith/Music/a.wav John Smith jsmith@example.com\n  "; break;
    }
    std::string out;
    while (out.size() < length) out += unit;
    out.resize(length);
    return out;
}

void BM_AppendLongMessage(benchmark::State& state) {
    quill::EventLog log(quill::EventLog::defaultCapacity, {"jsmith", "John Smith"});
    const std::string text = message(state.range(0), static_cast<size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(log.append(quill::EventKind::error, text, 0).message.size());
    // Time per kilobyte is the time per append divided by this.
    state.counters["KB"] = static_cast<double>(state.range(1)) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_AppendLongMessage)->ArgsProduct({{0, 1, 2, 3}, {5000, 50000}})->Unit(benchmark::kMillisecond);

}  // namespace
