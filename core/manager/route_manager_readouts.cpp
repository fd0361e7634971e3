// What the meter store and the visualiser read from the live routes. Nothing here builds or stores;
// each peak read resets the route's peak, so the caller that reads is the one that consumes it.

#include "core/manager/route_manager.h"

#include "core/route/dsp/analyser.h"
#include "core/route/route.h"
#include "core/rules/live_key.h"

#include <algorithm>

namespace quill {

namespace {

// The live routes in ascending key order, the first of each application only (the one whose device
// UID sorts first), so an application on several outputs counts once in the whole mix.
std::vector<std::shared_ptr<Route>> firstRoutePerApplication(
    const std::unordered_map<std::string, std::shared_ptr<Route>>& live) {
    // Pointers to the map's own items save copying keys and routes; they hold because the map is
    // not changed here.
    std::vector<const std::pair<const std::string, std::shared_ptr<Route>>*> sorted;
    sorted.reserve(live.size());
    for (const auto& item : live) sorted.push_back(&item);
    // An unordered map has no fixed order, so without the sort the route standing for an
    // application could differ from one map layout to another. Keys are unique, so there are no
    // ties.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<std::shared_ptr<Route>> out;
    std::set<std::string_view> seen;
    for (const auto* item : sorted)
        if (seen.insert(LiveKey::bundleKey(item->first)).second) out.push_back(item->second);
    return out;
}

}  // namespace

// Merges an application's routes channel by channel: peaks of 0.4/0.2 on one output and 0.3/0.6 on
// another give 0.4/0.6. Applications without a live route have no entry.
std::unordered_map<std::string, MasterLevel::Channels> RouteManager::readAllStereoPeaks() {
    std::unordered_map<std::string, MasterLevel::Channels> table;
    table.reserve(live_.size());
    for (const auto& [key, route] : live_) {
        route->readPeak();  // consumed so that it does not linger; the strips show the output peaks
        const auto [left, right] = route->readStereoPeak();
        MasterLevel::Channels& channels = table[bundleKey(key)];
        channels.left = std::max(channels.left, left);
        channels.right = std::max(channels.right, right);
    }
    return table;
}

// Reads each of the application's routes, even after a loud one, so that none keeps an old peak
// for the next call. Gives 0 when there is no route.
float RouteManager::readPeak(std::string_view bundleID) {
    float peak = 0;
    for (const auto& r : routes(bundleID)) peak = std::max(peak, r->readPeak());
    return peak;
}

// Left and right are taken separately, so the pair returned may come from two different routes.
MasterLevel::Channels RouteManager::readStereoPeak(std::string_view bundleID) {
    MasterLevel::Channels channels;
    for (const auto& r : routes(bundleID)) {
        const auto [left, right] = r->readStereoPeak();
        channels.left = std::max(channels.left, left);
        channels.right = std::max(channels.right, right);
    }
    return channels;
}

// The result has bandCount values whatever comes in: missing bands count as 0 and extra ones are
// ignored. {0.2, 0.5} and {0.4, 0.1} give 0.4, 0.5 and then zeros; no lists give all zeros.
std::vector<float> RouteManager::loudest(const std::vector<std::vector<float>>& lists) {
    std::vector<float> out(Analyser::bandCount, 0.0f);
    for (const auto& list : lists)
        for (size_t i = 0; i < out.size() && i < list.size(); ++i) out[i] = std::max(out[i], list[i]);
    return out;
}

std::vector<float> RouteManager::bandLevels(std::string_view bundleID) const {
    std::vector<std::vector<float>> lists;
    for (const auto& r : routes(bundleID)) lists.push_back(r->bandLevels());
    return loudest(lists);
}

// Takes every live route, not one per application: with a maximum, the same sound on two outputs
// cannot count double, as it would in the sum of mixWaveform.
std::vector<float> RouteManager::mixBandLevels() const {
    std::vector<std::vector<float>> lists;
    lists.reserve(live_.size());
    for (const auto& [key, route] : live_) lists.push_back(route->bandLevels());
    return loudest(lists);
}

// Shows one route instead of a sum, which would add the application's sound to itself. The lowest
// destination UID is chosen so that the picture does not jump between routes from call to call.
std::vector<float> RouteManager::waveform(std::string_view bundleID) const {
    auto list = routes(bundleID);
    if (list.empty()) return std::vector<float>(Analyser::waveLength, 0.0f);
    const auto first = std::min_element(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->destinationUID() < b->destinationUID();
    });
    return (*first)->waveform();
}

// Adds one route per application, sample by sample; a route's wave that is shorter than the result
// leaves the rest as it was.
std::vector<float> RouteManager::mixWaveform() const {
    std::vector<float> out(Analyser::waveLength, 0.0f);
    for (const auto& route : firstRoutePerApplication(live_)) {
        const auto wave = route->waveform();
        for (size_t i = 0; i < out.size() && i < wave.size(); ++i) out[i] += wave[i];
    }
    // Clamped once after the whole sum: 0.8 + 0.7 - 0.6 gives 0.9, whereas clamping at each step
    // would give 0.4.
    for (float& v : out) v = std::clamp(v, -1.0f, 1.0f);
    return out;
}

VisualsSnapshot RouteManager::combinedSnapshot(const std::vector<std::shared_ptr<Route>>& routes) {
    std::vector<VisualsSnapshot> snapshots;
    snapshots.reserve(routes.size());
    for (const auto& r : routes) snapshots.push_back(r->visualsSnapshot());
    return VisualsSnapshot::mix(snapshots);
}

// An empty optional means the whole mix, with one route per application; a given identifier takes
// all routes of that application.
VisualsSnapshot RouteManager::visualsSnapshot(const std::optional<std::string>& bundleID) const {
    if (bundleID) return combinedSnapshot(routes(*bundleID));
    return combinedSnapshot(firstRoutePerApplication(live_));
}

std::vector<std::shared_ptr<Route>> RouteManager::routesForOutput(std::string_view outputUID) const {
    const VisualsSource source = VisualsSource::output(std::string(outputUID));
    std::vector<std::shared_ptr<Route>> out;
    for (const auto& [key, route] : live_)
        if (source.includes(key, route->destinationUID())) out.push_back(route);
    return out;
}

VisualsSnapshot RouteManager::visualsSnapshotForOutput(std::string_view outputUID) const {
    return combinedSnapshot(routesForOutput(outputUID));
}

VisualsSnapshot RouteManager::visualsSnapshot(const VisualsSource& source) const {
    // The source is resolved against the outputs that live routes play to, not against every
    // connected device, so the kind switched on below may differ from the one asked for.
    std::set<std::string> outputs;
    for (const auto& [key, route] : live_) outputs.insert(route->destinationUID());
    const VisualsSource resolved = source.resolved(outputs);
    switch (resolved.kind()) {
    case VisualsSource::Kind::app: return combinedSnapshot(routes(resolved.payload()));
    case VisualsSource::Kind::output: return visualsSnapshotForOutput(resolved.payload());
    case VisualsSource::Kind::wholeMix: break;
    }
    // The typed empty optional selects the overload for the whole mix.
    return visualsSnapshot(std::optional<std::string>{});
}

void RouteManager::setVisualsAnalysis(bool on) {
    // Stored as well as applied, because build passes this value to every route made later.
    visualsAnalysisWanted_ = on;
    applyGates();
}

}  // namespace quill
