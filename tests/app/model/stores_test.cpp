// The meter, band-meter, health, event and output-format stores on a routed tone.

#include "app/model/band_meter_store.h"
#include "app/model/health_store.h"
#include "app/model/meter_store.h"
#include "app/model/output_info_store.h"
#include "core/hardware/devices.h"
#include "tests/app/model/fakes.h"
#include "tests/core/manager/manager_fixture.h"

#include <QObject>

namespace quill::test {
namespace {

// Checks what the stores hold and how often they publish, using the fixture's audio server as the
// source. Most tests call routePlayer, build a store on the shared manager, then let audio pass
// with run before a poll, which comes from a direct tick or from the store's own timer. Signal
// counters are set back to zero where one phase must be judged alone. The format tests need no
// route: they change devices on the server, drain the loop with runPending, and compare listener
// counts to see that watches neither pile up nor stay behind.
AppEntry entryFor(const std::string& bundleID) {
    return AppEntry(AppIdentity(bundleID, bundleID), std::nullopt, true, true, true, {});
}

class Stores : public ManagerFixture {
protected:
    // The player on the speakers and the USB DAC at once.
    void routePlayer() {
        start({alsoOn(route(kPlayer, kSpeakers, "Speakers"), kUSB, "USB DAC")});
        manager->reconcile();
        // One saved route with two outputs counts as two live routes. An ASSERT in a helper
        // returns from the helper only, so the calling test carries on after a failure here.
        ASSERT_EQ(manager->liveCount(), 2u);
    }
    // The loop and the audio move on, then the store polls once.
    void step(MeterStore& store, double seconds = MeterStore::defaultInterval) {
        // The audio has to run before the poll, so that the tick finds peaks from the interval
        // just played.
        run(seconds);
        store.tick();
    }
};

TEST_F(Stores, OneCellPerApplicationFollowsItsLoudestRouteAndDecays) {
    routePlayer();
    MeterStore store(manager, std::nullopt);
    // Asking in capitals and then with kPlayer must hand back the same pointer: cells are shared
    // per application, whatever the letter case.
    StripMeterCell* cell = store.cell(entryFor("COM.EXAMPLE.PLAYER"));
    EXPECT_EQ(cell->reading(), StripReading::silent);
    EXPECT_EQ(store.cell(entryFor(kPlayer)), cell);
    int silentPublications = 0, publications = 0;
    QObject::connect(cell, &StripMeterCell::readingChanged, [&] {
        ++publications;
        // Silent readings are counted apart from the rest, so the end of the decay can be told
        // from the many falling values before it.
        if (cell->reading() == StripReading::silent) ++silentPublications;
    });
    for (int i = 0; i < 6; ++i) step(store);
    // Two live outputs still give one reading, because readings are kept per application and not
    // per route.
    ASSERT_EQ(store.readings().size(), 1u);
    EXPECT_GT(cell->reading().left, 0.2f);
    EXPECT_EQ(store.level(entryFor(kPlayer)), cell->reading().level());
    EXPECT_FLOAT_EQ(store.master().left, cell->reading().left);  // one application: the master is its level
    EXPECT_GT(publications, 0);

    // Silence: the strip falls by 0.82 per tick, then leaves once, publishing silence once.
    server->setProcessSource(process(501), hal::SourceSpec{});
    // The tail of the tone gets time to leave here, so that the next value is taken while the
    // strip is only decaying.
    step(store, 0.3);
    step(store);
    const float before = cell->reading().left;
    step(store);
    // From 0.5 the next tick should give 0.41, accepted within 0.005.
    EXPECT_NEAR(cell->reading().left, before * 0.82f, before * 0.01f);
    // Sixty ticks are ample: 0.82 to the power 60 is about 0.000007. The bound also ends the loop
    // if the reading never leaves.
    for (int i = 0; i < 60 && !store.readings().empty(); ++i) step(store);
    EXPECT_TRUE(store.readings().empty());
    EXPECT_EQ(cell->reading(), StripReading::silent);
    EXPECT_EQ(silentPublications, 1);
}

TEST_F(Stores, StopPublishesOnceAndVisualsOnlyWhileOpen) {
    routePlayer();
    MeterStore store(manager, std::nullopt);
    StripMeterCell* cell = store.cell(entryFor(kPlayer));
    int masters = 0, cells = 0;
    QObject::connect(&store, &MeterStore::masterChanged, [&] { ++masters; });
    QObject::connect(cell, &StripMeterCell::readingChanged, [&] { ++cells; });
    store.start();
    // No tick is called by hand from here on: once started, the store polls from its own timer as
    // the loop runs.
    run(0.5);
    EXPECT_EQ(store.visuals(), VisualsSnapshot::empty());
    EXPECT_GT(masters, 0);
    masters = cells = 0;
    store.stop();
    // The second stop finds everything already at rest, so the counts below stay at one each.
    store.stop();
    EXPECT_EQ(masters, 1);
    EXPECT_EQ(cells, 1);
    EXPECT_EQ(store.master(), MeterStore::MasterReading{});
    run(0.5);
    EXPECT_EQ(masters, 1);

    // Opening the visualiser on a stopped store does not start it; once started it fetches snapshots.
    store.setVisualsOpen(true);
    EXPECT_FALSE(store.isRunning());
    // The request for analysis reaches the manager even while the store is stopped.
    EXPECT_TRUE(manager->visualsAnalysisWanted());
    store.start();
    run(0.5);
    EXPECT_NE(store.visuals(), VisualsSnapshot::empty());
    store.setVisualsOpen(false);
    // Closing drops the snapshot at once, without waiting for a poll, and leaves the meters
    // running.
    EXPECT_EQ(store.visuals(), VisualsSnapshot::empty());
    EXPECT_TRUE(store.isRunning());
}

// Two states are kept apart: isRunning follows start and stop, while isPolling says whether the
// timer is active. A started store may be asleep.
TEST_F(Stores, TheMeterStoreSleepsWhileNoRouteIsLiveAndWakesWhenOneIs) {
    routePlayer();
    MeterStore store(manager, std::nullopt);
    store.start();
    run(0.5);
    EXPECT_TRUE(store.isPolling());
    EXPECT_GT(store.master().left, 0.0f);

    // No live route: once every reading has decayed the timer stops, the store stays started.
    manager->stopAll();
    // The readings fall by a factor per tick instead of dropping to zero, so the timer needs some
    // time before it can stop.
    run(3);
    EXPECT_FALSE(store.isPolling());
    EXPECT_TRUE(store.isRunning());
    EXPECT_EQ(store.master(), MeterStore::MasterReading{});
    store.start();
    store.wakeIfLive();
    EXPECT_FALSE(store.isPolling()) << "nothing live: starting again or a refresh keeps it asleep";

    manager->reconcile();
    ASSERT_GT(manager->liveCount(), 0u);
    // The routes must be live before this call; the timer then resumes without a stop and a new
    // start.
    store.wakeIfLive();
    EXPECT_TRUE(store.isPolling());
    run(0.5);
    EXPECT_GT(store.master().left, 0.0f);
    store.stop();
    EXPECT_FALSE(store.isRunning());
}

TEST_F(Stores, SyntheticPeaksLatchTheLimiterLineAtMostOncePerThirtySeconds) {
    routePlayer();
    // The second argument switches the store to made-up peaks for one strip,
    // perf.quillotone.strip000, whose name the log line below carries.
    MeterStore store(manager, 1);
    // The route manager's peaks are never read in this mode: what played is still there after two polls.
    run(0.2);
    store.tick();
    store.tick();
    EXPECT_GT(manager->readAllStereoPeaks()["com.example.player"].left, 0.1f);
    const std::string line = "perf.quillotone.strip000: the limiter is holding its peaks at the ceiling (turn it down to stop it)";
    double first = 0;
    // At most 400 steps of 0.05 s, so the line has 20 s to appear. The loop ends on the tick that
    // logs it, which leaves its time in first, the start of the 30 s window.
    for (int i = 0; i < 400 && countMessages(line) == 0; ++i) {
        loop.advance(0.05);
        store.tick();
        first = loop.uptime();
    }
    ASSERT_EQ(countMessages(line), 1u);
    // The player is routed and audible, yet has no reading while the peaks are synthetic.
    EXPECT_EQ(store.readings().count("com.example.player"), 0u);

    const AppEntry strip = entryFor("perf.quillotone.strip000");
    auto runFor = [&](double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            loop.advance(0.05);
            store.tick();
        }
    };
    runFor(2);
    store.clearClip(strip);  // it latches again within 30 s: no new line
    runFor(20);
    // About 22 s have passed since the first line, still inside the window.
    EXPECT_EQ(countMessages(line), 1u);
    while (loop.uptime() - first < 31) runFor(0.5);
    // More than 30 s have now passed, so a latch that follows this clear may log again. Without
    // the clear the strip would simply stay latched.
    store.clearClip(strip);
    runFor(10);
    EXPECT_EQ(countMessages(line), 2u);
}

TEST_F(Stores, BandMetersFollowTheTargetRoute) {
    routePlayer();
    BandMeterStore store(manager);
    int displays = 0, lives = 0;
    QObject::connect(&store, &BandMeterStore::displayChanged, [&] { ++displays; });
    QObject::connect(&store, &BandMeterStore::isLiveChanged, [&] { ++lives; });

    // An application without a route is accepted as a target but gives idle meters. No start call
    // is needed: setting the target is enough.
    store.setTarget(std::string("com.none"), std::string(kUSB));
    run(0.5);
    EXPECT_FALSE(store.isLive());
    EXPECT_TRUE(store.display().isIdle());

    store.setTarget(std::string(kPlayer), std::string(kUSB));
    run(0.5);
    EXPECT_TRUE(store.isLive());
    EXPECT_FALSE(store.display().isIdle());

    // The route stops: the meters rest at once.
    manager->clearRoute(kPlayer);
    // A tenth of a second is enough, as these meters do not decay to rest the way the strips do.
    run(0.1);
    EXPECT_FALSE(store.isLive());
    EXPECT_TRUE(store.display().isIdle());
    EXPECT_TRUE(store.spectrum().isIdle());

    store.setTarget(std::nullopt, std::nullopt);
    EXPECT_FALSE(store.isPolling());
    displays = lives = 0;
    // A device without an application is still no target, so going from none to this publishes
    // nothing.
    store.setTarget(std::nullopt, std::string(kUSB));
    EXPECT_EQ(displays + lives, 0);
}

TEST_F(Stores, HealthAndEventsRepublishOnlyChanges) {
    routePlayer();
    HealthStore health(manager);
    int healthChanges = 0;
    // The signals share one signature, so one loop over member pointers connects them all to the
    // same counter.
    for (auto signal : {&HealthStore::levelsChanged, &HealthStore::callModeChanged, &HealthStore::clocksChanged,
                        &HealthStore::countersChanged})
        QObject::connect(&health, signal, [&] { ++healthChanges; });
    // Once a second, as the housekeeping timer ticks it: a steady route publishes once, then nothing.
    for (int i = 0; i < 3; ++i) {
        run(1);
        health.tick();
    }
    EXPECT_GT(healthChanges, 0);
    EXPECT_EQ(health.level(kPlayer, kUSB), RouteHealthLevel::good);
    healthChanges = 0;
    for (int i = 0; i < 3; ++i) {
        run(1);
        health.tick();
    }
    EXPECT_EQ(healthChanges, 0);
    EXPECT_FALSE(health.level("com.none", kUSB));

    auto clipboard = std::make_shared<FakeClipboard>();
    EventStore events(manager, clipboard);
    int copies = 0;
    QObject::connect(&events, &EventStore::entriesChanged, [&] { ++copies; });
    // Entries may already be in the log from starting the route, so the checks count from here.
    const size_t before = events.entries().size();
    manager->note(EventKind::level, "Player: loud");
    // The note is published during the call itself; the loop has not run in between.
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(events.entries().size(), before + 1);
    EXPECT_EQ(events.entries().back().message, "Player: loud");
    // A reload that finds the same entries stays quiet.
    events.reload();
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(events.shown({}, "").empty());
    // The search text is trimmed and matched without regard to case. "lev" does not occur in
    // "Player: loud", so the match comes from the kind's label, LEVEL.
    auto levels = events.shown({EventKind::level}, "  Lev ");
    ASSERT_EQ(levels.size(), 1u);
    events.copy({});
    EXPECT_EQ(clipboard->text, "");
    events.copy(levels);
    EXPECT_NE(clipboard->text->find("LEVEL   Player: loud\n"), std::string::npos) << *clipboard->text;
}

class Formats : public Stores {
protected:
    // Asks for the devices afresh on each call, which matters after a reconnect because the device
    // then has another id.
    std::vector<AudioDevice> outputs() const { return Devices::outputs(); }
};

TEST_F(Formats, BurstsBecomeOneReadAndTrackingMatchesTheDevices) {
    // Taken before the store exists, so the last check can show that each of its listeners was
    // removed.
    const size_t baseline = server->listenerCount();
    OutputInfoStore store;
    int published = 0, changes = 0;
    QObject::connect(&store, &OutputInfoStore::formatsChanged, [&] { ++published; });
    store.onChange = [&] { ++changes; };
    store.track(outputs());
    EXPECT_EQ(store.formats().size(), 3u);
    EXPECT_EQ(published, 1);
    // The first read publishes the formats but does not call onChange, which is kept for changes
    // to devices already tracked.
    EXPECT_EQ(changes, 0);
    const size_t watching = server->listenerCount();
    EXPECT_GT(watching, baseline);
    // Tracking the same devices again adds no listener and publishes nothing.
    store.track(outputs());
    EXPECT_EQ(server->listenerCount(), watching);
    EXPECT_EQ(published, 1);

    // Five notifications before the main queue runs: one read, one publication, one onChange.
    const hal::ObjectID usb = device(kUSB);
    server->setNominalRate(usb, 44100);
    server->setBufferFrames(usb, 256);
    server->setNominalRate(usb, 96000);
    loop.runPending();
    EXPECT_EQ(published, 2);
    EXPECT_EQ(changes, 1);
    // The read happens when the queue runs, so it sees the last rate set, 96000, and never the
    // 44100 in between.
    EXPECT_EQ(store.formats().at(kUSB).sampleRate, 96000);
    EXPECT_EQ(store.formats().at(kUSB).bufferFrames, 256);

    // A notification whose re-read changes nothing publishes nothing.
    server->setNominalRate(usb, 48000);
    server->setNominalRate(usb, 96000);
    loop.runPending();
    EXPECT_EQ(published, 2);
    EXPECT_EQ(changes, 1);

    // A device that comes back under a new id gets a new watch and a fresh read.
    server->setNominalRate(device(kPhones), 44100);
    loop.runPending();
    const int before = published;
    server->reconnectDevice(device(kPhones));
    loop.runPending();
    // The listener count stays as it was because the new watch replaces the old one. The fresh
    // read matches the format already held, so nothing is published either.
    store.track(outputs());
    EXPECT_EQ(server->listenerCount(), watching);
    EXPECT_EQ(published, before);

    // Tracking nothing leaves no listener on the server.
    store.track({});
    EXPECT_TRUE(store.formats().empty());
    EXPECT_EQ(server->listenerCount(), baseline);
}

TEST_F(Formats, ANewFirstStreamKeepsExactlyTwoStreamListeners) {
    hal::DeviceSpec buds = deviceSpec("BT-Buds", "Buds", hal::kTransportBluetooth);
    // The input stream lets a process record from the buds, which is what puts them in call mode
    // below.
    buds.inputStreams = {hal::StreamSpec{1, 0}};
    server->addDevice(buds);
    server->addProcess(processSpec(503, "com.example.caller", "Caller", false));
    loop.runPending();
    OutputInfoStore store;
    int changes = 0;
    store.onChange = [&] { ++changes; };
    store.track(outputs());
    const size_t watching = server->listenerCount();
    server->setProcessInput(process(503), true, "BT-Buds");
    loop.runPending();
    // Entering call mode replaces the stream, yet arrives as one change however many properties
    // moved with it.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(store.formats().at("BT-Buds").isCallMode());
    // An equal count means the old stream's listeners were taken off as the new ones were added.
    EXPECT_EQ(server->listenerCount(), watching);
    // The listeners now sit on the new stream: a rate change there is heard.
    server->setProcessInput(process(503), false);
    loop.runPending();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(store.formats().at("BT-Buds").isCallMode());
}

}  // namespace
}  // namespace quill::test
