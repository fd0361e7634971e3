// The refresh cycle: the one operation that turns the machine and the engine into the published
// picture, and the reads derived from it.

#include "app/model/audio_model.h"

#include "app/model/meter_store.h"
#include "app/model/model_preferences.h"
#include "app/model/perf_harness.h"
#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "core/hardware/sample_rates.h"
#include "core/hardware/text_case.h"
#include "core/manager/output_anchor.h"
#include "core/manager/route_manager.h"

#include <algorithm>
#include <span>
#include <unordered_set>

namespace quill {

namespace {

// Stable, case-insensitive order in the user's locale; each name is folded once.
template <class T, class Name>
void sortByName(std::vector<T>& list, Name name) {
    if (list.size() < 2) return;
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(list.size());
    // Each folded name is paired with its original position, so the sort moves small keys and
    // compares strings that are already folded.
    for (size_t i = 0; i < list.size(); ++i) keys.emplace_back(TextCase::lowercased(name(list[i])), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return TextCase::localizedLess(a.first, b.first); });
    std::vector<T> sorted;
    sorted.reserve(list.size());
    // Each position occurs exactly once among the keys, so no element is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
    list = std::move(sorted);
}

// Returns the route's outputs that are not connected now. The system default is left out of the
// test because its uid is a placeholder that matches no device in the connected set.
std::vector<RouteOutput> missingOutputs(const std::optional<AppRoutePreference>& route,
                                        const std::unordered_set<std::string>& connected) {
    std::vector<RouteOutput> out;
    if (!route) return out;
    for (auto& o : route->outputs())
        if (o.uid != AppRoutePreference::systemDefaultUID && !connected.count(o.uid)) out.push_back(std::move(o));
    return out;
}

}  // namespace

// Keeps the order it is given, so the caller sorts first. The results are compared with outputs_
// as whole lists, and a different order would count as a change.
std::vector<OutputChoice> AudioModel::outputChoices(const std::vector<AudioDevice>& sorted) const {
    std::vector<OutputChoice> out;
    out.reserve(sorted.size());
    for (const auto& d : sorted)
        out.emplace_back(d.uid, d.name, symbol(d), Devices::sampleRate(d.id), OutputAnchor::isClockEligible(d),
                         SampleRates::showSafetyNote(d.transport));
    return out;
}

// Rebuilds the whole picture from the current devices, processes and settings instead of patching
// the old one. Apps are gathered in order of rank, playing, then open, then waiting, and each goes
// to the first list that claims it. The lists are then filtered, sorted, filed by output and
// published only if something differs.
void AudioModel::refresh() {
    // Every engine change and user action comes through here: a route that went live wakes the meters.
    meters_->wakeIfLive();
    if (auto count = PerfHarness::stripCount()) {
        refreshSynthetic(*count);
        return;
    }
    const Exclusions exclusions = manager_->exclusions();
    std::vector<AudioDevice> devices = Devices::outputs();
    sortByName(devices, [](const AudioDevice& d) -> const std::string& { return d.name; });
    std::vector<OutputChoice> newOutputs = outputChoices(devices);
    // Holds the uids of the devices present, against which missingOutputs checks each route.
    std::unordered_set<std::string> connected;
    for (const auto& d : devices) connected.insert(d.uid);

    const Settings& settings = manager_->settings();
    // Routes past the limit (a file written by hand) are ignored by routing: their applications show as
    // unrouted ones.
    const std::span<const AppRoutePreference> routes(settings.file().routes.data(),
                                                     std::min(settings.file().routes.size(), Settings::maxInputs));
    // Holds the IDs already claimed, both of rows and of the routes behind them in lower case.
    // Each pass checks it before adding a row, so the order of the passes decides where an app
    // appears.
    std::unordered_set<std::string> shown;
    auto row = [&](AppIdentity identity, std::optional<AppRoutePreference> route, bool playing, bool running) {
        // A route that the settings ignore is dropped from the row, which then shows as unrouted
        // and carries the leftOut flag to explain why.
        const bool leftOut = settings.ignoresRoute(route ? route->bundleID : identity.bundleID);
        if (leftOut) route.reset();
        // This refers to a string inside route or identity, so it must be used before the two are
        // moved into the entry. The missing outputs are worked out ahead of the move for the same
        // reason.
        const std::string& routedID = route ? route->bundleID : identity.bundleID;
        bool routed = manager_->isRouted(routedID);
        auto missing = missingOutputs(route, connected);
        AppEntry entry(std::move(identity), std::move(route), playing, running, routed, std::move(missing));
        entry.leftOut = leftOut;
        return entry;
    };

    // Playing applications.
    std::vector<AppEntry> newPlaying;
    for (const AudioProcess& p : Processes::all(exclusions)) {
        if (!p.isRunningOutput || p.isExcluded) continue;
        const AppRoutePreference* found = nullptr;
        for (const auto& r : routes) {
            // belongs also matches processes that count as part of a saved app, so a helper's
            // sound appears under the app that has the route. The first matching route wins.
            if (Settings::belongs(p.bundleID, r.bundleID)) {
                found = &r;
                break;
            }
        }
        AppIdentity identity = found ? AppIdentity::resolve(found->bundleID, found->displayName)
                                     : AppIdentity::resolve(p.bundleID, p.name);
        // The protected test comes first so that a protected app claims no ID. The insert both
        // tests and claims: if two processes resolve to the same app, the second insert returns
        // false and only one row is made.
        if (exclusions.isProtected(identity.bundleID) || !shown.insert(identity.id()).second) continue;
        std::optional<AppRoutePreference> route =
            found ? std::optional<AppRoutePreference>(*found) : settings.preference(identity.bundleID);
        // The route's ID can differ from the row's, so it is claimed too. Otherwise the open and
        // saved passes below would list the same route a second time.
        if (route) shown.insert(TextCase::lowercased(route->bundleID));
        newPlaying.push_back(row(std::move(identity), std::move(route), true, true));
    }

    // Open applications.
    std::vector<AppEntry> newOpen;
    if (services_.running) {
        const int32_t ownPid = services_.running->ownPid();
        for (const RunningApplication& app : services_.running->list()) {
            // Skips apps that may not be activated, those without a bundle ID, this app itself and
            // whatever the exclusions name.
            if (app.activationPolicy == ActivationPolicy::prohibited || app.bundleID.empty() || app.pid == ownPid ||
                exclusions.excludes(app.bundleID, app.pid))
                continue;
            const AppRoutePreference* found = nullptr;
            // An exact match, ignoring case, is looked for across all the routes before any looser
            // one, so an app's own route is preferred even if a related one stands earlier in the
            // list.
            for (const auto& r : routes) {
                if (TextCase::equalIgnoringCase(r.bundleID, app.bundleID)) {
                    found = &r;
                    break;
                }
            }
            if (!found) {
                for (const auto& r : routes) {
                    // The arguments are the other way round from the playing pass: here the saved
                    // route may be for a part of the open app, so it is the route that has to
                    // belong to the app.
                    if (Settings::belongs(r.bundleID, app.bundleID)) {
                        found = &r;
                        break;
                    }
                }
            }
            // The route already has a row, for instance because one of its processes is playing,
            // so the open app adds no second one.
            if (found && shown.count(TextCase::lowercased(found->bundleID))) continue;
            // An app without a route is listed only if it counts as a media app; otherwise each
            // open program would fill the list.
            if (!found && !AppIdentity::isMediaApp(app.bundleID, app.bundleURL)) continue;
            AppIdentity identity(app.bundleID, app.localizedName.value_or(app.bundleID), app.bundleURL, false);
            if (!shown.insert(identity.id()).second) continue;
            if (found) shown.insert(TextCase::lowercased(found->bundleID));
            newOpen.push_back(
                row(std::move(identity), found ? std::optional<AppRoutePreference>(*found) : std::nullopt, false, true));
        }
    }

    // Saved applications that are not running, then installed media applications.
    std::vector<AppEntry> newWaiting;
    for (const auto& r : routes) {
        // What is left unclaimed here is a saved app seen neither playing nor open.
        if (shown.count(TextCase::lowercased(r.bundleID))) continue;
        AppIdentity identity = AppIdentity::resolve(r.bundleID, r.displayName);
        if (!shown.insert(identity.id()).second) continue;
        newWaiting.push_back(row(std::move(identity), r, false, false));
    }
    // installed_ stays as it was until loadInstalledApps publishes a scan, which then calls
    // refresh again. These come last, so they add only media apps that have no row yet.
    for (const auto& identity : installed_) {
        if (!identity.isMedia || exclusions.isProtected(identity.bundleID) || !shown.insert(identity.id()).second)
            continue;
        newWaiting.push_back(row(identity, std::nullopt, false, false));
    }

    std::optional<std::string> newDefault = manager_->personalDefaultOutputUID();
    const bool animated = !ModelPreferences::reduceMotion();

    // Hidden apps are removed before the rows are filed by output, so they vanish from the
    // per-output lists as well. Sorting gives a steady order, without which the comparison below
    // could see changes that are only a reshuffle.
    for (auto* list : {&newPlaying, &newOpen, &newWaiting}) {
        std::erase_if(*list, [&](const AppEntry& e) { return hiddenIDs_.count(e.id()) > 0; });
        sortByName(*list, [](const AppEntry& e) -> const std::string& { return e.identity.name; });
    }

    std::unordered_map<std::string, std::vector<AppEntry>> byOutput;
    for (const auto* list : {&newPlaying, &newOpen, &newWaiting}) {
        for (const auto& e : *list) {
            if (!e.preference) continue;
            for (const auto& o : e.preference->outputs()) {
                std::string key = o.uid;
                // A route to the system default is filed under the device that is the default now.
                // With no default known there is no place to file it.
                if (key == AppRoutePreference::systemDefaultUID) {
                    if (!newDefault) continue;
                    key = *newDefault;
                }
                auto& bucket = byOutput[key];
                // An app can reach one device twice. If the default is "A" and the route lists
                // both the system default and "A", both lead to bucket "A", and the second is
                // dropped by its id.
                if (std::none_of(bucket.begin(), bucket.end(), [&](const AppEntry& x) { return &x == &e || x.id() == e.id(); }))
                    bucket.push_back(e);
            }
        }
    }
    // Replaced before the lists are published, so a listener that calls apps() during publication
    // gets the new picture.
    appsByOutput_ = std::move(byOutput);

    // An unchanged picture publishes nothing. The steps after this run either way, because the
    // pause, solo, scene and notice values can change while the lists stay the same.
    if (!(newOutputs == outputs_ && newDefault == defaultOutputUID_ && newPlaying == playing_ &&
          newOpen == openApps_ && newWaiting == notRunning_))
        publishLists(std::move(newOutputs), std::move(newDefault), std::move(newPlaying), std::move(newOpen),
                     std::move(newWaiting), animated);

    if (paused_ != manager_->isPaused()) setPausedValue(manager_->isPaused());
    syncSolo();
    if (bool login = loginItemEnabled(); login != launchAtLogin_) setLaunchAtLoginValue(login);
    refreshScenes();
    if (auto text = limitNoticeText(); text != limitNotice_) setLimitNotice(std::move(text));
    noteDeviceChanges();
    outputInfo_->track(devices);
    noteCallModes();
}

// Makes moves that the manager carries out on its own into undo steps of the model, named after
// the app and its new output.
void AudioModel::recordFollowedMoves() {
    manager_->setMoveRecorder([weak = std::weak_ptr(self_)](const RouteManager::FollowedMove& move,
                                                           const std::function<void()>& apply) {
        auto self = weak.lock();
        if (!self) {
            // The move still has to happen when there is no model left to record it, so it is
            // applied directly.
            apply();
            return;
        }
        (*self)->undoable("Move " + move.displayName + " to " + move.outputName, std::vector<std::string>{move.bundleID},
                          false, std::nullopt, apply);
    });
}

// publication_ holds the animation choice while the setters run and is cleared afterwards, so it
// has a value only during a publication. Each list is compared again so that only the changed ones
// are set, and listsPublished goes out once, when all of them are in place.
void AudioModel::publishLists(std::vector<OutputChoice> outputs, std::optional<std::string> defaultUID,
                              std::vector<AppEntry> playing, std::vector<AppEntry> open, std::vector<AppEntry> waiting,
                              bool animated) {
    publication_ = animated;
    if (!(outputs == outputs_)) setOutputs(std::move(outputs));
    if (defaultUID != defaultOutputUID_) setDefaultOutputUID(std::move(defaultUID));
    if (!(playing == playing_)) setPlaying(std::move(playing));
    if (!(open == openApps_)) setOpenApps(std::move(open));
    if (!(waiting == notRunning_)) setNotRunning(std::move(waiting));
    publication_.reset();
    Q_EMIT listsPublished(animated);
}

// Gathers requests made within refreshDelay into one refresh. The flag is cleared before refresh()
// runs, so a request made during that refresh queues another instead of being lost. The weak
// pointer lets a pending refresh lapse once the model is gone.
void AudioModel::setNeedsRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    dispatch::mainQueue().asyncAfter(refreshDelay, [weak = std::weak_ptr(self_)] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->refreshQueued_ = false;
        (*self)->refresh();
    });
}

void AudioModel::syncSolo() {
    const SoloState& engine = manager_->solo();
    // Only the soloed set and the safe overrides decide whether the state is published again; a
    // difference elsewhere in SoloState does not.
    if (engine.soloed != solo_.soloed || engine.safeOverrides != solo_.safeOverrides) setSolo(engine);
    if (manager_->rememberSolo() != rememberSolo_) setRememberSoloValue(manager_->rememberSolo());
}

// Without a login item service the answer is false, as it is for a status other than enabled.
bool AudioModel::loginItemEnabled() const {
    return services_.loginItem && services_.loginItem->status() == LoginItem::Status::enabled;
}

void AudioModel::refreshScenes() {
    const SettingsFile& file = manager_->settings().file();
    if (!(file.scenes == scenes_)) setScenes(file.scenes);
    if (!(file.routes == currentRoutes_)) setCurrentRoutes(file.routes);
}

// Joins up to two separate warnings, saved apps past the limit and pairs waiting for a free route,
// into one text. No value means that neither applies and clears the notice.
std::optional<std::string> AudioModel::limitNoticeText() const {
    std::string text;
    // Routes past the limit of saved apps come only from a file written by hand; routing ignores them.
    const Settings& settings = manager_->settings();
    if (const size_t ignored = settings.ignoredRouteCount(); ignored > 0) {
        text = "Quillotone remembers up to " + std::to_string(Settings::maxInputs) + " apps, and your settings file sets up " +
               std::to_string(settings.file().routes.size()) + ": " + Settings::ignoredRoutesNamed(settings.file().routes) +
               (ignored == 1 ? " is not routed. Forget an app to route it." : " are not routed. Forget some apps to route them.");
    }
    // The wording follows the count: 1 gives "1 app-and-speaker pair is waiting", 3 gives "3
    // app-and-speaker pairs are waiting". The space in front is added only after the first
    // warning.
    if (const size_t n = manager_->deferredCount(); n > 0) {
        text += (text.empty() ? "" : " ") + std::to_string(n) + " app-and-speaker pair" + (n == 1 ? " is" : "s are") +
                " waiting: Quillotone routes at most " + std::to_string(manager_->liveRouteBudget()) +
                " at once so the sound stays clean. Remove some outputs to route the rest.";
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::string AudioModel::summary() const {
    // Pause is tested first because it overrides the rest of the picture.
    if (paused_) return "Paused. Every app plays where the system sends it.";
    if (auto count = PerfHarness::stripCount())
        return "Perf harness: " + std::to_string(*count) + " made-up strips, nothing routed";
    std::unordered_set<std::string> apps;
    // The part of a route's key before the bar names the app, so "app|one" and "app|two" count as
    // one app. A key without a bar is taken whole, since substr then runs to the end.
    for (const auto& [key, route] : manager_->liveRoutes()) apps.insert(key.substr(0, key.find('|')));
    const size_t a = apps.size(), l = manager_->liveCount(), d = manager_->deferredCount();
    if (d == 0) {
        if (a == 0) return "Choose where each app plays";
        if (a == 1) return "Routing 1 app";
        return "Routing " + std::to_string(a) + " apps";
    }
    // Reached only when some pairs are waiting. With 2 apps, 5 live pairs and 3 deferred it reads
    // "Routing 2 apps, 5 of 8 app-and-speaker pairs", followed by the limit.
    return "Routing " + std::to_string(a) + (a == 1 ? " app, " : " apps, ") + std::to_string(l) + " of " +
           std::to_string(d + l) + " app-and-speaker pairs (limit " + std::to_string(manager_->liveRouteBudget()) + ")";
}

std::vector<AppEntry> AudioModel::allEntries() const {
    std::vector<AppEntry> out;
    out.reserve(playing_.size() + openApps_.size() + notRunning_.size());
    out.insert(out.end(), playing_.begin(), playing_.end());
    out.insert(out.end(), openApps_.begin(), openApps_.end());
    out.insert(out.end(), notRunning_.begin(), notRunning_.end());
    return out;
}

// Joins the IDs of the saved routes with those of the rows that have a preference. Both are needed
// because a row matched through a related bundle has an id other than its route's.
std::set<std::string> AudioModel::configuredIDs() const {
    std::set<std::string> out;
    for (const auto& r : manager_->settings().file().routes) out.insert(TextCase::lowercased(r.bundleID));
    for (const auto* list : {&playing_, &openApps_, &notRunning_})
        for (const auto& e : *list)
            if (e.preference) out.insert(e.id());
    return out;
}

// Joins the names of the entry's outputs with " + ". The system default is followed by its present
// device in brackets when that device is among the published outputs, and stands alone otherwise.
// An entry without outputs reads as the system default.
std::string AudioModel::outputName(const AppEntry& entry) const {
    auto systemDefaultText = [&]() -> std::string {
        if (defaultOutputUID_) {
            for (const auto& o : outputs_)
                if (o.id == *defaultOutputUID_) return std::string(AppRoutePreference::systemDefaultName) + " (" + o.name + ")";
        }
        return std::string(AppRoutePreference::systemDefaultName);
    };
    const std::vector<RouteOutput> list = entry.outputs();
    if (list.empty()) return systemDefaultText();
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += " + ";
        out += list[i].uid == AppRoutePreference::systemDefaultUID ? systemDefaultText() : list[i].name;
    }
    return out;
}

// Answers from the map built by the last refresh and returns a copy, so the caller's list stays
// valid when the next refresh replaces the map. An unknown output gives an empty list.
std::vector<AppEntry> AudioModel::apps(const std::string& outputUID) const {
    auto it = appsByOutput_.find(outputUID);
    return it == appsByOutput_.end() ? std::vector<AppEntry>{} : it->second;
}

}  // namespace quill
