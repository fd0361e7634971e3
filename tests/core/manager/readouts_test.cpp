// Meter and visuals read-outs of the live routes, and the analyser gates.
#include "manager_fixture.h"

#include "core/route/dsp/analyser.h"

namespace quill::test {
namespace {

using Readouts = ManagerFixture;

TEST_F(Readouts, PeaksAreReadPerApplicationAndConsumedByTheRead) {
    // The second output plays at half volume, so the USB output is the louder of the two.
    const AppRoutePreference pref = alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones", 0.5f);
    start({pref, route(kBrowser, kUSB, "USB DAC", "Browser")});
    manager->reconcile();
    run(0.3);
    const auto usbPeak = manager->route(kPlayer, kUSB)->readStereoPeak();
    // The read above used up the USB peak, so more audio must pass before the next read can find
    // one.
    run(0.3);
    const auto peaks = manager->readAllStereoPeaks();
    // Entries are per application, not per output: the player's two routes share one.
    ASSERT_EQ(peaks.size(), 2u);
    const auto player = peaks.at("com.example.player");  // lower-cased keys
    EXPECT_NEAR(player.left, usbPeak.first, 0.02f);       // the louder output wins on each side
    EXPECT_GT(player.left, 0.2f);
    EXPECT_EQ(peaks.at("org.example.browser"), MasterLevel::Channels{});  // idle: present and silent
    // No time has passed since the last read, so the peak is already consumed and reads as
    // silence.
    const auto again = manager->readAllStereoPeaks();
    EXPECT_EQ(again.at("com.example.player"), MasterLevel::Channels{});
    // An unknown application reads as silence rather than failing.
    EXPECT_EQ(manager->readStereoPeak("nobody"), MasterLevel::Channels{});
    EXPECT_EQ(manager->readPeak("nobody"), 0.0f);
}

TEST_F(Readouts, LoudestTakesTheLargestValuePerBand) {
    EXPECT_EQ(RouteManager::loudest({}), std::vector<float>(Analyser::bandCount, 0.0f));
    std::vector<float> ten(10, 0.5f);
    std::vector<float> long_(40, 0.25f);
    // A negative value in one list must lose to the 0.5 in the other. The last check shows that
    // zero is the floor even when a negative value stands alone.
    long_[0] = -1;
    // The inputs differ in length, yet the result has bandCount values. Past its end the shorter
    // list adds nothing, so band 10 comes from the longer one alone.
    const auto out = RouteManager::loudest({ten, long_});
    ASSERT_EQ(out.size(), size_t(Analyser::bandCount));
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[9], 0.5f);
    EXPECT_EQ(out[10], 0.25f);
    EXPECT_EQ(RouteManager::loudest({{-3.0f}})[0], 0.0f);
}

TEST_F(Readouts, WaveformsAndSnapshotsCountEachApplicationOnceInTheMix) {
    const AppRoutePreference pref = alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones");
    start({pref});
    // Before reconcile there is no live route, and the waveform is full length and all zeros.
    EXPECT_EQ(manager->waveform(kPlayer), std::vector<float>(Analyser::waveLength, 0.0f));
    // Set before the routes exist, so the loop below proves that new routes take the setting over.
    manager->setVisualsAnalysis(true);
    manager->reconcile();
    for (const auto& [k, r] : manager->liveRoutes()) EXPECT_TRUE(r->isVisualsAnalysisEnabled()) << k;
    run(0.5);
    const auto one = manager->visualsSnapshot(std::optional<std::string>(kPlayer));
    const auto mix = manager->visualsSnapshot(VisualsSource::wholeMix());
    // The whole mix takes the application's first output only; its own snapshot mixes both outputs.
    EXPECT_EQ(mix, RouteManager::combinedSnapshot({manager->route(kPlayer, kPhones)}));
    // Both snapshots are compared after the same run with no time passing between them, so the
    // analysers have not moved on.
    EXPECT_EQ(one, RouteManager::combinedSnapshot(manager->routes(kPlayer)));
    // An output without a live route falls back to the whole mix.
    EXPECT_EQ(manager->visualsSnapshot(VisualsSource::output("nowhere")), mix);
    EXPECT_EQ(manager->visualsSnapshot(VisualsSource::output(kUSB)),
              RouteManager::combinedSnapshot({manager->route(kPlayer, kUSB)}));
    // Unlike an unknown output, an unknown application does not fall back to the whole mix; it
    // gives an empty one.
    EXPECT_EQ(manager->visualsSnapshot(VisualsSource::app("com.example.none")), VisualsSnapshot::mix({}));

    const auto wave = manager->mixWaveform();
    ASSERT_EQ(wave.size(), size_t(Analyser::waveLength));
    // Several routes may be summed, so the samples must stay within -1 to 1.
    for (float v : wave) {
        EXPECT_LE(v, 1.0f);
        EXPECT_GE(v, -1.0f);
    }
}

TEST_F(Readouts, OnlyTheTargetRouteRunsItsBandMeter) {
    const AppRoutePreference pref = alsoOn(route(kPlayer, kUSB, "USB DAC"), std::string(AppRoutePreference::systemDefaultUID), "System Default");
    start({pref});
    manager->reconcile();
    ASSERT_EQ(manager->liveCount(), 2u);
    // The application is matched without regard to case.
    manager->setBandMeterTarget(std::string("COM.EXAMPLE.PLAYER"), std::string(AppRoutePreference::systemDefaultUID));
    EXPECT_TRUE(manager->route(kPlayer, AppRoutePreference::systemDefaultUID)->isBandMeterEnabled());
    EXPECT_FALSE(manager->route(kPlayer, kUSB)->isBandMeterEnabled());
    // The marker matches only itself, not the device it resolves to.
    manager->setBandMeterTarget(std::string(kPlayer), std::string(kSpeakers));
    // The marker resolves to the speakers in this world, yet naming the speakers switches its
    // meter off.
    EXPECT_FALSE(manager->route(kPlayer, AppRoutePreference::systemDefaultUID)->isBandMeterEnabled());
    // Without an output no route is the target, even though the application is named.
    manager->setBandMeterTarget(std::string(kPlayer), std::nullopt);
    for (const auto& [k, r] : manager->liveRoutes()) EXPECT_FALSE(r->isBandMeterEnabled()) << k;
}

}  // namespace
}  // namespace quill::test
