// Device alerts and call-mode notes under virtual time: debounced arrivals and departures, merging,
// hiding, and a Bluetooth output noticed in call quality without any refresh.

#include "tests/app/model/model_fixture.h"

namespace quill::test {
namespace {

inline constexpr const char* kBuds = "BT-Buds";
inline constexpr const char* kCaller = "com.example.caller";

// Adds to the small world a Bluetooth output that also has an input, and a process that can record
// from it. Together they let a test put the output into call mode.
hal::WorldSpec alertWorld() {
    hal::WorldSpec w = smallWorld();
    hal::DeviceSpec buds = deviceSpec(kBuds, "Pebble Buds", hal::kTransportBluetooth);
    buds.inputStreams = {hal::StreamSpec{1, 0}};
    // Both rates are needed: the output runs at 48000 until a call takes it down to 16000.
    buds.sampleRates = {{16000, 16000}, {48000, 48000}};
    w.devices.push_back(buds);
    w.processes.push_back(processSpec(503, kCaller, "Caller", false));
    return w;
}

// Time here is virtual and passes only when a test advances the loop, so the limits can be checked
// to a tenth of a second without waiting.
class Alerts : public ModelFixture {
protected:
    hal::WorldSpec world() override { return alertWorld(); }

    // Refreshes at `seconds` from now, as the housekeeping timer would.
    void refreshAfter(double seconds) {
        // Advancing comes first, so timers that fall due in the interval run before the refresh
        // looks at the devices.
        loop.advance(seconds);
        model->refresh();
    }
    // Keeps the order of the announcements and drops their priority.
    std::vector<std::string> spoken() const {
        std::vector<std::string> out;
        for (const auto& [text, priority] : announcer->said) out.push_back(text);
        return out;
    }
};

TEST_F(Alerts, ArrivalsSettleAfterOneAndAHalfSecondsAndMergeIntoOneAlert) {
    makeModel();
    model->refresh();  // devices present now are never announced
    refreshAfter(5);
    EXPECT_FALSE(model->deviceAlert());

    server->addDevice(deviceSpec("USB-2", "Second DAC", hal::kTransportUSB));
    // This refresh is the first to see the device, and the settle time is measured from it: 1.0
    // second later there is no alert, and after another 0.5 there is.
    refreshAfter(0.1);
    refreshAfter(1.0);
    EXPECT_FALSE(model->deviceAlert());
    refreshAfter(0.5);
    ASSERT_TRUE(model->deviceAlert());
    // Kept to show below that a second arrival extends this alert instead of raising another.
    const Uuid first = model->deviceAlert()->id;
    EXPECT_EQ(model->deviceAlert()->title(), "New output: Second DAC");
    EXPECT_EQ(model->edgeAlertPulse(), 1);
    EXPECT_EQ(spoken(), std::vector<std::string>{"New output: Second DAC"});
    EXPECT_EQ(countMessages("Second DAC connected (output, usb)"), 1u);

    // The second arrival settles 4.6 seconds after the first alert, inside its eight seconds, so
    // there is still an alert to merge into.
    loop.advance(3);
    server->addDevice(deviceSpec("USB-3", "Third DAC", hal::kTransportUSB));
    refreshAfter(0.1);
    refreshAfter(1.5);
    ASSERT_TRUE(model->deviceAlert());
    EXPECT_EQ(model->deviceAlert()->id, first);
    // With more than one device the title becomes a count, and the names move to the lines. The
    // spoken text joins title and lines.
    EXPECT_EQ(model->deviceAlert()->title(), "2 new devices");
    EXPECT_EQ(model->deviceAlert()->lines(),
              (std::vector<std::string>{"New output: Second DAC", "New output: Third DAC"}));
    EXPECT_EQ(model->edgeAlertPulse(), 2);
    EXPECT_EQ(announcer->said.back().first, "2 new devices. New output: Second DAC. New output: Third DAC");

    // Eight seconds after its last change the alert hides, unless the pointer rests on it.
    model->holdDeviceAlert(true);
    loop.advance(20);
    EXPECT_TRUE(model->deviceAlert());
    model->holdDeviceAlert(false);
    // Letting go starts the full eight seconds afresh, whatever time passed during the hold: still
    // shown at 7.9, gone at 8.1.
    loop.advance(7.9);
    EXPECT_TRUE(model->deviceAlert());
    loop.advance(0.2);
    EXPECT_FALSE(model->deviceAlert());
}

TEST_F(Alerts, AClockChangeNeitherHoldsNorDropsNorRepeatsAnAlert) {
    makeModel();
    model->refresh();
    server->addDevice(deviceSpec("USB-2", "Second DAC", hal::kTransportUSB));
    refreshAfter(0.1);
    // Set while the arrival is settling. A deadline kept in wall-clock time would now be an hour
    // too far away.
    loop.setWallClock(loop.wallClock() - 3600);  // the clock goes back an hour
    refreshAfter(1.5);
    ASSERT_TRUE(model->deviceAlert());
    EXPECT_EQ(model->edgeAlertPulse(), 1);
    // The opposite case: measured by the wall clock, the alert's eight seconds would already be
    // over and it would vanish at once.
    loop.setWallClock(loop.wallClock() + 7200);  // and forward two
    refreshAfter(1.0);
    EXPECT_EQ(model->edgeAlertPulse(), 1);
    EXPECT_EQ(announcer->said.size(), 1u);
    EXPECT_TRUE(model->deviceAlert());
    // Together with the second above this makes 8.1 seconds since the alert appeared.
    loop.advance(7.1);
    EXPECT_FALSE(model->deviceAlert());
}

TEST_F(Alerts, ADeviceThatComesAndGoesWithinTheSettleTimeRaisesNothing) {
    makeModel();
    model->refresh();
    hal::ObjectID headset = server->addDevice(deviceSpec("USB-H", "Headset", hal::kTransportUSB));
    refreshAfter(0.5);
    // One refresh has seen the headset, and it goes before 1.5 seconds are up. The later refreshes
    // run well past the settle time, to show that neither the arrival nor the departure is
    // reported late.
    server->removeDevice(headset);
    refreshAfter(0.5);
    refreshAfter(1.0);
    refreshAfter(5.0);
    EXPECT_FALSE(model->deviceAlert());
    EXPECT_EQ(model->edgeAlertPulse(), 0);
    EXPECT_TRUE(announcer->said.empty());
}

TEST_F(Alerts, DepartureNamesWhereEachAffectedApplicationKeepsPlaying) {
    auto on = [&](const char* id, const char* name) { return route(id, kUSB, "USB DAC", name); };
    // A has a second output to fall back on and C has the system default; B, D and E have only the
    // USB output. This gives the three wordings expected below.
    AppRoutePreference a = alsoOn(on("com.a", "A"), kSpeakers, "Speakers");
    AppRoutePreference c = alsoOn(on("com.c", "C"), std::string(AppRoutePreference::systemDefaultUID),
                                  std::string(AppRoutePreference::systemDefaultName));
    // The order of the routes matters: the first three affected applications are spelt out and the
    // rest counted, so five give "and 2 more".
    makeModel({a, on("com.b", "B"), c, on("com.d", "D"), on("com.e", "E")});
    model->refresh();
    server->removeDevice(device(kUSB));
    refreshAfter(0.1);
    refreshAfter(1.5);
    ASSERT_TRUE(model->deviceAlert());
    const std::string text =
        "USB DAC disconnected. A keeps playing on Speakers; B plays where the system sends it until it's back; C keeps "
        "playing on System Default; and 2 more.";
    EXPECT_EQ(model->deviceAlert()->title(), text);
    EXPECT_EQ(countMessages(text), 1u);
    EXPECT_EQ(model->edgeAlertPulse(), 0);  // departures do not pulse
    // A departure that affects nothing is one sentence.
    server->removeDevice(device(kPhones));
    refreshAfter(0.1);
    refreshAfter(1.5);
    // back() reads the newest line, since the earlier departure's alert may still be showing.
    EXPECT_EQ(model->deviceAlert()->lines().back(), "Phones disconnected.");
}

TEST_F(Alerts, BluetoothCallQualityIsNotedAboutOneSecondLaterWithoutARefresh) {
    makeModel();
    model->refresh();
    ASSERT_EQ(model->outputInfo().formats().at(kBuds).sampleRate, 48000);
    // No refresh follows, so the model has to notice the change by itself. The note must come
    // after more than 1.0 and at most 1.1 seconds.
    server->setProcessInput(process(503), true, kBuds);
    loop.advance(1.0);
    EXPECT_FALSE(model->deviceAlert());
    loop.advance(0.1);
    ASSERT_TRUE(model->deviceAlert());
    EXPECT_EQ(model->deviceAlert()->title(), "Pebble Buds is in call mode");
    ASSERT_EQ(model->deviceAlert()->lines().size(), 1u);
    // rfind with position 0 tests only how the line begins, leaving the rest of its wording open.
    EXPECT_EQ(model->deviceAlert()->lines()[0].rfind("Pebble Buds switched to call quality (16 kHz mono)", 0), 0u)
        << model->deviceAlert()->lines()[0];
    EXPECT_EQ(spoken().size(), 1u);
    EXPECT_EQ(model->edgeAlertPulse(), 0);

    // Leaving call mode and entering it again is announced again, replacing the older note.
    server->setProcessInput(process(503), false);
    // Half a second out of the call is enough for the next entry to count as a new one.
    loop.advance(0.5);
    server->setProcessInput(process(503), true, kBuds);
    loop.advance(1.2);
    EXPECT_EQ(spoken().size(), 2u);
    EXPECT_EQ(model->deviceAlert()->callMode.size(), 1u);
}

}  // namespace
}  // namespace quill::test
