/*
 * Plays a test sound, taps the program's own process through a route at volume zero and turns what
 * the tap hears into a verdict. run picks the device and starts the sound, attach looks for the
 * process and builds the route, watch polls that route, and finish reports. The steps hand over
 * directly or through the main queue, and they share one reading, one sound and one route, so only
 * one check can run at a time.
 */
#include "app/setup/permission_probe.h"

#include "core/hardware/devices.h"
#include "core/hardware/exclusions.h"
#include "core/hardware/processes.h"
#include "core/route/route_error.h"
#include "core/rules/test_tone.h"
#include "platform/dispatch/dispatch.h"

#include <unistd.h>

namespace quill {

std::function<std::optional<std::string>()> PermissionProbe::personalOutputUID = &PermissionProbe::defaultPersonalOutputUID;

std::optional<std::string> PermissionProbe::defaultPersonalOutputUID() {
    if (auto d = Devices::defaultOutput()) return d->uid;
    return std::nullopt;
}

bool PermissionProbe::permissionNeeded() { return hal::server().canRefuseTaps(); }

std::shared_ptr<PermissionProbe> PermissionProbe::make() {
    // The constructor is private, so std::make_shared can't reach it. The probe must live in a
    // shared_ptr because the delayed steps call weak_from_this.
    return std::shared_ptr<PermissionProbe>(new PermissionProbe());
}

PermissionProbe::PermissionProbe() = default;

PermissionProbe::~PermissionProbe() { tearDown(); }

std::string PermissionProbe::printed(const PermissionState& state) {
    switch (state.kind()) {
        case PermissionState::Kind::unknown: return "unknown";
        case PermissionState::Kind::checking: return "checking";
        case PermissionState::Kind::granted: return "granted";
        case PermissionState::Kind::waiting: return "waiting";
        case PermissionState::Kind::refused: return "refused";
        case PermissionState::Kind::inconclusive: return "inconclusive(\"" + state.text() + "\")";
    }
    return "unknown";
}

// Empty when the hook is unset, when it names no output, or when no device has that UID; run then
// falls back to the default output.
std::optional<AudioDevice> PermissionProbe::personalDevice() const {
    std::optional<std::string> uid = personalOutputUID ? personalOutputUID() : std::nullopt;
    if (!uid) return std::nullopt;
    return Devices::findByUID(*uid);
}

void PermissionProbe::run(const Kind& kind, Done done) {
    if (running_) return;
    running_ = true;
    const uint64_t g = ++generation_;
    reading_ = ProbeReading{};
    // A chime goes on even when no permission is needed, because the user is meant to hear it.
    if (!kind.isChime && !permissionNeeded()) {
        log_.info("setup check: granted, the audio server asks no permission");
        running_ = false;
        if (done) done(PermissionState::granted());
        return;
    }

    // The first device found wins: the chime's chosen output, then the user's own, then the
    // server's default.
    std::optional<AudioDevice> device;
    if (kind.isChime) device = Devices::findByUID(kind.uid);
    if (!device) device = personalDevice();
    if (!device) device = Devices::defaultOutput();
    if (!device) {
        reading_.otherError = noOutputText;
        finish(g, done);
        return;
    }
    const double length = kind.isChime ? TestTone::chimeSeconds : TestTone::probeSeconds;
    const auto wav = kind.isChime ? TestTone::chimeWAV() : TestTone::probeWAV();
    hal::SoundID sound = 0;
    // An ID of 0 counts as failure even without an error code, since tearDown reads 0 as "no sound
    // to stop".
    if (hal::server().playSound(wav, device->uid, &sound) != hal::kNoError || sound == 0) {
        reading_.otherError = noSoundText;
        finish(g, done);
        return;
    }
    sound_ = sound;
    // The clock starts with the sound, so time spent looking for the process counts too. A sound
    // of 1 s would give a deadline 1.2 s from here.
    const double deadline = dispatch::uptime() + length + deadlineMargin;
    // The first look happens at once, so a refused tap can also reach done before run returns.
    attach(g, *device, 0, !kind.isChime, deadline, std::move(done));
}

void PermissionProbe::attach(uint64_t g, const AudioDevice& destination, int attempt, bool endsEarly, double deadline,
                             Done done) {
    if (g != generation_) return;
    const int32_t ownPid = int32_t(::getpid());
    std::optional<AudioProcess> own;
    for (const auto& p : Processes::all(Exclusions::standard())) {
        if (p.pid == ownPid) {
            own = p;
            break;
        }
    }
    if (!own) {
        // Attempts 0 to 8 each schedule another look and attempt 9 gives up, so the search ends
        // after about 0.9 s of waiting.
        if (attempt + 1 < maxLooks) {
            // The weak pointer keeps a waiting look from prolonging the probe's life.
            std::weak_ptr<PermissionProbe> weak = weak_from_this();
            dispatch::mainQueue().asyncAfter(lookInterval, [weak, g, destination, attempt, endsEarly, deadline, done] {
                if (auto self = weak.lock()) self->attach(g, destination, attempt + 1, endsEarly, deadline, done);
            });
        } else {
            reading_.ownProcessFound = false;
            finish(g, done);
        }
        return;
    }
    reading_.ownProcessFound = true;
    Route::Options options;
    options.process = *own;
    options.destination = destination;
    options.volume = 0;  // the check's route plays silence
    options.exclusions = Exclusions(std::set<std::string>{}, Exclusions::defaultPrefixes(), std::set<std::string>{});
    options.muteMode = MuteMode::never;  // the test sound stays audible at its source
    options.balance = 0;
    options.delaySeconds = 0;
    options.clock = RouteClockMode::automatic;
    options.channelMode = ChannelMode::stereo;
    try {
        route_ = Route::make(options);
    } catch (const RouteError& error) {
        // A denied tap is recorded as a flag of its own, apart from other route failures, which
        // carry a text for the user.
        if (error.kind() == RouteError::Kind::tapDenied) reading_.tapRefused = true;
        else reading_.otherError = "Core Audio couldn't start the check (" + error.description() + ").";
        finish(g, done);
        return;
    }
    log_.info("setup check: tapping our own sound to %s", destination.name.c_str());
    watch(g, endsEarly, deadline, std::move(done));
}

void PermissionProbe::watch(uint64_t g, bool endsEarly, double deadline, Done done) {
    if (g != generation_) return;
    if (route_) {
        reading_.framesRouted = route_->framesRouted();
        reading_.heardSound = route_->hasHeardSound();
    }
    // The silent probe stops at the first sound heard. A chime plays on to its deadline so that
    // the user hears all of it.
    if ((endsEarly && reading_.heardSound) || dispatch::uptime() >= deadline) {
        finish(g, done);
        return;
    }
    std::weak_ptr<PermissionProbe> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(lookInterval, [weak, g, endsEarly, deadline, done] {
        if (auto self = weak.lock()) self->watch(g, endsEarly, deadline, done);
    });
}

// The one way out for a check that got as far as choosing a device. Callers return right after it
// without scheduling more, which keeps done to a single call.
void PermissionProbe::finish(uint64_t g, const Done& done) {
    if (g != generation_) return;
    const PermissionState verdict = reading_.verdict();
    log_.info("setup check: %s, %llu frames", printed(verdict).c_str(), (unsigned long long)reading_.framesRouted);
    tearDown();
    // Cleared before done runs, so that done may start the next check.
    running_ = false;
    if (done) done(verdict);
}

// Can be called repeatedly: both handles are emptied once released, and an empty one is skipped.
void PermissionProbe::tearDown() {
    if (route_) {
        route_->teardown();
        route_.reset();
    }
    if (sound_ != 0) {
        hal::server().stopSound(sound_);
        sound_ = 0;
    }
}

void PermissionProbe::cancel() {
    // Raised first, so a look or poll still in the queue finds its generation outdated. A new run
    // may follow at once.
    ++generation_;
    tearDown();
    running_ = false;
}

}  // namespace quill
