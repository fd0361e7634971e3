/*
 * Collects benchmark results by run name while the console reporter prints them, then hands the
 * collection to one optional callback. Static objects store that callback before main starts; main
 * calls it once, after the last benchmark.
 */
#include "bench/support/bench_main.h"

#include "platform/log/log.h"

#include <set>
#include <vector>
#ifdef QUILL_BENCH_WIDGETS
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"

#include <QApplication>
#endif

namespace quill::bench {
namespace {

// A function-local static is built on first use, so a Summary constructed during static
// initialisation in another source file finds it ready.
std::function<void(const Runs&)>& registeredSummary() {
    static std::function<void(const Runs&)> print;
    return print;
}

class KeepingReporter : public benchmark::ConsoleReporter {
public:
    Runs runs;
    void ReportRuns(const std::vector<Run>& list) override {
        for (const Run& run : list) {
            // Skipped or failed runs stay out, so a lookup gives null instead of a meaningless
            // time.
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            runs.byName[run.run_name.str()] = run;  // a median comes after the repetitions it sums up
        }
        ConsoleReporter::ReportRuns(list);
    }
};

}  // namespace

const Run* Runs::find(const std::string& name) const {
    if (const auto it = byName.find(name); it != byName.end()) return &it->second;
    // The added slash keeps "BM_Equalizer" from matching "BM_EqualizerOnPath/0"; with several
    // matches, the first in name order wins.
    for (const auto& [run, value] : byName)
        if (run.rfind(name + "/", 0) == 0) return &value;
    return nullptr;
}

// A second Summary would replace the first.
Summary::Summary(std::function<void(const Runs&)> print) { registeredSummary() = std::move(print); }

}  // namespace quill::bench

int main(int argc, char** argv) {
    // Log lines on the terminal would be timed with the work.
    quill::log::Store::shared().setEcho(false);
#ifdef QUILL_BENCH_WIDGETS
    static quill::desktop::MemoryPreferenceStore preferences;
    quill::desktop::Preferences::install(&preferences);
    quill::desktop::ReduceMotion::setForTesting(false);
    // Must precede QApplication, which reads the variable; a platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    quill::bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto& summary = quill::bench::registeredSummary()) summary(reporter.runs);
    benchmark::Shutdown();
    return 0;
}
