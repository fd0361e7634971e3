// A strip whose route goes while another plays on: its meter falls to silence at once (only its glow
// may fade), and the master level is the remaining application's alone; also while a third routed
// application plays silence.
#include "app/model/meter_store.h"
#include "tests/core/manager/manager_fixture.h"

namespace quill::test {
namespace {

constexpr const char* kRadio = "com.example.radio";
constexpr const char* kQuiet = "com.example.quiet";

AppEntry entryFor(const std::string& bundleID) {
    return AppEntry(AppIdentity(bundleID, bundleID), std::nullopt, true, true, true, {});
}

class MeterOfAGoneRoute : public ManagerFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.processes.push_back(processSpec(503, kRadio, "Radio", true, kUSB, 660));
        hal::ProcessSpec quiet = processSpec(505, kQuiet, "Quiet", true, kSpeakers);
        quiet.source.kind = hal::SourceSpec::Kind::silence;
        w.processes.push_back(quiet);
        return w;
    }
    void step(MeterStore& store, double seconds = MeterStore::defaultInterval) {
        run(seconds);
        store.tick();
    }
};

TEST_F(MeterOfAGoneRoute, FallsSilentAndLeavesTheMasterToTheOthers) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "with a silent third route" : "two routes");
        std::vector<AppRoutePreference> routes{route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kUSB, "USB DAC", "Radio")};
        if (quiet) routes.push_back(route(kQuiet, kUSB, "USB DAC", "Quiet"));
        start(routes);
        manager->reconcile();
        ASSERT_EQ(manager->liveCount(), routes.size());
        MeterStore store(manager, std::nullopt);
        StripMeterCell* player = store.cell(entryFor(kPlayer));
        StripMeterCell* radio = store.cell(entryFor(kRadio));
        for (int i = 0; i < 6; ++i) step(store);
        ASSERT_GT(player->reading().level(), 0.1f);
        ASSERT_GT(radio->reading().level(), 0.1f);

        // The player's route goes; the radio plays on.
        manager->clearRoute(kPlayer);
        manager->reconcile();
        ASSERT_EQ(manager->liveCount(), routes.size() - 1);
        step(store, 0.5);  // the retired route has faded out and gone
        step(store);
        EXPECT_EQ(player->reading().left, 0.0f);
        EXPECT_EQ(player->reading().right, 0.0f);
        EXPECT_EQ(store.level(entryFor(kPlayer)), 0.0f);
        EXPECT_GT(radio->reading().level(), 0.1f);
        EXPECT_FLOAT_EQ(store.master().left, radio->reading().left) << "the master is the radio's level alone";
        EXPECT_FLOAT_EQ(store.master().right, radio->reading().right);
        for (int i = 0; i < 20; ++i) step(store);
        EXPECT_EQ(player->reading(), StripReading::silent) << "once its glow has faded the strip is at rest";
        manager->stopAll();
        manager.reset();
    }
}

}  // namespace
}  // namespace quill::test
