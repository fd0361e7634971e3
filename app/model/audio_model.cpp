/*
 * Starts the model over a route manager and runs its notices, sky look, launch sound and visuals
 * switch. Construction loads the preferences, creates the stores, copies the engine's settings and
 * then registers callbacks, which the destructor takes back. Notices pass from tell through
 * setNotice to publishNotice: the first queues, the second decides what may show, and the third
 * signals and announces. Setters for the switches update the model and also pass the choice on to
 * the preferences.
 */
#include "app/model/audio_model.h"

#include "app/model/launch_sound.h"
#include "app/model/model_preferences.h"
#include "app/model/perf_harness.h"
#include "core/hardware/names.h"
#include "core/manager/route_manager.h"

#include <algorithm>

namespace quill {

// self_ holds a plain pointer to this model, and the callbacks keep weak references to it. One
// that fires after the destructor has reset self_ finds nothing and returns.
AudioModel::AudioModel(std::shared_ptr<RouteManager> manager, DesktopServices services,
                       std::shared_ptr<PreferenceStore> preferences, QObject* parent)
    : QObject(parent), services_(std::move(services)), preferences_(std::move(preferences)),
      log_("app", std::string(Names::bundleID)), self_(std::make_shared<AudioModel*>(this)) {
    // Starting values are set directly: no observer runs during construction.
    dismissedSuggestions_ = ModelPreferences::stringSet(*preferences_, dismissedSuggestionsKey);
    visualsOn_ = ModelPreferences::boolValue(*preferences_, visualsEnabledKey);
    compactStrips_ = ModelPreferences::boolValue(*preferences_, compactStripsKey);
    hiddenIDs_ = ModelPreferences::stringSet(*preferences_, hiddenAppsKey);
    sky_ = ModelPreferences::sky();
    launchSound_ = LaunchSound::isEnabled(*preferences_);

    // Must be set before the stores, which are handed the manager, and before the mirrors below,
    // which read from it.
    manager_ = std::move(manager);
    meters_ = new MeterStore(manager_, PerfHarness::stripCount(), this);
    events_ = new EventStore(manager_, services_.clipboard, this);
    bandMeters_ = new BandMeterStore(manager_, this);
    health_ = new HealthStore(manager_, this);
    outputInfo_ = new OutputInfoStore(this);

    // The engine mirrors, through their published setters.
    const SettingsFile& file = manager_->settings().file();
    setStripStyles(file.strips);
    setAlignOutputsValue(manager_->alignOutputs());
    setRouteClockValue(manager_->routeClock());
    setAnchorOutputValue(manager_->anchorOutput());
    setShowLockValue(manager_->showLock());
    setClockMasterValue(manager_->clockMaster());
    setEverythingElseValue(manager_->everythingElse());
    setSpeakerDelays(file.speakerDelays);
    recordFollowedMoves();
    manager_->setOnServerNotice([weak = std::weak_ptr(self_)](const std::string& text) {
        if (auto self = weak.lock()) (*self)->tell(Notice(text, false));
    });

    outputInfo_->onChange = [weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock()) (*self)->noteCallModes();
    };
    manager_->settings().setOnSaveStatus([weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock()) (*self)->noteSaveProblems();
    });
}

AudioModel::~AudioModel() {
    // The manager is shared and can live longer than this model, so its callbacks are cleared
    // first.
    manager_->settings().setOnSaveStatus({});
    manager_->setMoveRecorder({});
    manager_->setOnServerNotice({});
    // From here the weak references are dead, including the one in outputInfo_'s onChange, which
    // isn't cleared by hand.
    self_.reset();
    if (alertHide_) alertHide_->cancel();
}

void AudioModel::setNotice(std::optional<Notice> notice) {
    // While a save fails its notice stands under every other: only the permission notice, which needs
    // the user's hand first, covers it, and it shows again once that one goes.
    if (saveNoticeStands() && !(notice && notice->needsPermission)) {
        // An empty notice lands here too, so clearing the banner while the save notice stands
        // takes nothing from the waiting list.
        notice = Notice(*saveNotice_, false);
    } else if (!notice && !waitingNotices_.empty()) {
        // Clearing shows the next in line: with A on screen and B waiting, setting nothing
        // publishes B.
        notice = waitingNotices_.front();
        waitingNotices_.pop_front();
    }
    publishNotice(std::move(notice));
}

// Shows the notice at once when the banner is free or already has the same text; otherwise it
// waits its turn. It is dropped if the same text is already waiting or eight others are. Sameness
// is judged by text alone.
void AudioModel::tell(Notice notice) {
    constexpr size_t waitingAtMost = 8;
    const auto same = [&](const Notice& n) { return n.text == notice.text; };
    if (notice_ && !same(*notice_)) {
        if (std::none_of(waitingNotices_.begin(), waitingNotices_.end(), same) && waitingNotices_.size() < waitingAtMost)
            waitingNotices_.push_back(std::move(notice));
        return;
    }
    setNotice(std::move(notice));
}

void AudioModel::dismissNotice() {
    // Marked before setNotice runs, because that asks again whether the save notice stands.
    if (saveNoticeStands() && notice_ && notice_->text == *saveNotice_) saveNoticeDismissed_ = true;
    setNotice(std::nullopt);
}

void AudioModel::publishNotice(std::optional<Notice> notice) {
    // The old value is kept for the comparison below. The signal goes out on every call, but a
    // notice with the same text and permission flag isn't announced twice.
    const std::optional<Notice> old = notice_;
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
    if (!notice_) return;
    if (!old || old->text != notice_->text || old->needsPermission != notice_->needsPermission) announce(notice_->text);
}

void AudioModel::setSky(bool sky) {
    sky_ = sky;
    // The palette switches first: the views that rebuild on the signal read their colours from it.
    ModelPreferences::applySky(*preferences_, sky);
    if (services_.appearance) services_.appearance->apply(sky);
    Q_EMIT skyChanged();
}

void AudioModel::setLaunchSound(bool on) {
    launchSound_ = on;
    // Sent before the choice is handed to LaunchSound, so a directly connected slot should read
    // the model's value and not the stored one.
    Q_EMIT launchSoundChanged();
    LaunchSound::setEnabled(*preferences_, on);
}

void AudioModel::announce(const std::string& text) const {
    // The announcer is optional; without one the banner still changes silently.
    if (text.empty() || !services_.announcer) return;
    services_.announcer->announce(text, announcementPriority);
}

void AudioModel::setVisuals(bool on) {
    // The switch is changed before the hook runs, so if opening the visuals leads back to
    // visualsDidOpen, that returns at its first line.
    if (on != visualsOn_) {
        setVisualsOnValue(on);
        ModelPreferences::setBool(*preferences_, visualsEnabledKey, on);
    }
    // Runs even when the switch already had this value, so asking for open again calls openVisuals
    // again. Either hook may be unset.
    const auto& hook = on ? openVisuals : closeVisuals;
    if (hook) hook();
}

// Records that the visuals were opened by another route than setVisuals, without calling the hook,
// which would ask for them to be opened a second time.
void AudioModel::visualsDidOpen() {
    if (visualsOn_) return;
    setVisualsOnValue(true);
    ModelPreferences::setBool(*preferences_, visualsEnabledKey, true);
}

// The counterpart for closing: the stored switch follows, and closeVisuals isn't called.
void AudioModel::visualsDidClose() {
    if (!visualsOn_) return;
    setVisualsOnValue(false);
    ModelPreferences::setBool(*preferences_, visualsEnabledKey, false);
}

}  // namespace quill
