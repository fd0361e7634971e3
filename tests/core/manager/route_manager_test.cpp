// The manager object: watching, pause, sleep, Show Lock, the whole-manager operations and keys.
#include "manager_fixture.h"

namespace quill::test {
namespace {

using RouteManagerTest = ManagerFixture;

TEST_F(RouteManagerTest, KeysLowerCaseTheApplicationOnly) {
    EXPECT_EQ(RouteManager::key("Com.Example.APP", "AppleUSB:Aurora"), "com.example.app|AppleUSB:Aurora");
    // The cut is at the first bar, so a device identifier may itself contain bars; without a bar
    // the whole text comes back.
    EXPECT_EQ(RouteManager::bundleKey("com.example.app|dev|x"), "com.example.app");
    EXPECT_EQ(RouteManager::bundleKey("no-bar"), "no-bar");
}

TEST_F(RouteManagerTest, ConstructionTakesPauseAndRememberedSoloFromTheFile) {
    {
        // The inner block ends this Settings object before start(), so the values reach the
        // manager through the file and not through a shared object.
        Settings file(folder / "settings.json");
        file.setPaused(true);
        file.setSolo({"Com.Example.Player"}, {{"us.zoom.xos", false}}, true);
    }
    start();
    EXPECT_TRUE(manager->isPaused());
    EXPECT_TRUE(manager->solo().isSoloed("com.example.player"));
    EXPECT_FALSE(manager->solo().isSafe("us.zoom.xos"));
    EXPECT_TRUE(manager->rememberSolo());
    EXPECT_EQ(manager->liveCount(), 0u);  // construction neither watches nor reconciles
    EXPECT_FALSE(manager->isWatching());

    // Without remembering, the soloed set starts empty while the safe overrides stay.
    manager.reset();
    settings->setSolo({"com.example.player"}, {{"us.zoom.xos", false}}, false);
    manager = RouteManager::make(settings);
    EXPECT_FALSE(manager->solo().isActive());
    EXPECT_FALSE(manager->solo().isSafe("us.zoom.xos"));
}

TEST_F(RouteManagerTest, NoteStoresRedactedEventsAndTellsTheCallback) {
    start();
    std::vector<LoggedEvent> seen;
    manager->setOnEvent([&](const LoggedEvent& e) {
        seen.push_back(e);
        // The size check limits the nesting to one level; without it each note would call back
        // into another note without end. The event is pushed first, so seen[0] is the outer one.
        if (seen.size() == 1) manager->note(EventKind::system, "from the callback");  // re-entrant note
    });
    manager->note(EventKind::route, "mail me at someone@example.com");
    ASSERT_EQ(seen.size(), 2u);
    // The address is already replaced in the event the callback receives, so a listener does not
    // get the raw text.
    EXPECT_EQ(seen[0].message, "mail me at ‹address›");
    EXPECT_EQ(seen[0].kind, EventKind::route);
    EXPECT_EQ(manager->recentEvents().size(), 2u);
    const auto lines = log::Store::shared().lines();
    ASSERT_FALSE(lines.empty());
    // The nested note is the last line in the log, so the outer one was not written after its
    // callback returned.
    EXPECT_EQ(lines.back().text, "SYSTEM from the callback");
    EXPECT_EQ(lines.back().level, log::Level::notice);
    EXPECT_EQ(lines.back().category, "manager");
}

TEST_F(RouteManagerTest, WatchingRegistersOnceAndAChangeReconcilesThroughTheMainQueue) {
    start();  // no routes: building one adds an aggregate device, which is itself a device-list change
    // Counted before watching starts, so the checks below measure only what the manager adds and
    // later removes.
    const size_t before = server->listenerCount();
    manager->startWatching(3.0);
    manager->startWatching(3.0);
    // The system object's four properties (devices, processes, default output, the server's notices), and
    // the moves of each of the world's two processes.
    EXPECT_EQ(server->listenerCount(), before + 4 + 2);
    // Starting to watch runs no pass by itself; the first comes from the timer or from a change.
    EXPECT_EQ(delegate->changes, 0);

    // The poll timer reconciles every 3 s.
    run(2.95);
    EXPECT_EQ(delegate->changes, 0);
    // This brings the total to 3.05 s, just past one poll period. A second timer left by the
    // repeated startWatching would make the count 2 instead of 1.
    run(0.1);
    EXPECT_EQ(delegate->changes, 1);

    // A process-list change reconciles at once (one hop through the main queue).
    server->addProcess(processSpec(777, "com.example.other", "Other", true));
    run(0.05);
    EXPECT_EQ(delegate->changes, 2);

    manager->stopWatching();
    EXPECT_EQ(server->listenerCount(), before);
    server->addProcess(processSpec(778, "com.example.other2", "Other2", true));
    // Seven seconds span two poll periods, so a surviving timer would show here as well as a
    // surviving listener.
    run(7.0);
    EXPECT_EQ(delegate->changes, 2);
    manager->stopWatching();  // twice does nothing
}

TEST_F(RouteManagerTest, ListenerAndTimerDoNothingOnceTheManagerIsGone) {
    start();
    manager->startWatching(1.0);
    std::weak_ptr<RouteManager> weak = manager;
    manager.reset();  // released while watching: its listener block stays registered but holds it weakly
    // Expiry shows that neither the listener nor the timer keeps the manager alive.
    EXPECT_TRUE(weak.expired());
    server->addProcess(processSpec(777, "com.example.other", "Other", true));
    run(2.0);  // nothing runs, nothing crashes
    EXPECT_EQ(delegate->changes, 0);
}

TEST_F(RouteManagerTest, PauseWritesNotesAndReconcilesOnlyOnChange) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    ASSERT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kUSB)}));
    const int changes = delegate->changes;
    // Routing is not paused yet, so this call changes nothing and must neither write a note nor
    // run a pass.
    manager->setPaused(false);
    EXPECT_EQ(delegate->changes, changes);
    EXPECT_EQ(countMessages("routing"), 0u);

    // One call saves the flag, writes the note and runs the pass that takes the route out of the
    // live set. The route then sits among the retiring ones until its fade ends, within the 0.5 s
    // run below.
    manager->setPaused(true);
    EXPECT_TRUE(settings->file().paused);
    EXPECT_EQ(countMessages("routing paused"), 1u);
    EXPECT_TRUE(manager->liveRoutes().empty());
    EXPECT_EQ(countMessages("(paused)"), 1u);
    EXPECT_EQ(manager->retiringCount(), 1u);  // paused routes fade out
    run(0.5);
    EXPECT_EQ(manager->retiringCount(), 0u);

    manager->setPaused(false);
    EXPECT_EQ(countMessages("routing resumed"), 1u);
    // Resuming runs its own pass, so the route is back without a reconcile call.
    EXPECT_EQ(manager->liveCount(), 1u);
}

TEST_F(RouteManagerTest, ShowLockTwiceWritesOneNoteAndOneSave) {
    int writes = 0;
    // This writer only counts, which makes each save visible without touching the disk. The
    // manager has to be made after it, or it would go on using the earlier settings object.
    settings = std::make_shared<Settings>(folder / "settings.json",
                                          [&](const std::filesystem::path&, std::string_view) {
                                              ++writes;
                                              return AtomicFile::Outcome{};
                                          });
    manager = RouteManager::make(settings);
    manager->setShowLock(true);
    manager->setShowLock(true);
    EXPECT_TRUE(manager->showLock());
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(countMessages("Show Lock on: routing frozen, only your changes apply"), 1u);
    manager->setShowLock(false);
    EXPECT_EQ(countMessages("Show Lock off"), 1u);
}

TEST_F(RouteManagerTest, ClearFailuresMatchesTheWholeIdentifierInAnyCase) {
    start({route(kPlayer, kUSB, "USB DAC"), route(kPlayer + std::string("Pro"), kUSB, "USB DAC")});
    server->addProcess(processSpec(600, kPlayer + std::string("Pro"), "Player Pro", true));
    // The fault stays in place after its first use, so both applications fail in the same pass and
    // each gets its own entry.
    server->failCall(hal::ServerCall::createAggregateDevice, hal::kUnspecifiedError);
    manager->reconcile();
    ASSERT_EQ(manager->failures().size(), 2u);
    // The cleared identifier is a prefix of the other one, so matching by prefix would remove both
    // entries.
    manager->clearFailures("COM.EXAMPLE.PLAYER");
    EXPECT_EQ(manager->failures().size(), 1u);
    EXPECT_EQ(manager->failures().count(key(kPlayer + std::string("Pro"), kUSB)), 1u);
}

TEST_F(RouteManagerTest, StopAllTearsEverythingDownSilently) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->reconcile();
    settings->remove(kPlayer);
    manager->reconcile();  // the old route is fading out
    ASSERT_EQ(manager->retiringCount(), 1u);
    // No virtual time passes between these steps, so stopAll meets the old route in mid-fade
    // together with whatever the new pass has built.
    settings->set(route(kPlayer, kPhones, "Phones"), settings->exclusions());
    manager->reconcile();
    const size_t notes = manager->recentEvents().size();
    const int changes = delegate->changes;
    manager->stopAll();
    EXPECT_EQ(manager->liveCount(), 0u);
    EXPECT_EQ(manager->retiringCount(), 0u);
    EXPECT_TRUE(server->taps().empty());
    // Unlike going to sleep, which leaves a note, this teardown adds no event and does not tell
    // the delegate, so a caller who wants either has to do it.
    EXPECT_EQ(manager->recentEvents().size(), notes);
    EXPECT_EQ(delegate->changes, changes);
    run(1.0);  // the pending retirement jobs find nothing to do
}

TEST_F(RouteManagerTest, ABudgetChangeReconcilesOnlyWhenItDiffers) {
    start({route(kPlayer, kUSB, "USB DAC")});
    // The value equals the current budget, so no pass runs.
    manager->setLiveRouteBudget(RouteManager::defaultLiveRouteBudget);
    EXPECT_EQ(delegate->changes, 0);
    manager->setLiveRouteBudget(0);
    EXPECT_EQ(delegate->changes, 1);
    // A budget of 0 is accepted: the wanted route is counted as waiting, not as failed.
    EXPECT_EQ(manager->deferredCount(), 1u);
}

}  // namespace
}  // namespace quill::test
