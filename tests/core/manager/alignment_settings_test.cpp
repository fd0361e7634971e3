// Speaker sync, own delays, calibration and the route clock: stored, noted and rebuilt.
#include "manager_fixture.h"

#include "core/route/dsp/alignment.h"

namespace quill::test {
namespace {

// Two outputs with latencies 30 ms apart, so that sync has a real difference to even out.
class AlignmentSettings : public ManagerFixture {
protected:
    // The indexes rely on the device order of smallWorld: 1 is the USB DAC and 2 the Phones.
    hal::WorldSpec world() override {
        auto w = smallWorld();
        w.devices[1].outputLatency = 480;   // USB: 10 ms
        w.devices[2].outputLatency = 1920;  // Phones: 40 ms
        return w;
    }
    void startOnTwoOutputs(bool sync = true) {
        const AppRoutePreference pref = alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones");
        start({pref});
        // The setting is written directly, before the reconcile that follows, so the tests begin
        // without a speaker sync message from the manager.
        settings->setAlignOutputs(sync);
        manager->reconcile();
        ASSERT_EQ(manager->liveCount(), 2u);
    }
};

TEST_F(AlignmentSettings, SyncDelaysTheFasterSpeakerAndTurningItOffRebuilds) {
    startOnTwoOutputs();
    const double usbDelay = manager->route(kPlayer, kUSB)->delaySeconds();
    const double phonesDelay = manager->route(kPlayer, kPhones)->delaySeconds();
    EXPECT_GT(usbDelay, 0.01);  // the USB DAC waits for the slower headphones
    EXPECT_EQ(phonesDelay, 0.0);

    // Sync is already on, so this call must be silent; only the real change below is noted and
    // rebuilds the route.
    manager->setAlignOutputs(true);
    EXPECT_EQ(countMessages("speaker sync"), 0u);
    manager->setAlignOutputs(false);
    EXPECT_FALSE(settings->file().alignOutputs);
    EXPECT_EQ(countMessages("speaker sync off"), 1u);
    EXPECT_EQ(countMessages("rebuilt Player -> USB DAC (speaker sync changed)"), 1u);
    EXPECT_EQ(manager->route(kPlayer, kUSB)->delaySeconds(), 0.0);
}

TEST_F(AlignmentSettings, OwnDelaysAreClampedNotedOnceAndRebuildTheirRoutes) {
    startOnTwoOutputs(false);
    // 1500 is clamped to 1000 ms. The second call then asks for the value already stored, so there
    // is one note and one rebuild, not two.
    manager->setSpeakerDelay(1500, kUSB);
    manager->setSpeakerDelay(1500, kUSB);
    EXPECT_EQ(manager->speakerDelay(kUSB), 1000);
    EXPECT_EQ(countMessages("USB DAC: own delay 1000 ms"), 1u);
    EXPECT_EQ(countMessages("rebuilt Player -> USB DAC (speaker delay changed)"), 1u);
    // With sync off, the route's delay is its own delay alone: 1000 ms is 1.0 s.
    EXPECT_EQ(manager->route(kPlayer, kUSB)->delaySeconds(), 1.0);
    EXPECT_EQ(manager->route(kPlayer, kUSB)->manualDelayMilliseconds(), 1000);
    EXPECT_EQ(manager->routeCounters().at(key(kPlayer, kUSB)).rebuilds, 1u);

    // A negative delay clamps to 0, and 0 is noted as a removal.
    manager->setSpeakerDelay(-5, kUSB);
    EXPECT_EQ(manager->speakerDelay(kUSB), 0);
    EXPECT_EQ(countMessages("USB DAC: own delay removed"), 1u);
    manager->setSpeakerDelay(7, "");
    manager->setSpeakerDelay(7, "not-a-device");
    // A uid that matches no device is still accepted, and the note falls back to the uid as the
    // name.
    EXPECT_EQ(countMessages("not-a-device: own delay 7 ms"), 1u);
}

TEST_F(AlignmentSettings, CalibrationStoresDelaysSkipsEmptyIdentifiersAndTurnsSyncOff) {
    startOnTwoOutputs();
    // Of the three entries only the DAC's 25 is kept: the empty uid is skipped and a delay of 0 is
    // not stored.
    const std::string summary = manager->applyCalibration({{"", 30}, {kUSB, 25}, {kPhones, 0}},
                                                          {{kUSB, "USB DAC"}, {kPhones, "Phones"}});
    EXPECT_FALSE(summary.empty());
    // The event text differs from the summary in its line breaks, so only the part before the
    // first separator is searched for. Without a separator, find returns npos and substr takes the
    // full text.
    EXPECT_EQ(countMessages(summary.substr(0, summary.find(",  "))), 1u);  // stored flattened
    EXPECT_EQ(settings->file().speakerDelays, (std::map<std::string, int>{{kUSB, 25}}));
    EXPECT_FALSE(settings->file().alignOutputs);
    // Calibrated delays replace sync instead of adding to it: 25 ms gives 0.025 s with nothing
    // from the latency difference on top.
    EXPECT_NEAR(manager->route(kPlayer, kUSB)->delaySeconds(), 0.025, 1e-9);
}

TEST_F(AlignmentSettings, ChangingTheClockModeRebuildsEveryRoute) {
    startOnTwoOutputs();
    // Automatic is the mode already in force, so choosing it notes nothing.
    manager->setRouteClock(RouteClockMode::automatic);
    EXPECT_EQ(countMessages("route clock"), 0u);
    manager->setRouteClock(RouteClockMode::fixed);
    EXPECT_EQ(settings->file().routeClock, "fixed");
    EXPECT_EQ(countMessages("route clock: " + std::string(title(RouteClockMode::fixed))), 1u);
    // One rebuild message for each of the two live routes.
    EXPECT_EQ(countMessages("(route clock changed)"), 2u);
    for (const auto& [k, summary] : manager->clockSummaries()) EXPECT_FALSE(summary.empty()) << k;
}

}  // namespace
}  // namespace quill::test
