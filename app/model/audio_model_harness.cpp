// The refresh of the synthetic-strip harness: made-up rows instead of the real applications.

#include "app/model/audio_model.h"

#include "app/model/perf_harness.h"
#include "core/hardware/devices.h"
#include "core/hardware/text_case.h"
#include "core/manager/route_manager.h"
#include "core/state/synthetic_meters.h"

#include <algorithm>

namespace quill {

// Stands in for the rest of refresh() when a strip count is set. It makes count rows, splits them
// into playing and open, and publishes with an empty waiting list and no animation.
void AudioModel::refreshSynthetic(int count) {
    const bool demo = PerfHarness::demoShots();
    std::vector<OutputChoice> newOutputs;
    if (demo) {
        newOutputs = PerfHarness::demoOutputs();
    } else {
        std::vector<AudioDevice> devices = Devices::outputs();
        std::stable_sort(devices.begin(), devices.end(),
                         [](const AudioDevice& a, const AudioDevice& b) { return TextCase::localizedLess(a.name, b.name); });
        newOutputs = outputChoices(devices);
    }
    std::vector<AppEntry> newPlaying, newOpen;
    const Settings& settings = manager_->settings();
    for (int i = 0; i < count; ++i) {
        const std::string bundleID = SyntheticMeters::key(i);
        // Demo names repeat once the list is used up, so the row after the last name takes the
        // first one again. Otherwise the name is "Strip " and the last three characters of the
        // key, which needs keys of at least three characters: with a shorter one the subtraction
        // wraps and substr throws.
        const std::string name = demo ? std::string(PerfHarness::demoAppNames[size_t(i) % PerfHarness::demoAppNames.size()])
                                      : "Strip " + bundleID.substr(bundleID.size() - 3);
        AppIdentity identity(bundleID, name, std::nullopt, false);
        // A saved preference wins over the made-up route, so a level set on a synthetic strip is
        // still there after the next refresh.
        std::optional<AppRoutePreference> route = settings.preference(bundleID);
        if (!route)
            route = AppRoutePreference(bundleID, name, std::string(AppRoutePreference::systemDefaultUID),
                                       std::string(AppRoutePreference::systemDefaultName), 1.0f, true,
                                       MuteMode::whenTapped);
        const bool silent = SyntheticMeters::isSilent(i);
        AppEntry entry(std::move(identity), std::move(route), !silent, true, true, {});
        (silent ? newOpen : newPlaying).push_back(std::move(entry));
    }
    std::optional<std::string> newDefault;
    if (demo) {
        newDefault = "demo-laptop";
    } else if (auto d = Devices::defaultOutput()) {
        newDefault = d->uid;
    }
    // Each row is filed under the default output, whatever its own route says. Without a default
    // output the map stays empty.
    appsByOutput_.clear();
    if (newDefault) {
        auto& bucket = appsByOutput_[*newDefault];
        bucket = newPlaying;
        bucket.insert(bucket.end(), newOpen.begin(), newOpen.end());
    }
    // The waiting list is published empty, so notRunning_ must already be empty for the picture to
    // count as unchanged.
    if (newOutputs == outputs_ && newDefault == defaultOutputUID_ && newPlaying == playing_ && newOpen == openApps_ &&
        notRunning_.empty())
        return;
    publishLists(std::move(newOutputs), std::move(newDefault), std::move(newPlaying), std::move(newOpen), {}, false);
}

}  // namespace quill
