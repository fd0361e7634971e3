/*
 * Drives two trackers with snapshots and hand-picked times in seconds, so nothing here waits on a
 * clock. In both, observe takes the complete current state and anything absent from it counts as
 * gone, while settled returns what has lasted for the settle time and reports it once. The tests
 * therefore depend on the order of the calls and on times that do not go backwards.
 */
#include "core/hardware/call_mode_tracker.h"
#include "core/hardware/device_arrival_tracker.h"

#include <gtest/gtest.h>

#include <limits>

namespace quill {

// gtest finds PrintTo through the namespace of the printed type, so these overloads must stay
// outside the unnamed namespace below.
void PrintTo(const DeviceArrival& d, std::ostream* os) { *os << d.uid << "/" << d.name << "/" << toWord(d.kind); }
void PrintTo(const DeviceChange& c, std::ostream* os) {
    *os << (c.kind == DeviceChange::Kind::arrived ? "arrived" : "departed") << "[";
    for (const auto& d : c.devices) { PrintTo(d, os); *os << " "; }
    *os << "]";
}

namespace {

using Strings = std::vector<std::string>;

TEST(CallModeTracker, ReportsOncePerEpisodeAfterSettling) {
    CallModeTracker t;
    t.observe({{"hp", true}}, 0);
    // The default wait is one second and its end is inclusive: nothing at 0.999, a report at 1.0.
    EXPECT_EQ(t.settled(0.999), Strings{});
    EXPECT_EQ(t.settled(1.0), Strings{"hp"});
    t.observe({{"hp", true}}, 1.5);
    EXPECT_EQ(t.settled(5), Strings{});  // still the same episode

    t.observe({{"hp", false}}, 6);
    t.observe({{"hp", true}}, 6.1);  // a new episode
    // The wait counts from the new entry at 6.1, so it ends at 7.1 and not at 7.0.
    EXPECT_EQ(t.settled(7.0), Strings{});
    EXPECT_EQ(t.settled(7.1), Strings{"hp"});
}

TEST(CallModeTracker, LeavingRestartsTheWaitAndMissingMeansForgotten) {
    CallModeTracker t;
    t.observe({{"hp", true}}, 0);
    // Leaving at 0.5 discards the half second already waited; the return at 0.6 is due at 1.6.
    t.observe({{"hp", false}}, 0.5);
    t.observe({{"hp", true}}, 0.6);
    EXPECT_EQ(t.settled(1.0), Strings{});
    EXPECT_EQ(t.settled(1.6), Strings{"hp"});

    t.observe({}, 2);  // gone from the map: the episode ends
    EXPECT_EQ(t.pendingCount(), 0);
    t.observe({{"hp", true}}, 3);
    EXPECT_EQ(t.pendingCount(), 1);
    // The count stays at 1 although the device behind it changes: hp is dropped and other enters
    // in the same snapshot.
    t.observe({{"other", true}}, 3.2);
    EXPECT_EQ(t.pendingCount(), 1);
    EXPECT_EQ(t.settled(10), Strings{"other"});
}

TEST(CallModeTracker, ReportsInTheOrderDevicesEnteredAndZeroSettleIsImmediate) {
    CallModeTracker t(0);
    t.observe({{"b", true}}, 0);
    // Both entries carry time 0, so b comes first because it was observed first, although a sorts
    // before it.
    t.observe({{"a", true}, {"b", true}}, 0);
    EXPECT_EQ(t.settled(0), (Strings{"b", "a"}));
    // Negative and NaN waits become 0, which reports at once.
    EXPECT_EQ(CallModeTracker(-1).settleSeconds(), 0);
    EXPECT_EQ(CallModeTracker(std::numeric_limits<double>::quiet_NaN()).settleSeconds(), 0);
}

DeviceArrival device(const char* uid, const char* name, DeviceArrival::Kind kind = DeviceArrival::Kind::output) {
    return {uid, name, kind, "usb"};
}

TEST(DeviceArrivalTracker, PresentDevicesAndShortBlipsAreNeverReported) {
    const DeviceArrival dac = device("dac", "DAC"), hp = device("hp", "Headphones");
    // The constructor's list is the baseline: devices in it are known from the start and give no
    // arrival.
    DeviceArrivalTracker t({dac});
    t.observe({dac}, 0);
    EXPECT_TRUE(t.settled(10).empty());

    t.observe({dac, hp}, 10);  // plugged in and pulled within 1.5 s
    t.observe({dac}, 11);
    EXPECT_TRUE(t.settled(20).empty());

    t.observe({}, 20);  // known device pulled and replugged within 1.5 s
    t.observe({dac}, 21);
    EXPECT_TRUE(t.settled(30).empty());
    // The blips left no trace: hp did not become known and dac was not forgotten.
    EXPECT_EQ(t.knownUIDs(), (std::set<std::string>{"dac"}));
}

TEST(DeviceArrivalTracker, ArrivalsInFirstSeenOrderDeparturesByName) {
    const DeviceArrival gamma = device("g", "gamma"), beta = device("b", "Beta"), alpha = device("a", "alpha");
    const DeviceArrival zed = device("z", "Zed"), mic = device("m", "Mic", DeviceArrival::Kind::input);
    DeviceArrivalTracker t({gamma, beta, alpha});

    t.observe({gamma, beta, alpha, zed, mic}, 0);
    EXPECT_EQ(t.pendingArrivalCount(), 2);
    // The default wait is 1.5 s with an inclusive end. Both devices settle together and come back
    // as one change.
    EXPECT_TRUE(t.settled(1.49).empty());
    EXPECT_EQ(t.settled(1.5), std::vector<DeviceChange>{DeviceChange::arrived({zed, mic})});

    t.observe({zed}, 2);  // four unplugged together; mic leaves, then a new device comes
    t.observe({zed, device("n", "New")}, 2.25);
    // By 3.75 both the arrival from 2.25 and the departures from 2 have settled, and arrivals are
    // listed first. Departures sort by name without regard to case; byte order would put Beta and
    // Mic ahead of alpha.
    const std::vector<DeviceChange> expected = {DeviceChange::arrived({device("n", "New")}),
                                                DeviceChange::departed({alpha, beta, gamma, mic})};
    EXPECT_EQ(t.settled(3.75), expected);
    EXPECT_EQ(t.knownUIDs(), (std::set<std::string>{"n", "z"}));

    t.observe({zed, device("n", "New"), alpha}, 4);  // a departed device returning arrives again
    EXPECT_EQ(t.settled(5.5), std::vector<DeviceChange>{DeviceChange::arrived({alpha})});
}

TEST(DeviceArrivalTracker, KnownRecordsAreNotRefreshed) {
    // A known device keeps the record it was first known by, so its departure names it DAC even
    // though a later snapshot carried another name.
    DeviceArrivalTracker t({device("dac", "DAC")}, 0);
    t.observe({device("dac", "Renamed DAC")}, 0);
    t.observe({}, 1);
    EXPECT_EQ(t.settled(1), std::vector<DeviceChange>{DeviceChange::departed({device("dac", "DAC")})});
}

TEST(DeviceArrival, KindFollowsChannels) {
    AudioDevice d{7, "uid", "Mic", 0, "usb", false, 1};
    EXPECT_EQ(DeviceArrival::from(d), (DeviceArrival{"uid", "Mic", DeviceArrival::Kind::input, "usb"}));
    // With 2 output and 1 input channels the output side decides the kind; with neither side there
    // is no arrival to report.
    d.outputChannels = 2;
    EXPECT_EQ(DeviceArrival::from(d)->kind, DeviceArrival::Kind::output);
    d.outputChannels = d.inputChannels = 0;
    EXPECT_EQ(DeviceArrival::from(d), std::nullopt);
    EXPECT_EQ(fromWord<DeviceArrival::Kind>("input"), DeviceArrival::Kind::input);
    // Words are matched with their exact case.
    EXPECT_EQ(fromWord<DeviceArrival::Kind>("Output"), std::nullopt);
}

}  // namespace
}  // namespace quill
