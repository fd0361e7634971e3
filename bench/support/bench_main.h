#pragma once
// The main of every benchmark program (bench_main.cpp). It runs the benchmarks named on the command line
// through a reporter that keeps each run (with --benchmark_repetitions=N, the median of the repetitions,
// which a busy machine disturbs far less than any single run), then calls the program's summary, if it
// registered one, to print goals and ratios from those runs. Programs built with QUILL_BENCH_WIDGETS get
// an application object on the offscreen platform, an in-memory preference store and motion not reduced.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace quill::bench {

using Run = benchmark::BenchmarkReporter::Run;

struct Runs {
    std::map<std::string, Run> byName;  // by run name: "BM_Name/arguments/options"

    // The run by its whole name, or by its name followed by options ("/iterations:5/..."); null when none ran.
    const Run* find(const std::string& name) const;
};

// Registers the program's summary: `static const bench::Summary summary([](const bench::Runs& runs) {...});`
struct Summary {
    explicit Summary(std::function<void(const Runs&)> print);
};

}  // namespace quill::bench
