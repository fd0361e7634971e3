// "Set All Outputs to 48k" on the simulated server under virtual time: the plan sentence, one device
// at a time, a device that refuses the rate, one whose rate arrives late, and Show Lock.
#include "manager_fixture.h"

#include "core/hardware/devices.h"

namespace quill::test {
namespace {

RouteOutput usbOutput() {
    RouteOutput o;
    o.uid = kUSB;
    o.name = "USB DAC";
    return o;
}

constexpr const char* kStudio = "Studio-1";  // offers 44.1k and 88.2k only

// The devices are chosen so that the plan has one for each outcome: two that can switch, one
// already at 48k, one that is Bluetooth and one without the rate.
class ShowRate : public ManagerFixture {
protected:
    hal::WorldSpec world() override {
        auto w = smallWorld();
        for (auto& d : w.devices) {
            if (d.uid == kUSB) {
                d.sampleRate = 44100;
                // One continuous range, so 48k is allowed though it is not named as a rate. The
                // ranges with equal ends further down are single fixed rates, and the Studio's two
                // leave 48k out.
                d.sampleRates = {hal::ValueRange{44100, 96000}};
            }
            if (d.uid == kPhones) d.sampleRate = 16000;
        }
        auto studio = deviceSpec(kStudio, "Studio", hal::kTransportUSB);
        studio.sampleRate = 44100;
        studio.sampleRates = {hal::ValueRange{44100, 44100}, hal::ValueRange{88200, 88200}};
        w.devices.push_back(studio);
        auto interface = deviceSpec("Interface-2", "Interface", hal::kTransportUSB);
        interface.sampleRate = 96000;
        interface.sampleRates = {hal::ValueRange{48000, 48000}, hal::ValueRange{96000, 96000}};
        w.devices.push_back(interface);
        return w;
    }
    double rate(const std::string& uid) const { return Devices::sampleRate(device(uid)); }
    // Faults are set on this address, so it has to be the one the manager writes, or the injected
    // failure would not take effect.
    hal::PropertyAddress nominalRate() const { return {hal::kNominalSampleRate, hal::kScopeGlobal, hal::kElementMain}; }
};

TEST_F(ShowRate, PlansNotesAndSwitchesOneDeviceAtATimeRebuildingItsRoutes) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    run(0.3);
    const auto before = manager->route(kPlayer, kUSB);
    ASSERT_TRUE(before);

    // The sentence comes back before a device has changed, as the 44.1k reading below shows. Its
    // "Switched" part is therefore the plan, and a second sentence follows only if the outcome is
    // different.
    const std::string sentence = manager->setAllOutputsToShowRate();
    EXPECT_EQ(sentence,
              "Set All Outputs to 48k. Switched: USB DAC 44.1k \xE2\x86\x92 48k, Interface 96k \xE2\x86\x92 48k. "
              "Already 48k: Speakers. Cannot change: Phones (Bluetooth, 16k), Studio (no 48k, 44.1k).");
    EXPECT_EQ(messages().back(), sentence);
    // One device at a time: the interface waits for the USB DAC, whose route fades out first.
    EXPECT_TRUE(manager->isRateSwitching(device(kUSB)));
    EXPECT_FALSE(manager->isRateSwitching(device("Interface-2")));
    EXPECT_EQ(rate(kUSB), 44100);
    run(1.0);
    EXPECT_EQ(rate(kUSB), 48000);
    EXPECT_EQ(rate("Interface-2"), 48000);
    EXPECT_EQ(rate(kStudio), 44100);
    // Devices listed under "Cannot change" must keep their rates: the run skips them and does not
    // try a nearby rate.
    EXPECT_EQ(rate(kPhones), 16000);
    EXPECT_FALSE(manager->isRateSwitching(device(kUSB)));
    const auto after = manager->route(kPlayer, kUSB);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(countMessages("rebuilt Player -> USB DAC (sample rate changed)"), 1u);
    EXPECT_EQ(countMessages("Failed:"), 0u);  // nothing failed: no second sentence
    run(0.3);
    EXPECT_GT(tone(kUSB), 0.2f);
}

TEST_F(ShowRate, ARefusingDeviceIsReportedAsFailedNotSwitchedAndTheRunGoesOn) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    run(0.3);
    server->failProperty(device(kUSB), nominalRate(), hal::PropertyCall::set, hal::kUnsupportedFormatError);

    manager->setAllOutputsToShowRate();
    // Long enough for the USB DAC to be refused and the interface to have its turn afterwards: one
    // failure must not end the run.
    run(2.0);
    EXPECT_EQ(rate(kUSB), 44100);
    EXPECT_EQ(rate("Interface-2"), 48000);
    // The search stops at the colon because the rest of the line gives the error.
    EXPECT_EQ(countMessages("could not set USB DAC to 48k: "), 1u);
    // This is the closing sentence and not the one returned at the start: the USB DAC has moved
    // from Switched to Failed, while the rest of the plan is repeated.
    EXPECT_EQ(manager->recentEvents()[manager->recentEvents().size() - 1].message,
              "Set All Outputs to 48k. Switched: Interface 96k \xE2\x86\x92 48k. Already 48k: Speakers. "
              "Cannot change: Phones (Bluetooth, 16k), Studio (no 48k, 44.1k). Failed: USB DAC.");
    // Its routes are rebuilt all the same and play again.
    EXPECT_EQ(countMessages("rebuilt Player -> USB DAC (sample rate changed)"), 1u);
    run(0.3);
    EXPECT_GT(tone(kUSB), 0.2f);
}

TEST_F(ShowRate, ALateRateIsAwaitedAndOneThatNeverComesIsAFailure) {
    start();
    // The USB DAC accepts the write but takes 0.5 s to report the rate; the interface never does.
    hal::PropertyFault ignore;
    // An ignored write differs from the refused one above: no error comes back, so the failure can
    // be noticed only because the rate does not arrive.
    ignore.kind = hal::PropertyFault::Kind::ignoreWrite;
    ignore.object = device(kUSB);
    ignore.address = nominalRate();
    ignore.call = hal::PropertyCall::set;
    server->addFault(ignore);
    ignore.object = device("Interface-2");
    server->addFault(ignore);
    // Set before the run starts, so that the 0.5 s count from the same moment. The server changes
    // the rate itself here, past the ignored write.
    loop.main().asyncAfter(0.5, [this] { server->setNominalRate(device(kUSB), 48000); });

    manager->setAllOutputsToShowRate();
    run(0.4);
    EXPECT_TRUE(manager->isRateSwitching(device(kUSB)));  // still waiting for its rate
    // 0.4 s and 0.2 s make 0.6 s, just past the late rate at 0.5 s. The USB DAC is then done, and
    // only now does the interface get its turn.
    run(0.2);
    EXPECT_FALSE(manager->isRateSwitching(device(kUSB)));
    EXPECT_TRUE(manager->isRateSwitching(device("Interface-2")));
    // The interface began no later than 0.6 s and is checked at 1.8 s, so it has had at least 1.2
    // s before it must count as failed.
    run(1.2);
    EXPECT_FALSE(manager->isRateSwitching(device("Interface-2")));
    EXPECT_EQ(messages().back(),
              "Set All Outputs to 48k. Switched: USB DAC 44.1k \xE2\x86\x92 48k. Already 48k: Speakers. "
              "Cannot change: Phones (Bluetooth, 16k), Studio (no 48k, 44.1k). Failed: Interface.");
}

TEST_F(ShowRate, ShowLockRefusesAndTouchesNoDevice) {
    start();
    manager->setShowLock(true);
    const std::string refused = "Set All Outputs to 48k: not while Show Lock is on (each device restarts)";
    EXPECT_EQ(manager->setAllOutputsToShowRate(), refused);
    EXPECT_EQ(messages().back(), refused);
    // Being held back by the lock is logged as a system event, not as an error like the refused
    // application at the limit of 100.
    EXPECT_EQ(manager->recentEvents().back().kind, EventKind::system);
    // The unlocked run above is finished after 1.0 s, so a switch that had been started in spite
    // of the lock would show in the rates by now.
    run(1.5);
    EXPECT_EQ(rate(kUSB), 44100);
    EXPECT_EQ(rate("Interface-2"), 96000);

    // Every per-application edit still applies under the lock.
    EXPECT_TRUE(manager->setOutputs(kPlayer, "Player", {usbOutput()}));
    manager->setVolume(kPlayer, 0.5f);
    EXPECT_EQ(settings->preference(kPlayer)->volume, 0.5f);
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kUSB)}));
}

}  // namespace
}  // namespace quill::test
