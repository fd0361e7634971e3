/*
 * Moves the guide between its pages and turns probe verdicts into the state those pages show. The
 * silent check and the chime share one probe, so whichever asks while it is busy is ignored.
 * Entering the permission page starts a timer and an observer that repeat the silent check; a
 * grant from that check, leaving the page, closing the window or completing the guide stops them.
 */
#include "app/setup/setup_guide_model.h"

#include <QGuiApplication>
#include <QPointer>

namespace quill {

SetupGuideModel::SetupGuideModel(GuideAudio& audio, desktop::PreferenceStore& preferences, QObject* parent)
    : QObject(parent), audio_(audio), preferences_(preferences), probe_(PermissionProbe::make()) {
    // Starts on the user's own output, else the first one offered; with neither, the UID stays
    // empty.
    if (auto uid = audio_.defaultOutputUID()) outputUID_ = *uid;
    else if (auto outputs = audio_.outputs(); !outputs.empty()) outputUID_ = outputs.front().id;
}

SetupGuideModel::~SetupGuideModel() {
    stopWatching();
    probe_->cancel();
}

void SetupGuideModel::setStep(Onboarding::Step step) {
    if (step_ == step) return;
    step_ = step;
    emit stepChanged();
}

void SetupGuideModel::setPermission(PermissionState state) {
    if (permission_ == state) return;
    permission_ = std::move(state);
    emit permissionChanged();
}

void SetupGuideModel::setChecking(bool checking) {
    if (checking_ == checking) return;
    checking_ = checking;
    emit checkingChanged();
}

void SetupGuideModel::setChime(PermissionState state) {
    if (chime_ == state) return;
    chime_ = std::move(state);
    emit chimeChanged();
}

void SetupGuideModel::setHeard(std::optional<bool> heard) {
    if (heard_ == heard) return;
    heard_ = heard;
    emit heardChanged();
}

void SetupGuideModel::setOutputUID(std::string uid) {
    if (outputUID_ == uid) return;
    outputUID_ = std::move(uid);
    emit outputUIDChanged();
}

void SetupGuideModel::go(Onboarding::Step step) {
    setStep(step);
    // Leaving the test page ends its chime check without a verdict.
    if (step != Onboarding::Step::testTone && chime_.kind() == PermissionState::Kind::checking) {
        // The probe must be free before checkPermission below, which returns at once while it
        // runs. A cancelled probe never calls done, so the chime's state is reset by hand.
        probe_->cancel();
        setChime(PermissionState::unknown());
    }
    if (step == Onboarding::Step::permission) {
        startWatching();
        checkPermission();
    } else {
        stopWatching();
    }
}

void SetupGuideModel::startWatching() {
    // Already watching; a second timer would double the checks.
    if (pollTimer_) return;
    QPointer<SetupGuideModel> self(this);
    pollTimer_ = dispatch::RepeatingTimer::start(dispatch::mainQueue(), recheckInterval, [self] {
        if (self && !self->permission_.isGranted() && !self->probe_->isRunning()) self->checkPermission();
    });
    // Without a QGuiApplication there is no state to observe, and the timer works alone.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        activeObserver_ = connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) applicationBecameActive();
        });
    }
}

void SetupGuideModel::stopWatching() {
    if (pollTimer_) {
        pollTimer_->cancel();
        pollTimer_.reset();
    }
    if (activeObserver_) disconnect(activeObserver_);
    activeObserver_ = {};
}

// Checks on return to the application instead of waiting up to 2.5 s for the next tick.
void SetupGuideModel::applicationBecameActive() {
    if (!pollTimer_) return;  // only while watching
    if (step_ == Onboarding::Step::permission && !permission_.isGranted() && !probe_->isRunning()) checkPermission();
}

void SetupGuideModel::checkPermission() {
    if (probe_->isRunning()) return;
    // Set before run, because done may be called before run returns and would clear it first.
    setChecking(true);
    QPointer<SetupGuideModel> self(this);
    probe_->run(PermissionProbe::Kind::probe(), [self](const PermissionState& verdict) {
        if (!self) return;
        self->setChecking(false);
        // Read before the new verdict is stored, so only a change to granted is announced.
        const bool wasGranted = self->permission_.isGranted();
        self->setPermission(verdict);
        // Any other verdict leaves the timer running for another try.
        if (!verdict.isGranted()) return;
        self->stopWatching();
        if (!wasGranted) self->audio_.announce(allowedAnnouncement);
        if (self->audio_.noticeNeedsPermission()) self->audio_.retry();
    });
}

void SetupGuideModel::playChime() {
    if (probe_->isRunning()) return;
    // A new chime voids the answer given for the last one.
    setHeard(std::nullopt);
    setChime(PermissionState::checking());
    QPointer<SetupGuideModel> self(this);
    probe_->run(PermissionProbe::Kind::chime(outputUID_), [self](const PermissionState& verdict) {
        if (!self) return;
        self->setChime(verdict);
        // Sound heard from the chime proves the permission too, but a failed chime never takes a
        // grant back.
        if (verdict.isGranted()) self->setPermission(PermissionState::granted());
    });
}

void SetupGuideModel::openSettings() { audio_.openPrivacySettings(); }

void SetupGuideModel::complete() {
    stopWatching();
    probe_->cancel();
    preferences_.setInteger(std::string(Onboarding::completedKey), Onboarding::currentVersion);
    // Back to the first page for a later reopening. This bypasses go, as the watch and the probe
    // are already stopped.
    setStep(Onboarding::Step::welcome);
    setChime(PermissionState::unknown());
    setHeard(std::nullopt);
    // Last, so that the callback finds the state already reset.
    if (finished) finished();
}

void SetupGuideModel::windowClosed() {
    stopWatching();
    probe_->cancel();
    if (chime_.kind() == PermissionState::Kind::checking) setChime(PermissionState::unknown());
    // The cancelled check won't report back, so its flag is cleared here.
    setChecking(false);
}

}  // namespace quill
