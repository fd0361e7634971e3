// Moves made in the desktop's own mixer, followed by the manager alone (no window): the saved route takes
// the output picked, keeping the output's settings; the output the system default plays on ends the route
// whatever the route carried; a recorder gets each move with the change to make.

#include "tests/core/manager/manager_fixture.h"

namespace quill::test {
namespace {

class DesktopMoves : public ManagerFixture {
protected:
    void startRouted(AppRoutePreference pref) {
        start({std::move(pref)});
        manager->startWatching();
        manager->reconcile();
        run(0.3);
    }
    std::optional<AppRoutePreference> saved() const { return settings->preference(kPlayer); }
};

TEST_F(DesktopMoves, AMoveIsFollowedAndLoggedWithoutAWindow) {
    AppRoutePreference pref = alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones", 0.8f);
    pref.deviceVolume = 0.5f;
    startRouted(pref);
    ASSERT_GT(tone(kUSB), 0.05f);

    server->moveInDesktopMixer(process(501), kUSB);  // where the route plays it: nothing changes
    run(0.3);
    EXPECT_EQ(saved()->outputs().front().uid, kUSB);

    // Picked: a new output in the place of the first, which keeps its level trim.
    server->addDevice(deviceSpec("HDMI-1", "HDMI Display", hal::kTransportHDMI));
    run(0.1);
    server->moveInDesktopMixer(process(501), "HDMI-1");
    run(0.3);
    ASSERT_TRUE(saved());
    ASSERT_EQ(saved()->outputs().size(), 2u);
    EXPECT_EQ(saved()->outputs()[0].uid, "HDMI-1");
    EXPECT_EQ(saved()->outputs()[0].volume, 0.5f);
    EXPECT_EQ(saved()->outputs()[1].uid, kPhones);
    EXPECT_EQ(countMessages("Player moved to HDMI Display in the desktop's sound settings"), 1u);
    EXPECT_GT(tone("HDMI-1"), 0.05f);
    EXPECT_LT(tone(kUSB), 0.001f);
    EXPECT_TRUE(manager->route(kPlayer, "HDMI-1"));

    // Picked: its further output, which comes first.
    server->moveInDesktopMixer(process(501), kPhones);
    run(0.3);
    EXPECT_EQ(saved()->outputs()[0].uid, kPhones);
    EXPECT_EQ(saved()->outputs()[0].volume, 0.8f);
    EXPECT_EQ(saved()->outputs()[1].uid, "HDMI-1");
}

// Back to the output the system default plays on: the route ends, level and all, as in the chooser.
TEST_F(DesktopMoves, AMoveBackToTheDefaultOutputEndsTheRoute) {
    AppRoutePreference pref = route(kPlayer, kUSB, "USB DAC");
    pref.volume = 0.5f;
    startRouted(pref);
    server->moveInDesktopMixer(process(501), kSpeakers);
    run(0.3);
    EXPECT_FALSE(saved()) << "a System Default route kept";
    EXPECT_FALSE(manager->isRouted(kPlayer));
    EXPECT_EQ(countMessages("Player moved to Speakers in the desktop's sound settings"), 1u);
    EXPECT_GT(tone(kSpeakers), 0.05f);
}

TEST_F(DesktopMoves, TheRecorderGetsEachMoveWithItsChangeAndAnUnroutedApplicationIsLeftAlone) {
    startRouted(route(kPlayer, kUSB, "USB DAC"));
    std::vector<RouteManager::FollowedMove> recorded;
    manager->setMoveRecorder([&](const RouteManager::FollowedMove& move, const std::function<void()>& apply) {
        recorded.push_back(move);
        EXPECT_EQ(saved()->outputs().front().uid, kUSB) << "changed before the recorder ran it";
        apply();
    });
    server->moveInDesktopMixer(process(501), kPhones);
    server->moveInDesktopMixer(process(502), kPhones);
    run(0.3);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].bundleID, kPlayer);
    EXPECT_EQ(recorded[0].outputName, "Phones");
    EXPECT_FALSE(recorded[0].endsRoute);
    EXPECT_EQ(saved()->outputs().front().uid, kPhones);
    EXPECT_FALSE(settings->preference(kBrowser)) << "an application with no route is not routed by a move";
    EXPECT_EQ(countMessages("Browser moved"), 0u);
}

}  // namespace
}  // namespace quill::test
