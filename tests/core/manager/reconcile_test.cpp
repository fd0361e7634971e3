// Reconcile on the simulated server under virtual time: routing as applications play, moving between
// outputs, devices leaving and returning, refused taps, back-off, the budget, untapped processes,
// silence, sleep and wake.
#include "manager_fixture.h"

#include <cmath>

namespace quill::test {
namespace {

using Reconcile = ManagerFixture;

constexpr double kRadioHz = 660;

// The host-time span during which a channel is above `threshold` (first and last frame), in seconds
// from `since`; absent when it never is.
std::optional<std::pair<double, double>> soundingSpan(const hal::Recording& r, uint64_t since, float threshold) {
    std::optional<size_t> first, last;
    for (size_t f = 0; f < r.frames(); ++f) {
        if (std::fabs(r.sample(f, 0)) < threshold) continue;
        if (!first) first = f;
        last = f;
    }
    if (!first) return std::nullopt;
    const double offset = hal::AudioServer::hostTimeToSeconds(r.firstHostTime) - hal::AudioServer::hostTimeToSeconds(since);
    return std::make_pair(offset + double(*first) / r.sampleRate, offset + double(*last) / r.sampleRate);
}

TEST_F(Reconcile, AnApplicationThatStartsPlayingIsRoutedAndHeardOnlyThere) {
    start({route("com.example.radio", kUSB, "USB DAC", "Radio")});
    manager->startWatching();
    manager->reconcile();
    EXPECT_TRUE(manager->liveRoutes().empty());  // no process yet

    server->addProcess(processSpec(610, "com.example.radio", "Radio", true, kSpeakers, kRadioHz));
    run(0.05);
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key("com.example.radio", kUSB)}));
    ASSERT_FALSE(messages().empty());
    EXPECT_TRUE(messages().back().starts_with("routed Radio -> USB DAC, clock: ")) << messages().back();
    EXPECT_TRUE(manager->isRouted("COM.EXAMPLE.RADIO"));

    run(0.5);
    EXPECT_GT(tone(kUSB, 0.2, kRadioHz), 0.2f);
    EXPECT_LT(tone(kSpeakers, 0.2, kRadioHz), 0.01f);  // muted at its source while tapped
    EXPECT_GT(tone(kSpeakers, 0.2, kToneHz), 0.2f);    // the unrouted player still plays there
    EXPECT_EQ(delegate->failures.size(), 0u);
}

class Handover : public ManagerFixture {
protected:
    // Routes the player to the USB DAC, then moves it to the headphones, whose new route carries no
    // frame for `successorDelay` seconds. Returns the host time of the move.
    uint64_t move(double successorDelay) {
        start({route(kPlayer, kUSB, "USB DAC")});
        manager->reconcile();
        run(0.5);
        EXPECT_GT(tone(kUSB), 0.2f);
        const uint64_t moved = server->currentHostTime();
        settings->set(route(kPlayer, kPhones, "Phones"), settings->exclusions());
        manager->reconcile();
        server->stallIO(manager->route(kPlayer, kPhones)->aggregateID(), successorDelay);
        run(1.0);
        return moved;
    }
    std::optional<std::pair<double, double>> span(const std::string& uid, uint64_t since) const {
        return soundingSpan(server->recordingSince(device(uid), since), since, 0.05f);
    }
};

// The fade (20 ms) and the poll step (20 ms) on top of a wait.
constexpr double kFadeAndPoll = 0.02 + RouteManager::retirePollInterval + 0.005;

TEST_F(Handover, TheOldRouteKeepsPlayingUntilTheNewOneCarriesFramesThenFadesOut) {
    const uint64_t moved = move(0.1);
    // The new route is built and noted first, then the old one is dropped.
    const auto notes = messages();
    const auto routed = std::find_if(notes.begin(), notes.end(),
                                     [](const std::string& m) { return m.starts_with("routed Player -> Phones"); });
    const auto dropped = std::find(notes.begin(), notes.end(), "dropped Player -> USB DAC (outputs changed)");
    ASSERT_NE(dropped, notes.end());
    EXPECT_LT(routed, dropped);

    const auto oldSpan = span(kUSB, moved);
    const auto newSpan = span(kPhones, moved);
    ASSERT_TRUE(oldSpan && newSpan);
    EXPECT_GE(newSpan->first, 0.1);
    EXPECT_GE(oldSpan->second, newSpan->first);               // no gap
    EXPECT_LE(oldSpan->second, newSpan->first + kFadeAndPoll);  // and no overlap beyond the fade
    EXPECT_EQ(manager->retiringCount(), 0u);
    EXPECT_EQ(server->taps().size(), 1u);
    EXPECT_LT(server->recordingSince(device(kSpeakers), moved).peak(0), 0.01f);  // the source stayed muted
}

TEST_F(Handover, ASuccessorThatCarriesNothingIsWaitedForAtMostThreeTenths) {
    const uint64_t moved = move(5.0);
    const auto oldSpan = span(kUSB, moved);
    ASSERT_TRUE(oldSpan);
    EXPECT_GE(oldSpan->second, RouteManager::handoverTimeout);
    EXPECT_LE(oldSpan->second, RouteManager::handoverTimeout + kFadeAndPoll);
    EXPECT_FALSE(span(kPhones, moved));
    EXPECT_EQ(manager->retiringCount(), 0u);
}

TEST_F(Reconcile, ADeviceThatVanishesIsDroppedAtOnceAndRoutedAgainWhenItReturns) {
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->startWatching();
    manager->reconcile();
    const auto usb = server->deviceSpec(device(kUSB));
    ASSERT_TRUE(usb);

    server->removeDevice(device(kUSB));
    run(0.05);
    EXPECT_TRUE(manager->liveRoutes().empty());
    EXPECT_EQ(manager->retiringCount(), 0u);  // no fade on a device that is gone
    EXPECT_TRUE(server->taps().empty());
    EXPECT_EQ(messages().back(), "dropped Player -> USB DAC (device disconnected)");

    server->addDevice(*usb);
    run(0.05);
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kUSB)}));
    run(0.3);
    EXPECT_GT(tone(kUSB), 0.2f);

    // Back under a new object id: rebuilt with its reason, torn down without a fade.
    server->reconnectDevice(device(kUSB));
    run(0.05);
    EXPECT_EQ(countMessages("rebuilt Player -> USB DAC (device reconnected)"), 1u);
    EXPECT_EQ(manager->retiringCount(), 0u);
    EXPECT_EQ(server->taps().size(), 1u);
}

TEST_F(Reconcile, ARefusedTapPutsTheApplicationOnTheDeniedListUntilRetried) {
    server->setTapPermission(hal::TapPermission::refused, hal::kPermissionsError);
    const AppRoutePreference pref = alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones");
    start({pref});
    manager->reconcile();
    EXPECT_TRUE(manager->liveRoutes().empty());
    EXPECT_EQ(manager->denied(), (std::set<std::string>{"com.example.player"}));
    EXPECT_EQ(countMessages("could not route Player -> USB DAC: The system is not letting Quillotone hear this app"), 1u);
    EXPECT_EQ(countMessages("could not route"), 1u);  // the second output is skipped as denied
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].first.kind(), RouteError::Kind::tapDenied);
    EXPECT_EQ(delegate->failures[0].second, kPlayer);  // as saved, not lower-cased
    EXPECT_TRUE(manager->failures().empty());         // no back-off for a refusal

    manager->reconcile();
    EXPECT_EQ(delegate->failures.size(), 1u);

    server->setTapPermission(hal::TapPermission::granted);
    manager->retryDenied();
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kPhones), key(kPlayer, kUSB)}));
    EXPECT_EQ(countMessages("retrying every route"), 1u);
}

TEST_F(Reconcile, OtherFailuresBackOffThreeSixTwelveUpToAMinuteAndAreReportedOnce) {
    start({route(kPlayer, kUSB, "USB DAC")});
    const uint64_t fault = server->failCall(hal::ServerCall::createAggregateDevice, hal::kUnspecifiedError);
    manager->startWatching(0.5);
    manager->reconcile();
    const std::string k = key(kPlayer, kUSB);
    ASSERT_EQ(manager->failures().at(k).count, 1);

    std::vector<double> attempts = {dispatch::now()};
    int count = 1;
    while (count < 8) {
        run(0.5, 0.5);
        const RouteFailure& f = manager->failures().at(k);
        if (f.count != count) {
            count = f.count;
            attempts.push_back(dispatch::now());
        }
    }
    const double waits[] = {3, 6, 12, 24, 48, 60, 60};
    for (size_t i = 0; i < std::size(waits); ++i) {
        const double gap = attempts[i + 1] - attempts[i];
        EXPECT_GE(gap, waits[i] - 1e-6) << i;
        EXPECT_LE(gap, waits[i] + 0.5 + 1e-6) << i;  // the next poll after the wait
    }
    EXPECT_EQ(countMessages("could not route Player -> USB DAC: AudioHardwareCreateAggregateDevice failed"), 1u);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].first.kind(), RouteError::Kind::coreAudio);

    server->removeFault(fault);
    run(61, 0.5);
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{k}));
    EXPECT_TRUE(manager->failures().empty());
}

TEST_F(Reconcile, TheBudgetKeepsLiveRoutesFirstThenPlayingOnesAndNotesTheWaitingCount) {
    std::vector<AppRoutePreference> routes;
    for (int i = 0; i < 60; ++i) {
        const std::string id = "com.example.app" + std::to_string(i);
        server->addProcess(processSpec(1000 + i, id, "App", i >= 30));
        const AppRoutePreference pref = alsoOn(route(id, kUSB, "USB DAC", "App " + std::to_string(i)), kPhones, "Phones");
        routes.push_back(pref);
    }
    start(routes);
    manager->reconcile();
    ASSERT_EQ(manager->liveCount(), 100u);
    std::vector<std::string> expectedDeferred;
    for (int i = 20; i < 30; ++i) {
        expectedDeferred.push_back(key("com.example.app" + std::to_string(i), kUSB));
        expectedDeferred.push_back(key("com.example.app" + std::to_string(i), kPhones));
    }
    EXPECT_EQ(manager->deferredKeys(), expectedDeferred);  // the idle applications after the first 20
    EXPECT_EQ(countMessages("20 app-and-speaker pair(s) waiting: over the limit of 100 live routes"), 1u);

    // A waiting application that starts playing does not push a live route out.
    server->setProcessOutput(process(1025), true);
    manager->reconcile();
    EXPECT_EQ(manager->deferredCount(), 20u);
    EXPECT_EQ(countMessages("waiting"), 1u);  // noted only when the number changes

    // One fewer: the last live key in wanted order goes, with its reason.
    manager->setLiveRouteBudget(99);
    EXPECT_EQ(manager->liveRoutes().count(key("com.example.app59", kPhones)), 0u);
    EXPECT_EQ(countMessages("dropped App -> Phones (over the limit)"), 1u);
    EXPECT_EQ(countMessages("21 app-and-speaker pair(s) waiting"), 1u);

    manager->setLiveRouteBudget(200);
    EXPECT_EQ(manager->liveCount(), 120u);
    EXPECT_EQ(countMessages("every wanted route fits within the limit of 200 live routes again"), 1u);
}

TEST_F(Reconcile, AnUntappedPlayingProcessRebuildsOnceAfterTwoSecondsAndAtMostEveryFive) {
    start({route(kPlayer, kUSB, "USB DAC")});
    std::vector<double> rebuilds;
    manager->setOnEvent([&](const LoggedEvent& e) {
        if (e.message.find("(a playing process of the app was not tapped)") != std::string::npos)
            rebuilds.push_back(dispatch::uptime());
    });
    manager->startWatching(0.25);
    manager->reconcile();

    const double added = dispatch::uptime();
    server->addProcess(processSpec(503, kPlayer + std::string(".helper"), "", true));
    run(1.9);
    EXPECT_TRUE(rebuilds.empty());
    run(0.5);
    ASSERT_EQ(rebuilds.size(), 1u);
    EXPECT_GE(rebuilds[0] - added, RouteManager::processSettle);
    const auto live = manager->route(kPlayer, kUSB);
    ASSERT_TRUE(live);
    const auto tapped = live->processObjectIDs();
    EXPECT_NE(std::find(tapped.begin(), tapped.end(), process(503)), tapped.end());

    // Another helper right away: settled after 2 s, but the cool-down holds the rebuild to 5 s.
    server->addProcess(processSpec(504, kPlayer + std::string(".renderer"), "", true));
    run(6.0);
    ASSERT_EQ(rebuilds.size(), 2u);
    EXPECT_GE(rebuilds[1] - rebuilds[0], RouteManager::processRebuildCooldown);
    EXPECT_LE(rebuilds[1] - rebuilds[0], RouteManager::processRebuildCooldown + 0.3);
}

TEST_F(Reconcile, ARouteCarryingOnlySilenceIsReportedOnce) {
    server->setTapPermission(hal::TapPermission::zeros);
    start({route(kPlayer, kUSB, "USB DAC")});
    manager->startWatching(0.5);
    manager->reconcile();
    run(2.0);
    EXPECT_EQ(countMessages("carries only silence"), 0u);  // fewer frames than the limit yet
    run(8.0);
    EXPECT_EQ(countMessages("Player -> USB DAC carries only silence: permission missing?"), 1u);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].first, RouteError::tapDenied(0));
    EXPECT_EQ(manager->liveCount(), 1u);  // reported, not dropped
}

TEST_F(Reconcile, SleepTearsEverythingDownAndWakeRetriesAtHalfTwoAndFiveSeconds) {
    const AppRoutePreference pref = alsoOn(route(kPlayer, kUSB, "USB DAC"), kPhones, "Phones");
    start({pref});
    manager->reconcile();
    ASSERT_EQ(manager->liveCount(), 2u);
    settings->set(route(kPlayer, kSpeakers, "Speakers"), settings->exclusions());
    manager->reconcile();  // both old routes now fade out
    ASSERT_EQ(manager->retiringCount(), 2u);

    manager->setSuspended(true);
    EXPECT_EQ(manager->retiringCount(), 0u);
    EXPECT_TRUE(manager->liveRoutes().empty());
    EXPECT_TRUE(server->taps().empty());  // all at once, no fade
    EXPECT_EQ(countMessages("stopped for sleep"), 1u);
    EXPECT_EQ(countMessages("(sleeping)"), 1u);

    // The first build after waking fails; the wake retries forget the back-off.
    server->failCall(hal::ServerCall::createAggregateDevice, hal::kUnspecifiedError, hal::Repeat::once);
    manager->setSuspended(false);
    manager->handleWake();
    EXPECT_EQ(countMessages("woke from sleep"), 1u);
    EXPECT_TRUE(manager->liveRoutes().empty());
    const int changes = delegate->changes;
    run(0.45);
    EXPECT_TRUE(manager->liveRoutes().empty());
    run(0.1);
    EXPECT_EQ(liveKeys(), (std::vector<std::string>{key(kPlayer, kSpeakers)}));
    run(1.5);
    EXPECT_EQ(delegate->changes, changes + 2);
    run(3.0);
    EXPECT_EQ(delegate->changes, changes + 3);
}

TEST_F(Reconcile, APassWithNothingToChangeLeavesEveryRouteAlone) {
    start({route(kPlayer, kUSB, "USB DAC"), route(kBrowser, kPhones, "Phones", "Browser")});
    manager->reconcile();
    const auto before = manager->liveRoutes();
    const size_t notes = manager->recentEvents().size();
    manager->reconcile();
    manager->reconcile();
    EXPECT_EQ(manager->liveRoutes(), before);
    EXPECT_EQ(manager->recentEvents().size(), notes);
}

}  // namespace
}  // namespace quill::test
