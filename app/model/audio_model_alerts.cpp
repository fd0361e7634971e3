// Device alerts and call-mode notes: settled device changes and Bluetooth call modes become one
// banner that merges for 8 s and hides 8 s after its last change. Every time here is uptime, so a
// change of the wall clock never holds, drops or repeats an alert.

#include "app/model/audio_model.h"

#include "core/hardware/devices.h"
#include "core/manager/route_manager.h"

#include <set>

namespace quill {

// Turns raw device lists and output formats into one banner, event notes and spoken announcements.
// Device changes and call modes each pass through a tracker that is fed the present state and then
// asked what has settled, so a call reports only what has held long enough. Both paths either
// merge into the standing banner or replace it, then restart the shared hide timer and announce
// the result. Holding the banner postpones the hide, and dismissing it cancels the timer.
void AudioModel::noteDeviceChanges() {
    std::vector<DeviceArrival> current;
    for (const auto& d : Devices::announceable())
        if (auto a = DeviceArrival::from(d)) current.push_back(*a);
    const double now = dispatch::uptime();
    // The first call only records the devices already present as the baseline, so they raise no
    // notes and no banner.
    if (!arrivals_) {
        arrivals_.emplace(current, deviceSettleSeconds);
        return;
    }
    arrivals_->observe(current, now);
    for (const DeviceChange& change : arrivals_->settled(now)) {
        for (const auto& d : change.devices) {
            if (change.kind == DeviceChange::Kind::departed) {
                manager_->note(EventKind::device, departureText(d));
            } else {
                manager_->note(EventKind::device, d.name + " connected (" +
                                                      (d.kind == DeviceArrival::Kind::output ? "output" : "input only") +
                                                      ", " + d.transport + ")");
            }
        }
        showDeviceAlert(change);
    }
}

// Builds the sentence from the applications whose outputs include the lost device: each gets a
// clause naming the outputs it has left, or saying that the system decides when none remain.
std::string AudioModel::departureText(const DeviceArrival& device) const {
    std::vector<AppEntry> affected;
    for (const auto& e : allEntries()) {
        for (const auto& o : e.outputs()) {
            if (o.uid == device.uid) {
                affected.push_back(e);
                break;
            }
        }
    }
    if (affected.empty()) return device.name + " disconnected.";
    std::set<std::string> connected;
    for (const auto& o : outputs_) connected.insert(o.id);
    std::vector<std::string> clauses;
    for (size_t i = 0; i < affected.size() && i < 3; ++i) {
        std::vector<std::string> others;
        for (const auto& o : affected[i].outputs()) {
            // The system default is a placeholder rather than a listed device, so it counts as a
            // remaining output without a lookup in the connected set.
            if (o.uid == AppRoutePreference::systemDefaultUID) {
                others.emplace_back(AppRoutePreference::systemDefaultName);
            } else if (connected.count(o.uid) && o.uid != device.uid) {
                others.push_back(o.name);
            }
        }
        const std::string& name = affected[i].identity.name;
        if (others.empty()) {
            clauses.push_back(name + " plays where the system sends it until it's back");
        } else {
            std::string text = name + " keeps playing on ";
            for (size_t k = 0; k < others.size(); ++k) text += (k ? " + " : "") + others[k];
            clauses.push_back(std::move(text));
        }
    }
    // At most three applications are spelled out: with five affected, three clauses are followed
    // by "and 2 more".
    if (affected.size() > 3) clauses.push_back("and " + std::to_string(affected.size() - 3) + " more");
    std::string text = device.name + " disconnected. ";
    for (size_t i = 0; i < clauses.size(); ++i) text += (i ? "; " : "") + clauses[i];
    return text + ".";
}

void AudioModel::showDeviceAlert(const DeviceChange& change) {
    const double now = dispatch::uptime();
    auto text = [this](const DeviceArrival& d) { return departureText(d); };
    // With a banner shown at uptime 100 and a window of 8 s, a change at 108 still merges, while
    // one at 108.1 starts a new banner.
    if (deviceAlert_ && now - deviceAlert_->shownAt <= DeviceAlert::showSeconds) {
        setDeviceAlert(deviceAlert_->merging(change, text));
    } else {
        setDeviceAlert(DeviceAlert(change, text, now));
    }
    // Only arrivals advance the pulse; a departure changes the banner alone.
    if (change.kind == DeviceChange::Kind::arrived) setEdgeAlertPulse(edgeAlertPulse_ + 1);
    scheduleAlertHide();
    announce(deviceAlert_ ? deviceAlert_->spoken() : std::string());
}

void AudioModel::noteCallModes() {
    std::set<std::string> listed;
    for (const auto& o : outputs_) listed.insert(o.id);
    const auto& formats = outputInfo_->formats();
    std::map<std::string, bool> states;
    for (const auto& [uid, format] : formats)
        if (listed.count(uid)) states[uid] = format.isCallMode();
    const double now = dispatch::uptime();
    callModes_.observe(states, now);
    const std::vector<std::string> settled = callModes_.settled(now);
    // A mode still settling needs a later look even if no refresh comes. The flag keeps one
    // recheck queued at a time and is cleared before the recheck runs, so that run can queue the
    // next. The small margin puts it just past the settle time.
    if (callModes_.pendingCount() > 0 && !callModeRecheckQueued_) {
        callModeRecheckQueued_ = true;
        dispatch::mainQueue().asyncAfter(CallModeTracker::defaultSettleSeconds + callModeRecheckMargin,
                                         [weak = std::weak_ptr(self_)] {
                                             auto self = weak.lock();
                                             if (!self) return;
                                             (*self)->callModeRecheckQueued_ = false;
                                             (*self)->noteCallModes();
                                         });
    }
    std::vector<CallModeNote> notes;
    for (const auto& uid : settled) {
        auto format = formats.find(uid);
        // An output whose format has gone by now is skipped, as is one no longer in the published
        // list below.
        if (format == formats.end()) continue;
        for (const auto& o : outputs_) {
            if (o.id != uid) continue;
            notes.push_back(CallModeNote{uid, o.name, format->second.callModeDetail(o.name)});
            break;
        }
    }
    // With nothing to report, the standing banner and its timer stay untouched.
    if (notes.empty()) return;
    if (deviceAlert_ && now - deviceAlert_->shownAt <= DeviceAlert::showSeconds) {
        setDeviceAlert(deviceAlert_->merging(notes));
    } else {
        setDeviceAlert(DeviceAlert(notes, now));
    }
    scheduleAlertHide();
    announce(deviceAlert_->spoken());
}

void AudioModel::scheduleAlertHide() {
    // Cancelling the earlier timer makes the interval count from the latest change; otherwise the
    // old one would hide a freshly merged banner too soon.
    if (alertHide_) alertHide_->cancel();
    alertHide_ = dispatch::WorkItem::make([weak = std::weak_ptr(self_)] {
        auto self = weak.lock();
        if (!self) return;
        AudioModel& model = **self;
        // A held banner is not hidden when the timer fires; another full interval starts instead,
        // and the hold is checked again at its end.
        if (model.alertHeld_) {
            model.scheduleAlertHide();
        } else {
            model.setDeviceAlert(std::nullopt);
        }
    });
    dispatch::mainQueue().asyncAfter(DeviceAlert::showSeconds, alertHide_);
}

void AudioModel::holdDeviceAlert(bool held) {
    alertHeld_ = held;
    // Letting go restarts the full interval, so the banner does not vanish at the moment of
    // release.
    if (!held) scheduleAlertHide();
}

void AudioModel::dismissDeviceAlert() {
    // Without the cancel, the pending hide would still fire and publish an empty alert a second
    // time.
    if (alertHide_) alertHide_->cancel();
    alertHide_.reset();
    setDeviceAlert(std::nullopt);
}

// Offers the first application in the playing list, or none when nothing plays.
std::optional<AppEntry> AudioModel::alertRouteCandidate() const {
    if (playing_.empty()) return std::nullopt;
    return playing_.front();
}

}  // namespace quill
