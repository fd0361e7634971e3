// Output routing: where an application plays, dropped applications, the hidden set, forgetting a
// route and turning routing failures into the notice.

#include "app/model/audio_model.h"

#include "core/hardware/text_case.h"
#include "core/manager/route_manager.h"
#include "core/route/route_error.h"

#include <QMimeData>
#include <QUrl>

#include <cmath>

namespace quill {

namespace {

constexpr std::string_view systemDefaultUID = AppRoutePreference::systemDefaultUID;

using RouteOutputs::takingOver;

// The null third argument says there is no earlier output to take over from; code that replaces an
// output passes the old one instead.
RouteOutput plainOutput(std::string uid, std::string name) { return takingOver(std::move(uid), std::move(name), nullptr); }

// A saved route that forgetting would lose nothing of. Besides level, balance, equaliser and mute,
// anything else a route carries (output levels, channel modes, crossovers, A/B states, a mute mode, a
// loudness target, a duck mark) would be lost by clearing it, so such a route is not plain either.
bool isPlain(const AppRoutePreference& r) {
    // Floats are compared within 0.001, so a level of 0.9995 still counts as unchanged while 0.99
    // makes the route worth keeping.
    if (std::fabs(double(r.volume) - 1.0) > 0.001) return false;
    if (r.balance && std::fabs(double(*r.balance)) > 0.001) return false;
    if (r.muted.value_or(false) || r.hasCustomEqualizer()) return false;
    // A mute mode that was never stored counts as whenTapped, so only a different stored mode
    // makes the route not plain.
    if (r.muteMode.value_or(MuteMode::whenTapped) != MuteMode::whenTapped) return false;
    if (r.loudnessTarget || r.duck.value_or(false)) return false;
    for (const auto& o : r.outputs())
        if (o.volume || o.compare || o.effectiveChannelMode() != ChannelMode::stereo || o.crossover) return false;
    return true;
}

std::string joinedNames(const std::vector<RouteOutput>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) out += (i ? " + " : "") + list[i].name;
    return out;
}

}  // namespace

// The pointer leads into outputs_ and holds only until that list changes, which is why addOutput
// and replaceOutput copy the choice before they change a route. Null means no published output has
// this uid.
const OutputChoice* AudioModel::publishedOutput(const std::string& uid) const {
    for (const auto& o : outputs_)
        if (o.id == uid) return &o;
    return nullptr;
}

// The lookup here only serves the title of the undo step. setOutputNow looks the uid up again and
// refuses one that isn't published.
void AudioModel::setOutput(const std::optional<std::string>& uid, const AppEntry& entry) {
    std::string outputName(AppRoutePreference::systemDefaultName);
    if (uid)
        if (const OutputChoice* o = publishedOutput(*uid)) outputName = o->name;
    // The step captures uid and entry by reference, so undoable has to run it before this method
    // returns. The same holds for the other steps here.
    undoable("Move " + entry.identity.name + " to " + outputName, std::vector<std::string>{entry.routeBundleID()},
             false, std::nullopt, [&] { setOutputNow(uid, entry); });
}

// No uid means the system default: the route is cleared if nothing would be lost, otherwise its
// first output is exchanged for the default. A uid puts that device first through withFirst. Both
// surviving paths end in apply, which stores the list.
void AudioModel::setOutputNow(const std::optional<std::string>& uid, const AppEntry& entry) {
    std::vector<RouteOutput> list = entry.outputs();
    const std::string& id = entry.routeBundleID();
    if (!uid) {
        const std::optional<AppRoutePreference> saved = entry.preference;
        // One output at level 1.0 with nothing else set is cleared outright. The same output at
        // level 0.5 is kept and pointed at the default, so the 0.5 survives. With two outputs the
        // route isn't cleared either: the first is exchanged and the second stays.
        if (list.size() <= 1 && (!saved || isPlain(*saved))) {
            manager_->clearRoute(id);
            log_.info("%s -> system default", entry.identity.name.c_str());
            refresh();
            return;
        }
        RouteOutput replaced = list.empty() ? RouteOutput{} : list.front();
        RouteOutput next = takingOver(std::string(systemDefaultUID), std::string(AppRoutePreference::systemDefaultName),
                                      list.empty() ? nullptr : &replaced);
        if (list.empty())
            list.push_back(std::move(next));
        else
            list.front() = std::move(next);
    } else {
        const OutputChoice* choice = publishedOutput(*uid);
        if (!choice) {
            setNotice(Notice("That output isn't connected any more.", false));
            refresh();
            return;
        }
        // The device is already first, so nothing is stored and no notice is touched.
        if (!list.empty() && list.front().uid == choice->id) return;
        list = RouteOutputs::withFirst(std::move(list), choice->id, choice->name);
    }
    apply(list, entry);
}

// The last step of each change to an output list: it stores the list, then picks the notice from
// how that went. An entry that is left out is neither stored nor given a notice.
void AudioModel::apply(const std::vector<RouteOutput>& list, const AppEntry& entry) {
    if (leftOut(entry)) return;
    setNotice(std::nullopt);
    const std::string& id = entry.routeBundleID();
    // This has to be read before setOutputs, because a successful store creates the preference and
    // the app would no longer look new. It decides whether a preset is suggested.
    const bool isNew = !entry.preference && !manager_->settings().preference(id);
    const bool stored = manager_->setOutputs(id, entry.identity.name, list);
    if (stored) {
        log_.info("%s -> %s", entry.identity.name.c_str(), joinedNames(list).c_str());
        if (isNew)
            if (auto sentence = presetSuggestionSentence(entry.identity)) setNotice(Notice(*sentence, false));
    } else if (!entry.preference && manager_->settings().isFull()) {
        // The limit is blamed only when the app has no saved preference and the settings are full.
        // An app with a preference already has its place, so its refusal falls to the next branch.
        setNotice(Notice("Quillotone remembers up to " + std::to_string(Settings::maxInputs) +
                             " apps, and that many are set up. Forget one to add " + entry.identity.name + ".",
                         false));
    } else {
        setNotice(Notice(entry.identity.name + " is part of the system's own audio and can't be routed.", false));
    }
    refresh();
}

void AudioModel::addOutput(const std::string& uid, const AppEntry& entry) {
    const OutputChoice* found = publishedOutput(uid);
    if (!found) return;
    // A copy, because found points into outputs_ and the step below refreshes the model.
    const OutputChoice choice = *found;
    undoable("Add " + choice.name + " to " + entry.identity.name, std::vector<std::string>{entry.routeBundleID()}, false,
             std::nullopt, [&] { addOutputNow(choice, entry); });
}

// Naming a first real device moves the app there; further devices are added beside it. So the
// default plus A gives just A, A plus B gives A and B, and A plus A changes nothing.
void AudioModel::addOutputNow(const OutputChoice& choice, const AppEntry& entry) {
    std::vector<RouteOutput> list = entry.outputs();
    // One output other than the default is enough, so a list of the default and A counts as routed
    // and keeps its default when B is added.
    const bool routedSomewhere =
        std::any_of(list.begin(), list.end(), [](const RouteOutput& o) { return o.uid != systemDefaultUID; });
    if (routedSomewhere) {
        // A full list or a device already in it ends the step without a notice. This keeps each
        // uid to one place in the list.
        if (list.size() >= AppRoutePreference::maxOutputs ||
            std::any_of(list.begin(), list.end(), [&](const RouteOutput& o) { return o.uid == choice.id; }))
            return;
        list.push_back(plainOutput(choice.id, choice.name));
        apply(list, entry);
        return;
    }
    // The single default output is replaced, not joined, and is handed to takingOver as the one
    // being succeeded.
    RouteOutput next = takingOver(choice.id, choice.name, list.empty() ? nullptr : &list.front());
    apply({std::move(next)}, entry);
}

// Exchanges one output in place, so the order of the list stays. Nothing happens if the new device
// isn't published, the old one isn't in the list, or the new one already is, which also covers
// swapping a device for itself.
void AudioModel::replaceOutput(const std::string& oldUID, const std::string& newUID, const AppEntry& entry) {
    const OutputChoice* found = publishedOutput(newUID);
    if (!found) return;
    std::vector<RouteOutput> list = entry.outputs();
    auto old = std::find_if(list.begin(), list.end(), [&](const RouteOutput& o) { return o.uid == oldUID; });
    if (old == list.end()) return;
    if (std::any_of(list.begin(), list.end(), [&](const RouteOutput& o) { return o.uid == newUID; })) return;
    const OutputChoice choice = *found;
    // The title is built from old->name before the step overwrites that element. The iterator
    // stays valid inside the step because the list is not resized.
    undoable("Swap " + old->name + " for " + choice.name + " on " + entry.identity.name,
             std::vector<std::string>{entry.routeBundleID()}, false, std::nullopt, [&] {
                 const RouteOutput replaced = *old;
                 *old = takingOver(choice.id, choice.name, &replaced);
                 apply(list, entry);
             });
}

void AudioModel::removeOutput(const std::string& uid, const AppEntry& entry) {
    std::vector<RouteOutput> list = entry.outputs();
    std::string name = "Output";
    for (const auto& o : list)
        if (o.uid == uid) {
            name = o.name;
            break;
        }
    undoable("Remove " + name + " from " + entry.identity.name, std::vector<std::string>{entry.routeBundleID()}, false,
             std::nullopt, [&] {
                 std::erase_if(list, [&](const RouteOutput& o) { return o.uid == uid; });
                 // An empty list is not stored but becomes a move to the system default. The entry
                 // still holds the removed output, so setOutputNow can clear a plain route or hand
                 // that output's settings to the default.
                 if (list.empty())
                     setOutputNow(std::nullopt, entry);
                 else
                     apply(list, entry);
             });
}

// Either source is enough: the flag the entry was built with, or what the settings say at this
// moment.
bool AudioModel::leftOut(const AppEntry& entry) const {
    return entry.leftOut || manager_->settings().ignoresRoute(entry.routeBundleID());
}

// Gives the app a route that a level or mute can be written to. A new one has the system default
// as its only output, so the app keeps following the default. False means there is no route to
// write to.
bool AudioModel::ensureRoute(const AppEntry& entry) {
    const std::string& id = entry.routeBundleID();
    // A route past the limit is in the file but not routed: a level or mute written to it would show and
    // be saved, and not be heard.
    if (leftOut(entry)) return false;
    // This must follow the leftOut test, since a route past the limit has a preference too and
    // would otherwise return true here.
    if (manager_->settings().preference(id)) return true;
    return manager_->setOutputs(
        id, entry.identity.name,
        {plainOutput(std::string(systemDefaultUID), std::string(AppRoutePreference::systemDefaultName))});
}

// True means the drop held URLs, not that an application was connected: files that don't qualify
// are skipped, and the work on the others is done later.
bool AudioModel::acceptDrop(const QMimeData& data, const std::optional<std::string>& outputUID) {
    if (!data.hasUrls()) return false;
    const QList<QUrl> urls = data.urls();
    if (urls.isEmpty()) return false;
    for (const QUrl& url : urls) {
        // Only local ".desktop" files, in any letter case, stand for applications; they are read as text
        // later and never run.
        if (!url.isLocalFile()) continue;
        const std::string path = url.toLocalFile().toStdString();
        // Finds the last dot or slash, whichever comes later. "/apps/Player.Desktop" stops at the
        // dot and passes; "/my.apps/player" stops at the slash, so the dot in the folder's name is
        // not taken for an extension.
        const auto dot = path.find_last_of("./");
        if (dot == std::string::npos || path[dot] != '.' || TextCase::lowercased(path.substr(dot + 1)) != "desktop")
            continue;
        // The path and uid are copied because the drop's data may be gone when the queue gets
        // here. The weak pointer lets the work lapse if the model has been destroyed meanwhile.
        dispatch::mainQueue().async([weak = std::weak_ptr(self_), path, outputUID] {
            if (auto self = weak.lock()) (*self)->connectApp(path, outputUID);
        });
    }
    return true;
}

// An app that already has a preference only gains the given output, or is left as it is when none
// was given. Any other app goes on to setUp, including one that is listed but has no preference.
void AudioModel::connectApp(const std::string& path, const std::optional<std::string>& outputUID) {
    const std::optional<AppIdentity> identity = AppIdentity::fromBundle(path);
    if (!identity) {
        setNotice(Notice("That isn't an app Quillotone can read.", false));
        return;
    }
    if (manager_->exclusions().isProtected(identity->bundleID)) {
        setNotice(Notice(identity->name + " is part of the system's own audio and can't be routed.", false));
        return;
    }
    for (const AppEntry& e : allEntries()) {
        if (e.id() == identity->id() && e.preference) {
            if (outputUID) addOutput(*outputUID, e);
            return;
        }
    }
    // The target is the output dropped on, else the default output, else the first published one.
    // With none of these, nothing is set up.
    std::optional<std::string> target = outputUID;
    if (!target) target = defaultOutputUID_;
    if (!target && !outputs_.empty()) target = outputs_.front().id;
    if (target) setUp(*identity, target);
}

void AudioModel::setUp(const AppIdentity& identity, const std::optional<std::string>& outputUID) {
    undoable("Set Up " + identity.name, std::vector<std::string>{identity.bundleID}, true, std::nullopt, [&] {
        unhide(identity.id());
        setOutput(outputUID, AppEntry(identity, std::nullopt, false, false, false, {}));
    });
    // A running app gets no set-up notice, because the text below speaks of waiting in the Not
    // Running tray.
    if (services_.running) {
        for (const RunningApplication& app : services_.running->list())
            if (TextCase::equalIgnoringCase(app.bundleID, identity.bundleID)) return;
    }
    const std::optional<std::string> sentence = presetSuggestionSentence(identity);
    const std::string setUpText = identity.name +
                                  " is set up. It waits in the Not Running tray at the bottom and switches to its "
                                  "speaker by itself when it plays.";
    // What setOutput left in notice_ decides here. No notice gets the set-up text, and a preset
    // suggestion is joined to it. Any other notice, such as the one about the app limit, stays, so
    // a refusal is not covered by a claim of success.
    if (!notice_)
        setNotice(Notice(setUpText, false));
    else if (sentence && notice_->text == *sentence)
        setNotice(Notice(setUpText + " " + *sentence, false));
}

void AudioModel::hide(const AppEntry& entry) {
    undoable("Remove " + entry.identity.name + " from Console", std::nullopt, true, std::nullopt, [&] {
        std::set<std::string> hidden = hiddenIDs_;
        hidden.insert(entry.id());
        if (hidden != hiddenIDs_) setHiddenIDs(std::move(hidden));
        saveHidden();
        refresh();
    });
}

void AudioModel::unhide(const std::string& bundleID) {
    const std::string key = TextCase::lowercased(bundleID);
    // Leaving before undoable keeps an app that isn't hidden from adding an empty undo step; setUp
    // calls this without checking first.
    if (!hiddenIDs_.count(key)) return;
    const std::string name = AppIdentity::resolve(bundleID, bundleID).name;
    undoable("Show " + name + " on Console", std::nullopt, true, std::nullopt, [&] {
        std::set<std::string> hidden = hiddenIDs_;
        hidden.erase(key);
        setHiddenIDs(std::move(hidden));
        saveHidden();
        refresh();
    });
}

void AudioModel::showAllHidden() {
    undoable("Show All Apps on Console", std::nullopt, true, std::nullopt, [&] {
        if (!hiddenIDs_.empty()) setHiddenIDs({});
        saveHidden();
        refresh();
    });
}

// Clears the route and puts the strip back to a default style. The route is found by routeBundleID
// and the style by the entry's id, so the two keys must not be mixed.
void AudioModel::forget(const AppEntry& entry) {
    undoable("Forget " + entry.identity.name, std::vector<std::string>{entry.routeBundleID()}, false, std::nullopt, [&] {
        manager_->clearRoute(entry.routeBundleID());
        manager_->settings().setStyle(StripStyle(), entry.id());
        // Read after setStyle, so the comparison sees the new styles and the model's copy is
        // replaced only when they differ.
        const auto& strips = manager_->settings().file().strips;
        if (strips != stripStyles_) setStripStyles(strips);
        refresh();
    });
}

void AudioModel::report(const std::exception& error, const std::string& bundleID) {
    // The cast gives null for an exception that isn't a RouteError; such an error is described by
    // its what() text instead.
    const auto* routeError = dynamic_cast<const RouteError*>(&error);
    // Only a server that asks permission gets the permission notice with its keys; elsewhere a refusal is
    // an ordinary failure.
    if (routeError && routeError->kind() == RouteError::Kind::tapDenied && hal::server().canRefuseTaps()) {
        setNotice(Notice("Quillotone needs permission to hear other apps before it can move their sound. Choose Open "
                         "Settings, allow Quillotone to hear other apps in the desktop's sound settings, then choose Try "
                         "Again.",
                         true));
        return;
    }
    const std::string description = routeError ? routeError->description() : std::string(error.what());
    tell(Notice(AppIdentity::resolve(bundleID, bundleID).name + " couldn't be routed: " + description, false));
}

void AudioModel::retry() {
    // Cleared before the new try, so that a notice raised during it is not wiped.
    setNotice(std::nullopt);
    manager_->retryDenied();
    refresh();
}

void AudioModel::openPrivacySettings() {
    if (services_.opener) services_.opener->open(std::string(privacyAddress));
}

void AudioModel::routeCandidate(const std::string& uid) {
    const std::optional<AppEntry> candidate = alertRouteCandidate();
    if (!candidate) return;
    addOutput(uid, *candidate);
    dismissDeviceAlert();
}

}  // namespace quill
