// Route health sampled from live routes on the simulated server: notes, counters and the heal-once
// rebuild.
#include "manager_fixture.h"

namespace quill::test {
namespace {

using HealthScenario = ManagerFixture;

TEST_F(HealthScenario, OverloadIsUnsteadyThenSteadyAgainAndCounted) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    run(0.5);
    const std::string k = key(kPlayer, kUSB);
    // The first sample has nothing to compare with, so it reads good and becomes the baseline for
    // the next one.
    EXPECT_EQ(manager->sampleHealth().at(k), RouteHealthLevel::good);

    server->raiseOverload(manager->route(kPlayer, kUSB)->aggregateID());
    run(0.5);
    EXPECT_EQ(manager->sampleHealth().at(k), RouteHealthLevel::unsteady);
    EXPECT_EQ(countMessages("Player -> USB DAC: audio unsteady (tap 48000 Hz, device 48000 Hz, buffer "), 1u);
    run(0.5);
    // The overload total has not risen since the last sample, which is enough to read good again.
    EXPECT_EQ(manager->sampleHealth().at(k), RouteHealthLevel::good);
    EXPECT_EQ(countMessages("Player -> USB DAC: audio steady again ("), 1u);
    EXPECT_EQ(manager->routeCounters().at(k).overloads, 1u);
    EXPECT_EQ(manager->healthLevels().at(k), RouteHealthLevel::good);

    manager->resetCounters();
    EXPECT_TRUE(manager->routeCounters().empty());
    EXPECT_EQ(messages().back(), "show counters reset");
}

TEST_F(HealthScenario, ARouteDroppingForTenSecondsIsRebuiltOnceThenNotAgainForFiveMinutes) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    run(0.5);
    const std::string k = key(kPlayer, kUSB);
    // Sets the baseline before the stall; without it the first stalled sample would itself read
    // good.
    manager->sampleHealth();
    server->stallIO(manager->route(kPlayer, kUSB)->aggregateID(), 1000);
    // The heal needs ten seconds between the first bad sample and the current one, so the eleventh
    // sample is the earliest that can ask for it.
    for (int i = 0; i < 12; ++i) {
        run(1.0, 0.05);
        manager->sampleHealth();
    }
    EXPECT_EQ(countMessages("Player -> USB DAC: audio dropping out ("), 1u);
    EXPECT_EQ(countMessages("Player -> USB DAC: unsteady for 10 s, rebuilding it once"), 1u);
    EXPECT_EQ(countMessages("rebuilt Player -> USB DAC (audio unsteady, rebuilt once), clock: "), 1u);
    EXPECT_EQ(manager->routeCounters().at(k).rebuilds, 1u);
    EXPECT_EQ(manager->liveCount(), 1u);

    // The new route stalls as well: no second heal within 300 s.
    server->stallIO(manager->route(kPlayer, kUSB)->aggregateID(), 1000);
    // A minute of stalled samples goes well past the ten bad seconds, so only the 300 s spacing
    // holds back a second heal.
    for (int i = 0; i < 60; ++i) {
        run(1.0, 0.1);
        manager->sampleHealth();
    }
    EXPECT_EQ(countMessages("rebuilding it once"), 1u);
}

TEST_F(HealthScenario, UnderShowLockAHealWithoutAReasonDoesNotRebuild) {
    start({route(kPlayer, kUSB, "USB DAC")});
    // start() builds no route and there is no reconcile call here, so the route used below comes
    // from the pass that switching Show Lock on runs.
    manager->setShowLock(true);
    run(0.5);
    manager->sampleHealth();
    const auto before = manager->route(kPlayer, kUSB);
    server->stallIO(before->aggregateID(), 1000);
    for (int i = 0; i < 12; ++i) {
        run(1.0, 0.05);
        manager->sampleHealth();
    }
    // The heal is still noted, but the pass it leads to keeps the very same route object in place.
    EXPECT_EQ(countMessages("rebuilding it once"), 1u);
    EXPECT_EQ(countMessages("rebuilt "), 0u);
    EXPECT_EQ(manager->route(kPlayer, kUSB), before);
}

}  // namespace
}  // namespace quill::test
