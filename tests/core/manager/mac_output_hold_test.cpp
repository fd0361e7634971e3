// Holding the Mac output on the simulated server: the switch with the routes faded around it, refused
// and ignored writes, the hold-off, the user changing the output, giving it back, and the held device's
// volume and mute as the master level.

#include "core/hardware/devices.h"
#include "core/hardware/names.h"
#include "tests/core/manager/manager_fixture.h"

namespace quill::test {
namespace {

// A playing process with this bundle id counts as a call, during which the manager does not move
// the output.
inline constexpr const char* kPhone = "com.quillsip.phone";

// Starts with Phones as the user's own output, so holding the speakers is a real move with
// something to remember and give back. Time passes only through run, which lets a test look at the
// state between the fade, the switch and the return of the routes.
class MacOutputHold : public ManagerFixture {
protected:
    // Reads the speaker fields when it is called, so a derived world() must set them before
    // calling this one. Index 0 is taken to be the speakers.
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.defaultOutput = kPhones;
        w.defaultSystemOutput = kPhones;
        w.devices[0].volumeElements = speakerElements;
        w.devices[0].volume = speakerVolume;
        w.devices[0].muted = speakerMuted;
        return w;
    }

    // The player saved on the USB DAC, so a live route is faded around the switch.
    void startHolding(std::vector<AppRoutePreference> routes = {route(kPlayer, kUSB, "USB DAC")}) {
        // The hold is switched on before the first reconcile, so that pass already starts it. The
        // 0.7 s then cover the fade out, the switch and the fade back in, and callers may expect a
        // finished hold.
        start(routes);
        manager->setControlsMacOutput(true);
        manager->startWatching();
        manager->reconcile();
        run(0.7);
    }

    std::optional<std::string> defaultOutput() const {
        if (auto d = Devices::defaultOutput()) return d->uid;
        return std::nullopt;
    }
    std::optional<std::string> systemOutput() const { return RouteManager::systemOutputUID(); }
    float volumeOn(const std::string& bundleID, const std::string& uid) const {
        auto r = manager->route(bundleID, uid);
        // -1 stands for no live route. It lies outside the volume range, so a comparison with an
        // expected volume fails instead of passing by chance.
        return r ? r->volume() : -1;
    }

    // Element 0 is the device's main control, 1 and 2 its channels; an empty list means a device
    // without volume controls.
    std::vector<uint32_t> speakerElements = {0, 1, 2};
    float speakerVolume = 0.5f;
    bool speakerMuted = false;
};

TEST_F(MacOutputHold, MovesTheDefaultOutputWithTheRoutesFadedAround) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    run(0.3);
    ASSERT_GT(tone(kUSB), 0.05f) << "not holding yet: the player plays on the DAC";
    EXPECT_FALSE(manager->isAnchored());
    manager->setControlsMacOutput(true);
    // The reconcile only begins the switch. The checks right after it see the old default because
    // no time has passed yet.
    manager->reconcile();
    EXPECT_TRUE(manager->isAnchorSwitching());
    EXPECT_EQ(defaultOutput(), kPhones) << "the switch waits for the routes to fall silent";
    run(0.1);
    EXPECT_EQ(defaultOutput(), kSpeakers);
    EXPECT_LT(tone(kUSB, 0.05), 0.001f) << "faded out during the switch";
    // anchorPrevious is the output to give back and anchoredTo the device being held. Giving back
    // needs both, and clears both.
    EXPECT_EQ(settings->file().anchorPrevious, kPhones);
    EXPECT_EQ(settings->file().anchoredTo, kSpeakers);
    EXPECT_EQ(countMessages("computer output held on Speakers for routing (your output: Phones)"), 1u);
    run(0.3);
    EXPECT_FALSE(manager->isAnchorSwitching());
    EXPECT_GT(tone(kUSB, 0.05), 0.05f) << "faded back in after the settle";
    EXPECT_TRUE(manager->isAnchored());
    EXPECT_EQ(manager->heldPersonalUID(), kPhones);
    EXPECT_EQ(manager->personalDefaultOutputUID(), kPhones);
}

TEST_F(MacOutputHold, EverythingElsePlaysOnTheRememberedOutput) {
    startHolding({});
    EXPECT_EQ(defaultOutput(), kSpeakers);
    // The player has no saved route, yet it gets a live one to Phones: with the default moved to
    // the speakers it would otherwise play there instead of on the user's output.
    EXPECT_EQ(liveKeys(), std::vector<std::string>{key(kPlayer, kPhones)});
    run(0.3);
    EXPECT_GT(tone(kPhones), 0.05f);

    // The new choice takes the place of the remembered output, so the route to Phones is replaced
    // rather than joined by a second one.
    manager->setEverythingElse(kUSB);
    EXPECT_EQ(liveKeys(), std::vector<std::string>{key(kPlayer, kUSB)});
    EXPECT_EQ(countMessages("everything else plays on: USB DAC"), 1u);
    // "anchor" is a special value, not a device uid. It lets unrouted applications play on the
    // held device directly, which needs no route.
    manager->setEverythingElse("anchor");
    EXPECT_TRUE(liveKeys().empty()) << "on the anchor everything else simply follows the default output";
}

// The default is the anchor from the start, so there is nothing to switch and nothing to give back
// later.
class AlreadyOnSpeakers : public MacOutputHold {
    hal::WorldSpec world() override {
        hal::WorldSpec w = MacOutputHold::world();
        w.defaultOutput = kSpeakers;
        return w;
    }
};

TEST_F(AlreadyOnSpeakers, HoldsWithoutSwitchingOrWatching) {
    startHolding();
    EXPECT_TRUE(manager->isAnchored());
    EXPECT_EQ(countMessages("computer output held"), 0u);
    // An empty anchoredTo records that no output was taken from the user. Without such a hold the
    // speakers' volume is not watched either, so turning them down to 0.1 leaves the master level
    // and the DAC route at full.
    EXPECT_FALSE(settings->file().anchoredTo.has_value());
    EXPECT_EQ(manager->volumeWatchedID(), 0u);
    server->setVolume(device(kSpeakers), 0, 0.1f);
    run(0.1);
    EXPECT_EQ(manager->masterLevel(), 1.0f);
    EXPECT_FLOAT_EQ(volumeOn(kPlayer, kUSB), 1.0f);
}

TEST_F(MacOutputHold, SystemOutputFollowsAndComesBackOnlyWhenStillOnTheHeldDevice) {
    struct Case {
        const char* name;
        bool userMovesAlerts;
        const char* alertsAfterGivingBack;
    };
    const Case cases[] = {{"still on the held device", false, kPhones}, {"moved by the user", true, kUSB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Torn down and set up by hand so that each case gets a fresh server, manager and
        // settings. The message counts below rely on starting from zero. gtest's own TearDown then
        // ends the last case.
        TearDown();
        SetUp();
        startHolding();
        EXPECT_EQ(systemOutput(), kSpeakers);
        EXPECT_TRUE(settings->file().anchorMovedSystemOutput);
        // Only the alert output is moved; the default stays on the held device. Giving back must
        // then restore Phones as the default and leave the alerts on the DAC, since the user chose
        // that.
        if (c.userMovesAlerts) server->setDefaultSystemOutput(device(kUSB));
        // Giving back takes effect within the call, so no run is needed before the checks.
        manager->setAnchorOutput(false);
        EXPECT_EQ(defaultOutput(), kPhones);
        EXPECT_EQ(systemOutput(), c.alertsAfterGivingBack);
        EXPECT_EQ(countMessages("computer output given back to Phones"), 1u);
        EXPECT_FALSE(settings->file().anchorPrevious.has_value());
        EXPECT_FALSE(settings->file().anchoredTo.has_value());
        EXPECT_FALSE(settings->file().anchorMovedSystemOutput);
        EXPECT_FALSE(manager->isAnchored());
    }
}

TEST_F(MacOutputHold, RefusedOrIgnoredMoveLeavesNothingHalfWrittenAndRetriesAfterThirtySeconds) {
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case c : {Case{"refused", true}, Case{"accepted but not taken", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A refused write returns an error, which is why only that case logs the extra message. An
        // ignored write reports success and changes nothing, so only reading the default back can
        // reveal it.
        const uint64_t fault = c.refused ? server->refuseDefaultOutput(hal::kUnspecifiedError)
                                         : server->ignoreDefaultOutput();
        startHolding();
        run(1.5);  // a write not taken is tried once more after the default stood still
        EXPECT_EQ(defaultOutput(), kPhones);
        EXPECT_EQ(countMessages("could not set the computer's output to Speakers: "), c.refused ? 1u : 0u);
        EXPECT_EQ(countMessages("the system did not take Speakers as its output; trying again in 30 s"), 1u);
        EXPECT_FALSE(manager->isAnchored());
        // The hold state has to be empty after a failed move, or a later give-back would act on a
        // hold that did not take place.
        EXPECT_FALSE(settings->file().anchorPrevious.has_value());
        EXPECT_FALSE(settings->file().anchoredTo.has_value());
        EXPECT_EQ(manager->heldPersonalUID(), kPhones);
        EXPECT_FALSE(manager->isAnchorSwitching());
        EXPECT_GT(tone(kUSB, 0.05), 0.05f) << "the routes come back after a failed switch";

        // The fault goes before the wait is over, so during the 28 s only the retry time keeps the
        // output on Phones. The further 6 s pass the end of the wait with room for the next pass
        // and its fade.
        server->removeFault(fault);
        run(28);
        EXPECT_EQ(defaultOutput(), kPhones) << "no new attempt inside the 30 s";
        run(6);
        EXPECT_EQ(defaultOutput(), kSpeakers);
        EXPECT_TRUE(manager->isAnchored());
        EXPECT_EQ(settings->file().anchorPrevious, kPhones);
    }
}

TEST_F(MacOutputHold, UserChangingTheOutputIsRememberedUntilThreeHoldsInAMinuteHoldOff) {
    // The first of the three holds. The changes to the DAC and then to Phones cause the second and
    // third, and the third is still carried out before the holding off begins.
    startHolding();
    server->setDefaultOutput(device(kUSB));
    run(0.7);
    EXPECT_EQ(defaultOutput(), kSpeakers) << "held again";
    EXPECT_EQ(settings->file().anchorPrevious, kUSB) << "the newly chosen output is remembered";
    EXPECT_EQ(countMessages("(your output: USB DAC)"), 1u);

    server->setDefaultOutput(device(kPhones));
    run(0.7);
    EXPECT_EQ(defaultOutput(), kSpeakers);
    EXPECT_EQ(countMessages("holding off for a minute"), 1u) << "the third hold within a minute";

    // Made while holding off, so it stands: after 30 s the DAC is still the default. Another 34 s
    // bring the total to 64, past the minute, and the hold returns with the DAC as the remembered
    // output.
    server->setDefaultOutput(device(kUSB));
    run(30);
    EXPECT_EQ(defaultOutput(), kUSB) << "left alone while holding off";
    EXPECT_FALSE(manager->isAnchored());
    // With nothing held, the user's own output is simply the current default.
    EXPECT_EQ(manager->personalDefaultOutputUID(), kUSB);
    run(34);
    EXPECT_EQ(defaultOutput(), kSpeakers);
    EXPECT_EQ(settings->file().anchorPrevious, kUSB);
}

// A default chosen again right after the write (a session manager still setting a device up) is no
// refusal: the hold waits until the default has stood still and holds.
TEST_F(MacOutputHold, ADefaultChosenAgainRightAfterTheWriteIsHeldOnceItStandsStill) {
    // Only the first write is swallowed; the second try goes through, unlike the lasting fault in
    // the refusal test.
    server->ignoreDefaultOutput(hal::Repeat::once);
    startHolding();
    run(1.5);
    EXPECT_EQ(defaultOutput(), kSpeakers);
    EXPECT_TRUE(manager->isAnchored());
    EXPECT_EQ(settings->file().anchorPrevious, kPhones);
    EXPECT_EQ(countMessages("did not take"), 0u);
    // Zero means that no 30 s wait was set, so the swallowed write was not counted as a failure.
    EXPECT_EQ(manager->anchorRetryAfter(), 0);
}

// A device set up while the output is held: the session manager makes it the default two or three times
// over (HDMI, the speakers, HDMI), within milliseconds or seconds apart. Judged once the default stands
// still, every re-choice of that set-up is one change: held, with no hold-off; the same choices with no
// device arriving are a tug of war.
TEST_F(MacOutputHold, TheReChoicesOfADeviceSetUpAreOneChange) {
    struct Case {
        const char* name;
        double apart;
        bool deviceArrives;
    };
    // The last two cases make the same choices at the same pace and differ only in whether a
    // device arrives, so the arrival alone accounts for the missing hold-off.
    for (const Case c : {Case{"at full speed", 0.01, true}, Case{"slowed", 1.5, true}, Case{"no device", 1.5, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startHolding({});  // no route to fade: every hold is carried out at once
        ASSERT_EQ(defaultOutput(), kSpeakers);
        const uint32_t hdmi = c.deviceArrives ? server->addDevice(deviceSpec("HDMI-1", "HDMI Display", hal::kTransportHDMI))
                                              : device(kUSB);
        // Two rounds make six choices, ending on the new output. At 0.01 s apart they take 0.06 s,
        // at 1.5 s apart 9 s, both well within the minute in which holds are counted.
        for (int round = 0; round < 2; ++round) {
            server->setDefaultOutput(hdmi);
            run(c.apart);
            server->setDefaultOutput(device(kSpeakers));
            run(c.apart);
            server->setDefaultOutput(hdmi);
            run(c.apart);
        }
        // Leaves the default alone long enough to count as standing still and for the hold that
        // follows to finish.
        run(2);
        if (c.deviceArrives) {
            EXPECT_EQ(countMessages("holding off"), 0u);
            EXPECT_EQ(defaultOutput(), kSpeakers);
            EXPECT_TRUE(manager->isAnchored());
            EXPECT_EQ(settings->file().anchorPrevious, "HDMI-1");
            // Choices milliseconds apart are judged once: one switch, the routes faded once.
            if (c.apart < 0.1) {
                EXPECT_EQ(countMessages("(your output: HDMI Display)"), 1u);
            }
        } else {
            EXPECT_EQ(countMessages("holding off for a minute"), 1u);
        }
        EXPECT_EQ(countMessages("did not take"), 0u);
    }
}

TEST_F(MacOutputHold, TurningTheHoldOffAfterTheUserMovedTheOutputForgetsIt) {
    startHolding();
    server->setDefaultOutput(device(kUSB));
    run(0.7);
    server->setDefaultOutput(device(kPhones));
    run(0.7);
    // The start and the two changes above make three holds, so this change is left in place. The
    // settings still name a held device while the default is elsewhere.
    server->setDefaultOutput(device(kUSB));  // holding off now
    run(0.7);
    // The default is no longer on the held device, so giving Phones back would override the user's
    // latest choice. The hold state is dropped without a write.
    manager->setAnchorOutput(false);
    EXPECT_EQ(defaultOutput(), kUSB) << "nothing is moved";
    EXPECT_EQ(countMessages("stopped holding the computer's output (it was changed, or your output is gone)"), 1u);
    EXPECT_FALSE(settings->file().anchorPrevious.has_value());
    EXPECT_FALSE(settings->file().anchoredTo.has_value());
}

TEST_F(MacOutputHold, PausingGivesTheOutputBackAndResumingHoldsIt) {
    startHolding();
    // Pausing gives back at once, while resuming has to fade and switch again and so needs the run
    // below. Phones is remembered afresh because the pause had made it the default.
    manager->setPaused(true);
    EXPECT_EQ(defaultOutput(), kPhones);
    EXPECT_EQ(countMessages("computer output given back to Phones"), 1u);
    manager->setPaused(false);
    run(0.7);
    EXPECT_EQ(defaultOutput(), kSpeakers);
    EXPECT_EQ(settings->file().anchorPrevious, kPhones);
}

TEST_F(MacOutputHold, GivingBackThatIsNotTakenIsTriedAgain) {
    startHolding();
    // This fault lasts until it is removed, so the first try at giving back fails for certain.
    const uint64_t fault = server->ignoreDefaultOutput();
    manager->setAnchorOutput(false);
    EXPECT_EQ(countMessages("the system did not take Phones back as its output; trying again"), 1u);
    EXPECT_EQ(settings->file().anchoredTo, kSpeakers) << "the hold state stays for the next pass";
    server->removeFault(fault);
    // No further call is made: the manager's own later pass finds the hold state still stored and
    // finishes giving back within 3.1 s.
    run(3.1);
    EXPECT_EQ(defaultOutput(), kPhones);
    EXPECT_EQ(countMessages("computer output given back to Phones"), 1u);
}

TEST_F(MacOutputHold, ThePhoneInACallHoldsBackEveryMoveButQuittingStillGivesTheOutputBack) {
    startHolding();
    server->addProcess(processSpec(600, kPhone, "Phone", true));  // ringing
    run(0.1);
    // The request is put off by the call, not lost from view: anchoredTo stays set, so the program
    // still knows it has an output to give back.
    manager->setAnchorOutput(false);
    EXPECT_EQ(defaultOutput(), kSpeakers) << "no output change during a call";
    EXPECT_EQ(settings->file().anchoredTo, kSpeakers);

    // Goes ahead in spite of the call and, like the ordinary give-back, also ends the volume
    // watch.
    manager->releaseMacOutput();
    EXPECT_EQ(defaultOutput(), kPhones) << "the program is leaving and cannot give it back later";
    EXPECT_EQ(countMessages("computer output given back to Phones"), 1u);
    EXPECT_EQ(manager->volumeWatchedID(), 0u);
}

TEST_F(MacOutputHold, ReleasingGivesBackInTheTerminationOrder) {
    startHolding();
    // Release comes before flush so that the file is written with the hold already cleared. In the
    // opposite order a hold that has ended could stay on disk. Watching and the routes stop last.
    manager->releaseMacOutput();
    settings->flush();
    manager->stopWatching();
    manager->stopAll();
    EXPECT_EQ(defaultOutput(), kPhones);
    EXPECT_EQ(systemOutput(), kPhones);
    // A second Settings object reads the file itself, which shows what was saved and not just what
    // the first one holds in memory.
    EXPECT_FALSE(Settings(folder / "settings.json").file().anchoredTo.has_value()) << "the flushed file holds nothing";
}

TEST_F(MacOutputHold, ClockMasterIsRefusedUnderShowLock) {
    startHolding();
    manager->setShowLock(true);
    // A refusal is reported twice over, by the return value and by a message, and leaves the clock
    // master empty.
    EXPECT_FALSE(manager->setClockMaster(kUSB));
    EXPECT_EQ(countMessages("Clock Master: not while Show Lock is on"), 1u);
    EXPECT_EQ(manager->clockMaster(), "");
    manager->setShowLock(false);
    EXPECT_TRUE(manager->setClockMaster(kUSB));
    // Choosing a clock master moves the hold from the speakers to the DAC, which takes another
    // fade and switch.
    run(0.7);
    EXPECT_EQ(countMessages("Clock Master: USB DAC"), 1u);
    EXPECT_EQ(defaultOutput(), kUSB) << "the preferred wired output becomes the anchor";
    EXPECT_EQ(settings->file().anchorPrevious, kPhones) << "the earlier remembered output stays";
}

// ---- The master level ----

struct VolumeCase {
    const char* name;
    std::vector<uint32_t> elements;
    float startVolume;
    bool startMuted;
    std::function<void(hal::SimulatedAudioServer&, hal::ObjectID)> change;  // none: as the watch starts
    // Expected result: the volume now divided by the volume when the watch began, at most 1. From
    // 0.5 down to 0.25 gives 0.5; from 0.5 up to 1.0 would be 2 and stays at 1. Mute gives 0. A
    // start at zero leaves nothing to divide by, and turning up to 0.5 then gives 0.5.
    float master;
};

class MasterLevel : public MacOutputHold, public ::testing::WithParamInterface<VolumeCase> {
protected:
    hal::WorldSpec world() override {
        // Copied from the parameter first, because the base world() puts these fields into the
        // speakers' spec.
        speakerElements = GetParam().elements;
        speakerVolume = GetParam().startVolume;
        speakerMuted = GetParam().startMuted;
        return MacOutputHold::world();
    }
};

TEST_P(MasterLevel, TheHeldDevicesVolumeScalesTheRoutesElsewhere) {
    const VolumeCase& c = GetParam();
    // The browser has to be playing for its route on the speakers to go live; without that,
    // volumeOn would return -1 below.
    server->setProcessOutput(process(502), true);
    startHolding({route(kPlayer, kUSB, "USB DAC"), route(kBrowser, kSpeakers, "Speakers", "Browser")});
    if (c.change) c.change(*server, device(kSpeakers));
    run(0.1);
    EXPECT_NEAR(manager->masterLevel(), c.master, 0.001f);
    EXPECT_NEAR(volumeOn(kPlayer, kUSB), c.master, 0.001f);
    // Scaling this route as well would apply one turn-down twice, once in the device and once in
    // the route.
    EXPECT_FLOAT_EQ(volumeOn(kBrowser, kSpeakers), 1.0f) << "the device's own volume already applies there";
}

// Devices with elements 1 and 2 only have no main control, so the first channel stands in for both
// volume and mute. That is why a change on the second channel leaves the level at 1. A device with
// no controls also stays at 1, while one that starts muted or at zero silences the routes from the
// beginning.
INSTANTIATE_TEST_SUITE_P(
    Changes, MasterLevel,
    ::testing::Values(
        VolumeCase{"unchanged", {0, 1, 2}, 0.5f, false, nullptr, 1.0f},
        VolumeCase{"main element halved", {0, 1, 2}, 0.5f, false,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setVolume(d, 0, 0.25f); }, 0.5f},
        VolumeCase{"turned above the start", {0, 1, 2}, 0.5f, false,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setVolume(d, 0, 1.0f); }, 1.0f},
        VolumeCase{"main element muted", {0, 1, 2}, 0.5f, false,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setMute(d, 0, true); }, 0.0f},
        VolumeCase{"first channel without a main element", {1, 2}, 0.5f, false,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setVolume(d, 1, 0.25f); }, 0.5f},
        VolumeCase{"first channel muted", {1, 2}, 0.5f, false,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setMute(d, 1, true); }, 0.0f},
        VolumeCase{"second channel alone is not read", {1, 2}, 0.5f, false,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setVolume(d, 2, 0.1f); }, 1.0f},
        VolumeCase{"no volume controls", {}, 0.5f, false, nullptr, 1.0f},
        VolumeCase{"muted as the watch starts", {0, 1, 2}, 0.5f, true, nullptr, 0.0f},
        VolumeCase{"at zero as the watch starts", {0, 1, 2}, 0.0f, false, nullptr, 0.0f},
        VolumeCase{"unmuted after starting muted", {0, 1, 2}, 0.5f, true,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setMute(d, 0, false); }, 1.0f},
        VolumeCase{"turned up from zero", {0, 1, 2}, 0.0f, false,
                   [](hal::SimulatedAudioServer& s, hal::ObjectID d) { s.setVolume(d, 0, 0.5f); }, 0.5f}),
    [](const auto& info) {
        // gtest does not accept spaces in parameter names, so "main element halved" becomes
        // main_element_halved. Two cases whose names differ only in punctuation would collide, as
        // names must be unique.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(MacOutputHold, GivingBackOrStoppingEndsTheVolumeWatch) {
    startHolding();
    // 0.25 from a start of 0.5 halves the master level, which proves that the watch is running
    // before the test ends it.
    server->setVolume(device(kSpeakers), 0, 0.25f);
    run(0.1);
    ASSERT_NEAR(manager->masterLevel(), 0.5f, 0.001f);
    manager->setAnchorOutput(false);
    EXPECT_EQ(manager->volumeWatchedID(), 0u);
    // The level must return to 1 together with the watch; otherwise the DAC route would stay
    // turned down by a device that is no longer held.
    EXPECT_EQ(manager->masterLevel(), 1.0f);
    EXPECT_FLOAT_EQ(volumeOn(kPlayer, kUSB), 1.0f);

    manager->setAnchorOutput(true);
    run(0.7);
    ASSERT_NE(manager->volumeWatchedID(), 0u);
    // Counted while the volume is watched. stopWatching may remove other listeners too, so the
    // check below asks for fewer and not for an exact number.
    const size_t watching = server->listenerCount();
    manager->stopWatching();
    EXPECT_EQ(manager->volumeWatchedID(), 0u);
    EXPECT_LT(server->listenerCount(), watching);
}

}  // namespace
}  // namespace quill::test

namespace quill::test {
namespace {

// The built-in speakers refuse the default role: the output is held on the wired DAC instead, at
// once, rather than asked of the speakers every 30 s and never held.
class MacOutputHoldWithoutTheSpeakersRole : public MacOutputHold {
protected:
    // Both roles are refused, default and alert output, so the speakers cannot serve as the anchor
    // in either.
    hal::WorldSpec world() override {
        hal::WorldSpec w = MacOutputHold::world();
        w.devices[0].canBeDefault = false;
        w.devices[0].canBeDefaultSystem = false;
        return w;
    }
};

TEST_F(MacOutputHoldWithoutTheSpeakersRole, HoldsOnADeviceThatCanBeTheDefault) {
    // No saved route is needed, as the test is only about which device is chosen.
    startHolding({});
    EXPECT_EQ(defaultOutput(), kUSB);
    EXPECT_TRUE(manager->isAnchored());
    EXPECT_EQ(settings->file().anchoredTo, kUSB);
    EXPECT_EQ(countMessages("computer output held on USB DAC for routing (your output: Phones)"), 1u);
    // Runs past the 30 s retry time to show that no attempt on the speakers follows and the DAC
    // stays held.
    run(31);
    EXPECT_EQ(defaultOutput(), kUSB);
    EXPECT_EQ(countMessages("did not take"), 0u);
}

}  // namespace
}  // namespace quill::test
