// Holding the Mac output: the plan run on every reconcile pass, the switch of the default output with
// the routes faded around it, giving the output back, and the held device's volume as the master level.

#include "core/manager/route_manager.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/hardware/names.h"
#include "core/hardware/processes.h"
#include "core/manager/output_anchor.h"
#include "core/manager/show_lock.h"
#include "core/route/route.h"

#include <algorithm>

namespace quill {

namespace {

// False when no UID is given. The match is exact, and a device that is listed but has no output
// side does not count as present.
bool isPresentOutput(const std::vector<AudioDevice>& devices, const std::optional<std::string>& uid) {
    return uid && std::any_of(devices.begin(), devices.end(),
                              [&](const AudioDevice& d) { return d.uid == *uid && d.isOutput(); });
}

// Asks the server anew on each call, so a second call after a write shows whether the default
// really changed. Empty when there is no default output.
std::optional<std::string> defaultOutputUID() {
    if (auto d = Devices::defaultOutput()) return d->uid;
    return std::nullopt;
}

// A device that is not connected has no name to look up, so its UID stands in and the note still
// identifies it.
std::string deviceName(const std::string& uid) {
    if (auto d = Devices::findByUID(uid)) return d->name;
    return uid;
}

// Reads one volume property: element 0 when present and readable, else element 1 when present.
template <typename T>
std::optional<T> readElement(uint32_t deviceID, hal::FourCharCode selector) {
    // A read that throws on element 0 falls through to element 1. If neither element can be read
    // the result is empty, which callers can tell apart from a level of zero.
    for (uint32_t element : {0u, 1u}) {
        const auto address = CAProperty::address(selector, hal::kScopeOutput, element);
        if (!CAProperty::has(deviceID, address)) continue;
        try {
            return CAProperty::value<T>(deviceID, address, T{});
        } catch (const CAError&) {
        }
    }
    return std::nullopt;
}

}  // namespace

// ---- Settings operations ----

bool RouteManager::anchorOutput() const { return settings_->file().anchorOutput; }

void RouteManager::setAnchorOutput(bool on) {
    // An unchanged value ends here, so it writes no note and starts no reconcile.
    if (on == anchorOutput()) return;
    settings_->setAnchorOutput(on);
    // A refusal or hold-off from earlier would otherwise delay the hold the user has just asked
    // for, by up to a minute.
    anchorRetryAfter_ = 0;
    note(EventKind::system, on ? "hold computer output on built-in speakers: on" : "hold computer output on built-in speakers: off");
    reconcile();
}

const std::string& RouteManager::clockMaster() const { return settings_->file().clockMaster; }

bool RouteManager::setClockMaster(const std::string& uid) {
    // The lock is tested before the equality check, so naming the present master again also
    // returns false while Show Lock is on.
    if (showLock()) {
        note(EventKind::system, "Clock Master: not while Show Lock is on");
        return false;
    }
    if (uid == clockMaster()) return true;
    settings_->setClockMaster(uid);
    note(EventKind::system, "Clock Master: " + (uid.empty() ? std::string("automatic (built-in)") : deviceName(uid)));
    // The new master may lead to a different anchor, so a wait earned by the old one must not hold
    // it back.
    anchorRetryAfter_ = 0;
    reconcile();
    return true;
}

const std::string& RouteManager::everythingElse() const { return settings_->file().everythingElse; }

void RouteManager::setEverythingElse(const std::string& target) {
    if (target == everythingElse()) return;
    settings_->setEverythingElse(target);
    std::string where;
    // Two reserved values are told apart first; whatever else is stored is taken as a device UID.
    if (target == OutputAnchor::everythingElsePrevious) where = "previous output";
    else if (target == OutputAnchor::everythingElseAnchor) where = "built-in speakers";
    else where = deviceName(target);
    note(EventKind::route, "everything else plays on: " + where);
    reconcile();
}

void RouteManager::releaseMacOutput() {
    if (!controlsMacOutput_) return;
    pendingAnchor_.reset();
    // A switch may still be waiting for its routes to fall silent. Its callback compares this
    // number before it writes the default, so raising it keeps that switch from taking the output
    // again after the release.
    ++anchorSwitchID_;
    anchorSwitching_ = false;
    // With `leaving` set, the plan skips both the phone check and the stand-still wait, because
    // the restore has to happen within this call.
    planAnchor(false, Processes::all(settings_->exclusions()), true);
    watchVolume(0, false);
}

// ---- Audio-server access ----

bool RouteManager::canBeDefault(uint32_t deviceID) {
    const auto address = CAProperty::address(hal::kCanBeDefaultDevice, hal::kScopeOutput);
    // A device that lacks the property, or whose read fails, counts as eligible. It is ruled out
    // only when it answers with zero.
    if (!CAProperty::has(deviceID, address)) return true;
    try {
        return CAProperty::value<uint32_t>(deviceID, address, 1) != 0;
    } catch (const CAError&) {
        return true;
    }
}

// The selector decides whether the main output or the alert-sound output moves. A write that does
// not throw is no proof that the default changed, so callers moving the main output read it back.
void RouteManager::setDefault(hal::FourCharCode selector, uint32_t deviceID) {
    CAProperty::setValue<uint32_t>(kSystemObject, CAProperty::address(selector), deviceID);
}

std::optional<std::string> RouteManager::systemOutputUID() {
    try {
        const auto id = CAProperty::value<uint32_t>(kSystemObject, CAProperty::address(hal::kDefaultSystemOutputDevice), 0);
        // An ID of zero means that no device is set, so there is nothing to describe.
        if (id == 0) return std::nullopt;
        if (auto d = Devices::describe(id)) return d->uid;
    } catch (const CAError&) {
    }
    return std::nullopt;
}

const std::array<hal::PropertyAddress, 6>& RouteManager::volumeAddresses() {
    // Two properties on elements 0, 1 and 2, because devices differ in whether they offer a main
    // control or per-channel ones. Built once, so the returned reference stays valid.
    static const std::array<hal::PropertyAddress, 6> addresses = {
        CAProperty::address(hal::kVolumeScalar, hal::kScopeOutput, 0),
        CAProperty::address(hal::kVolumeScalar, hal::kScopeOutput, 1),
        CAProperty::address(hal::kVolumeScalar, hal::kScopeOutput, 2),
        CAProperty::address(hal::kMute, hal::kScopeOutput, 0),
        CAProperty::address(hal::kMute, hal::kScopeOutput, 1),
        CAProperty::address(hal::kMute, hal::kScopeOutput, 2)};
    return addresses;
}

RouteManager::VolumeReading RouteManager::readVolume(uint32_t deviceID) {
    VolumeReading reading;
    const auto mute0 = CAProperty::address(hal::kMute, hal::kScopeOutput, 0);
    const auto mute1 = CAProperty::address(hal::kMute, hal::kScopeOutput, 1);
    std::optional<uint32_t> muted;
    if (CAProperty::has(deviceID, mute0)) {
        try {
            muted = CAProperty::value<uint32_t>(deviceID, mute0, 0);
        } catch (const CAError&) {
        }
    }
    // Element 1 is asked when element 0 has no mute or could not be read. A plain "not muted" from
    // element 0 is final.
    if (!muted && CAProperty::has(deviceID, mute1)) {
        try {
            muted = CAProperty::value<uint32_t>(deviceID, mute1, 0);
        } catch (const CAError&) {
            muted = 0;  // an unreadable mute counts as not muted
        }
    }
    reading.muted = muted.value_or(0) != 0;
    // Scalar and decibels are looked up separately, so one may come from element 0 and the other
    // from element 1, or one may be empty.
    reading.scalar = readElement<float>(deviceID, hal::kVolumeScalar);
    reading.decibels = readElement<float>(deviceID, hal::kVolumeDecibels);
    return reading;
}

// ---- The plan ----

void RouteManager::planAnchor(bool wanted, const std::vector<AudioProcess>& processes, bool leaving) {
    // Collects the devices, the current default and the saved hold, and lets OutputAnchor::plan
    // pick an action. Giving back and forgetting are carried out here; a new hold is only queued
    // in pendingAnchor_, and finishAnchor performs it once the routes are faded.
    const std::vector<AudioDevice> devices = Devices::all();
    std::optional<std::string> current = defaultOutputUID();
    std::vector<AudioDevice> candidates;
    for (const auto& d : devices)
        if (canBeDefault(d.id)) candidates.push_back(d);
    const SettingsFile& file = settings_->file();
    const std::optional<AudioDevice> anchor = OutputAnchor::chooseAnchor(candidates, current, file.clockMaster);
    const std::optional<std::string> anchorUID = anchor ? std::optional<std::string>(anchor->uid) : std::nullopt;
    const std::optional<std::string> anchoredTo = file.anchoredTo;
    const bool movedSystemOutput = file.anchorMovedSystemOutput;
    const double now = dispatch::uptime();

    bool phoneInput = false, phoneOutput = false;
    for (const auto& p : processes) {
        if (!Exclusions::isPhone(p.bundleID, p.name)) continue;
        phoneInput = phoneInput || p.isRunningInput;
        phoneOutput = phoneOutput || p.isRunningOutput;
    }
    // The time runs from the first pass that sees a phone process playing and is dropped on the
    // first pass that sees none. First seen at 100 s, a pass at 103 s hands the plan 3 s.
    if (!phoneOutput) phoneOutputSince_.reset();
    else if (!phoneOutputSince_) phoneOutputSince_ = now;
    const std::optional<double> outputFor =
        phoneOutputSince_ ? std::optional<double>(now - *phoneOutputSince_) : std::nullopt;
    // Leaving, the output goes back now: there is no later pass to wait for.
    const bool phoneBusy = !leaving && OutputAnchor::phoneBusy(phoneInput, outputFor);

    AnchorAction action = OutputAnchor::plan(wanted, anchorUID, current, file.anchorPrevious, anchoredTo,
                                             isPresentOutput(devices, file.anchorPrevious), phoneBusy);
    // Nothing is judged while the default output is still moving or absent (a session manager choosing it
    // for a device it sets up, or starting again): once it has stood still, the plan runs again.
    watchDefault(current, devices, now);
    // This gate relies on watchDefault having just updated defaultChangedAt_. A default that
    // changed 0.1 s ago puts the action off and asks for a recheck in 0.3 s; with no default at
    // all the full 0.4 s is waited. Before any change has been seen the stored time is minus
    // infinity, so the gate is open.
    if (!leaving && action.kind != AnchorAction::Kind::none && action.kind != AnchorAction::Kind::wait) {
        const double still = now - defaultChangedAt_;
        if (!current || still < anchorStandStill) {
            recheckAnchorAfter(current ? anchorStandStill - still : anchorStandStill);
            action = AnchorAction::wait();
        }
    }
    switch (action.kind) {
        case AnchorAction::Kind::anchor:
            // When Show Lock or the retry time forbids the hold, control goes on to the common
            // ending, which describes the output as it stands now.
            if (ShowLock::allows(action, file.showLock) && now >= anchorRetryAfter_) {
                // The hold is marked as done before the switch has happened. The early return
                // matters: the code at the end compares with the present default, still the old
                // one, and would undo the mark. If the switch fails, applyAnchor takes the mark
                // back.
                pendingAnchor_ = PendingAnchor{*anchor, action.remember, current};
                isAnchored_ = true;
                anchorDevice_ = anchor;
                heldPersonalUID_ = isPresentOutput(devices, action.remember) ? action.remember : current;
                return;
            }
            break;
        case AnchorAction::Kind::restore: {
            const auto target = std::find_if(devices.begin(), devices.end(),
                                              [&](const AudioDevice& d) { return d.uid == action.deviceUID; });
            // The output to return to is not connected. The saved hold stays untouched, so a later
            // pass can still give it back.
            if (target == devices.end()) break;
            try {
                setDefault(hal::kDefaultOutputDevice, target->id);
            } catch (const CAError& error) {
                note(EventKind::error,
                     "could not give the computer's output back to " + target->name + ": " + error.description());
                break;
            }
            // The alert sounds go back only if the hold moved them and they are still on the held
            // device; if they were put elsewhere since, that choice stands.
            if (movedSystemOutput && systemOutputUID() == anchoredTo) {
                try {
                    setDefault(hal::kDefaultSystemOutputDevice, target->id);
                } catch (const CAError&) {
                    // The alert sounds stay where they are.
                }
            }
            // Read back, because the server can accept the write and still keep another default.
            // The saved hold is cleared only once the change is confirmed; otherwise it remains
            // for another try.
            current = defaultOutputUID();
            if (current == target->uid) {
                // Without this the next watchDefault would take the change for an outside one and
                // restart the stand-still wait.
                defaultSeen_ = current;  // our own change
                clearAnchorState();
                note(EventKind::system, "computer output given back to " + target->name);
            } else {
                note(EventKind::error, "the system did not take " + target->name + " back as its output; trying again");
            }
            break;
        }
        case AnchorAction::Kind::forget:
            if (ShowLock::allows(action, file.showLock)) {
                clearAnchorState();
                note(EventKind::system, "stopped holding the computer's output (it was changed, or your output is gone)");
            }
            break;
        case AnchorAction::Kind::none:
        case AnchorAction::Kind::wait: break;
    }

    // Judged by the default as it is after the action above, not by what was intended.
    isAnchored_ = wanted && anchor && current == anchor->uid;
    anchorDevice_ = isAnchored_ ? anchor : std::nullopt;
    // Read from the settings again, since giving back or forgetting may have just cleared it.
    const std::optional<std::string> previous = settings_->file().anchorPrevious;
    heldPersonalUID_ = isAnchored_ && isPresentOutput(devices, previous) ? previous : current;
    // The volume is followed only when the settings record a hold. A default that merely happens
    // to be the anchor passes 0, which ends the watch. The new master level is stored here but not
    // pushed to the routes.
    watchVolume(isAnchored_ && settings_->file().anchoredTo ? anchor->id : 0, false);
}

void RouteManager::clearAnchorState() { settings_->setAnchorState(std::nullopt, std::nullopt, false); }

void RouteManager::watchDefault(const std::optional<std::string>& current, const std::vector<AudioDevice>& devices,
                                double now) {
    std::vector<std::string> outputs;
    // Aggregates are left out, so their coming and going does not pass for a device being set up.
    for (const auto& d : devices)
        if (d.isOutput() && !d.isAggregate && !d.uid.starts_with(Names::aggregateUIDPrefix)) outputs.push_back(d.uid);
    // Sorted, so the same outputs listed in another order compare as equal.
    std::sort(outputs.begin(), outputs.end());
    // The first look is no change: the default found at start has stood still for all we know.
    if (defaultWatched_ && outputs != outputsSeen_) outputsChangedAt_ = now;
    outputsSeen_ = std::move(outputs);
    // Must compare before defaultSeen_ is overwritten below. The manager's own changes store the
    // new UID there beforehand, which is why they do not count as outside ones.
    if (defaultWatched_ && current != defaultSeen_) defaultChangedAt_ = now;
    defaultWatched_ = true;
    defaultSeen_ = current;
}

void RouteManager::recheckAnchorAfter(double seconds) {
    const double at = dispatch::uptime() + std::max(seconds, anchorPollInterval);
    // One recheck that is still to come and no later than this one is enough. With one due at 10.3
    // s, a request for 10.4 s adds nothing.
    if (anchorRecheckAt_ && *anchorRecheckAt_ <= at && *anchorRecheckAt_ > dispatch::uptime()) return;
    anchorRecheckAt_ = at;
    std::weak_ptr<RouteManager> weak = weakSelf();
    dispatch::mainQueue().asyncAfter(at - dispatch::uptime(), [weak] {
        if (auto self = weak.lock()) {
            // Cleared before the reconcile, because that pass may ask for the next recheck and
            // would otherwise meet the old time.
            self->anchorRecheckAt_.reset();
            self->reconcile();
        }
    });
}

bool RouteManager::countHold(double now) {
    // Changes older than a minute no longer count.
    std::erase_if(anchorChanges_, [&](double t) { return now - t >= anchorChangeWindow; });
    // The re-choices of one device's set-up are one change, unless they go on and on.
    const bool settingUp = outputsChangedAt_ && now - *outputsChangedAt_ < anchorSetupWindow;
    // Say the outputs changed at 100 s and holds follow each second from 101 s. The first is
    // counted as a change, the next three are free, the fifth is counted again, and the ninth, at
    // 109 s, is the third change and returns false. With no set-up going on, holds at 0, 20 and 40
    // s already reach that on the third.
    if (settingUp && anchorEpisode_ == outputsChangedAt_ && anchorEpisodeHolds_ < anchorSetupHolds) {
        ++anchorEpisodeHolds_;
        return true;
    }
    anchorEpisode_ = settingUp ? outputsChangedAt_ : std::nullopt;
    anchorEpisodeHolds_ = 1;
    anchorChanges_.push_back(now);
    if (anchorChanges_.size() <= 2) return true;
    // Emptied so that counting starts afresh after the hold-off.
    anchorChanges_.clear();
    return false;
}

// ---- The switch ----

void RouteManager::finishAnchor() {
    if (!pendingAnchor_) return;
    const PendingAnchor pending = std::move(*pendingAnchor_);
    // Taken out before anything else runs, so the same hold cannot be carried out twice.
    pendingAnchor_.reset();
    // With no live route there is nothing to fade, so the default is switched at once.
    if (live_.empty()) {
        applyAnchor(pending);
        return;
    }
    anchorSwitching_ = true;
    // The callback carries this number; a later switch or a release raises it, and the older
    // callback then leaves the default alone.
    const int switchID = ++anchorSwitchID_;
    std::vector<std::shared_ptr<Route>> faded;
    faded.reserve(live_.size());
    for (const auto& [k, route] : live_) {
        route->fadeOut();
        // The list shares ownership, so a route dropped from live_ during the wait still exists
        // when it is checked for silence.
        faded.push_back(route);
    }
    // The deadline is fixed once and handed on from poll to poll: at 0.02 s a poll, roughly 15
    // looks before the switch goes ahead even if a route is not yet silent.
    awaitAnchorSilence(pending, std::move(faded), switchID, dispatch::uptime() + anchorSilenceTimeout);
}

void RouteManager::awaitAnchorSilence(const PendingAnchor& pending, std::vector<std::shared_ptr<Route>> faded,
                                      int switchID, double deadline) {
    std::weak_ptr<RouteManager> weak = weakSelf();
    dispatch::mainQueue().asyncAfter(anchorPollInterval, [weak, pending, faded = std::move(faded), switchID,
                                                          deadline]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const bool silent = std::all_of(faded.begin(), faded.end(), [](const auto& r) { return r->isFadedOut(); });
        if (!silent && dispatch::uptime() < deadline) {
            self->awaitAnchorSilence(pending, std::move(faded), switchID, deadline);
            return;
        }
        // Up to 0.3 s have passed since the hold was planned, so its conditions are tested again.
        // If one no longer holds the default is left alone, but the routes are still faded back in
        // below.
        if (switchID == self->anchorSwitchID_ && self->controlsMacOutput_ && self->anchorOutput() &&
            !self->isPaused_ && !self->isSuspended_)
            self->applyAnchor(pending);
        // The routes stay silent for another 0.25 s, so the change of default settles before they
        // are heard again.
        dispatch::mainQueue().asyncAfter(anchorSettle, [weak, faded = std::move(faded)] {
            auto self = weak.lock();
            if (!self) return;
            for (const auto& route : faded) {
                // A route that left live_ meanwhile is being retired or is gone, and fading it in
                // would make it audible again.
                const bool live = std::any_of(self->live_.begin(), self->live_.end(),
                                              [&](const auto& item) { return item.second == route; });
                if (live && !self->rateSwitching_.count(route->destinationID())) route->fadeIn();
            }
            self->anchorSwitching_ = false;
            // The plan marked the hold as done in advance; this pass sets the state by the real
            // default, also when the switch was skipped.
            self->reconcile();
        });
    });
}

void RouteManager::applyAnchor(const PendingAnchor& pending) {
    const SettingsFile& file = settings_->file();
    // Copies, not references: the settings are overwritten below, and the failure paths need the
    // old values to put back.
    const std::optional<std::string> savedPrevious = file.anchorPrevious;
    const std::optional<std::string> savedAnchoredTo = file.anchoredTo;
    const bool savedMoved = file.anchorMovedSystemOutput;
    const double now = dispatch::uptime();
    const std::optional<std::string> systemBefore = systemOutputUID();
    const AudioDevice& device = pending.device;

    // Moving from one held device to another keeps knowing whether the alert sounds moved too.
    const bool moved = pending.previous == savedAnchoredTo && savedMoved;
    // Stored before the write, so the user's output is already remembered when the default moves.
    settings_->setAnchorState(pending.keep, device.uid, moved);

    // Rolls the saved hold back and blocks further holds for 30 s. The note spells that time out,
    // so it has to change together with anchorRefusedRetry.
    auto fail = [&] {
        anchorNotTaken_ = 0;
        settings_->setAnchorState(savedPrevious, savedAnchoredTo, savedMoved);
        anchorRetryAfter_ = now + anchorRefusedRetry;
        isAnchored_ = false;
        anchorDevice_.reset();
        heldPersonalUID_ = defaultOutputUID();
        note(EventKind::error, "the system did not take " + device.name + " as its output; trying again in 30 s");
    };
    try {
        setDefault(hal::kDefaultOutputDevice, device.id);
    } catch (const CAError& error) {
        note(EventKind::error, "could not set the computer's output to " + device.name + ": " + error.description());
        fail();
        return;
    }
    if (const auto chosen = defaultOutputUID(); chosen != device.uid) {
        // Chosen again by something else right after the write (a session manager setting a device up),
        // or not taken at all: a refusal only when it happens again once the default has stood still.
        if (++anchorNotTaken_ < 2) {
            // The first miss only rolls back and looks again after 0.4 s; a second one in a row
            // goes to fail() and its 30 s wait.
            settings_->setAnchorState(savedPrevious, savedAnchoredTo, savedMoved);
            isAnchored_ = false;
            anchorDevice_.reset();
            heldPersonalUID_ = chosen;
            defaultSeen_ = chosen;
            // Set by hand: defaultSeen_ already holds the new choice, so watchDefault would see no
            // change and the stand-still wait would not start.
            defaultChangedAt_ = dispatch::uptime();
            recheckAnchorAfter(anchorStandStill);
            return;
        }
        fail();
        return;
    }
    anchorNotTaken_ = 0;
    defaultSeen_ = device.uid;  // our own change

    // Alert sounds that played on the user's output follow the default output.
    if (systemBefore && pending.previous && *systemBefore == *pending.previous && systemOutputUID() != device.uid) {
        try {
            setDefault(hal::kDefaultSystemOutputDevice, device.id);
            // Reached only when the write did not throw. The flag tells the later restore to move
            // the alert sounds back as well.
            settings_->setAnchorState(pending.keep, device.uid, true);
        } catch (const CAError&) {
        }
    }

    std::string kept = "none";
    if (pending.keep)
        if (auto d = Devices::findByUID(*pending.keep)) kept = d->name;
    note(EventKind::system, "computer output held on " + device.name + " for routing (your output: " + kept + ")");

    // The hold just made stays in force. What is put off is taking the output again should
    // something else change it.
    if (!countHold(now)) {
        anchorRetryAfter_ = now + anchorHoldOff;
        note(EventKind::system, "the computer's output keeps being changed by something else; holding off for a minute");
    }
    watchVolume(device.id, true);
}

// ---- The master level ----

void RouteManager::watchVolume(uint32_t deviceID, bool apply) {
    // For the device already watched, listeners and baseline are kept and only the level is
    // refreshed. A new baseline on each pass would forget how far the user had turned the volume
    // since the hold began.
    if (deviceID != volumeWatchedID_) {
        if (volumeListener_) {
            // Removal has to name the old device with the same queue and listener as at
            // registration, so it comes before volumeWatchedID_ changes.
            for (const auto& address : volumeWatched_)
                hal::server().removePropertyListener(volumeWatchedID_, address, queue_.get(), volumeListener_);
        }
        volumeListener_.reset();
        volumeWatched_.clear();
        volumeWatchedID_ = deviceID;
        masterBaseline_.reset();
        if (deviceID != 0) {
            // The baseline is the device's level with the mute left aside, so a device that is muted
            // when the watch starts silences the routes elsewhere; one turned all the way down counts
            // from full scale.
            const VolumeReading v = readVolume(deviceID);
            const float level = OutputAnchor::masterGain(v.scalar, v.decibels, false);
            masterBaseline_ = level > 0 ? level : 1.0f;

            std::weak_ptr<RouteManager> weak = weakSelf();
            volumeListener_ = hal::makeListener([weak](uint32_t, const hal::PropertyAddress*) {
                // On the serial queue: only the hop to the main queue happens here.
                if (weak.expired()) return;
                dispatch::mainQueue().async([weak] {
                    if (auto self = weak.lock()) self->refreshMaster(true);
                });
            });
            for (const auto& address : volumeAddresses()) {
                if (!CAProperty::has(deviceID, address)) continue;
                // Only addresses the server accepted are remembered, so the later removal matches
                // what was registered.
                if (hal::server().addPropertyListener(deviceID, address, queue_.get(), volumeListener_) == 0)
                    volumeWatched_.push_back(address);
            }
        }
    }
    refreshMaster(apply);
}

void RouteManager::refreshMaster(bool apply) {
    // Full level unless a recorded hold is in force and its device is watched, so ending a hold
    // brings the master back to 1.
    float master = 1;
    if (isAnchored_ && settings_->file().anchoredTo && volumeWatchedID_ != 0) {
        const VolumeReading v = readVolume(volumeWatchedID_);
        const float gain = OutputAnchor::masterGain(v.scalar, v.decibels, v.muted);
        if (!masterBaseline_ && apply && gain > 0) masterBaseline_ = 1.0f;
        master = OutputAnchor::relativeMaster(gain, masterBaseline_);
    }
    // An unchanged level ends here, so repeated notifications do not rewrite the routes' gains.
    if (master == masterLevel_) return;
    masterLevel_ = master;
    // During a hold the user's own output takes the place of the system default, since the default
    // is then the held device.
    if (apply) applyAllVolumes(isAnchored_ ? heldPersonalUID_ : defaultOutputUID());
}

}  // namespace quill
