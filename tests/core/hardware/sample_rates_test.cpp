/*
 * Runs the SampleRates decision and wording functions on literal values, then its device calls
 * against a simulated audio server. The pure part needs no fixture: plan turns device records into
 * one action each, and summary and label turn results into text. The server part installs a wired
 * and a Bluetooth device, lets describe read each into a record, and feeds that record to plan, so
 * both halves meet in the same rules. Property faults are set on the server just before the call
 * that should meet them.
 */
#include "core/hardware/sample_rates.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"

#include "simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace quill {
namespace {

// The rows pin the order of the rules as well as their outcomes: already at 48k wins over
// Bluetooth, and Bluetooth wins over a range that contains 48000.
TEST(SampleRates, PlanTakesTheFirstRuleThatApplies) {
    struct Case {
        bool bluetooth;
        double current;
        std::vector<hal::ValueRange> ranges;
        RateAction action;
    };
    // Matching has a little slack on both sides. A current rate of 47999.7 counts as 48k while
    // 47999 does not, and a range at 48000.4 counts as offering 48k while 48000.6 does not.
    const Case cases[] = {
        {false, 47999.7, {}, RateAction::already},
        {false, 47999, {{47999, 47999}}, RateAction::unsupported},
        {true, 48000, {}, RateAction::already},
        {true, 16000, {{8000, 96000}}, RateAction::bluetooth},
        {false, 44100, {{44100, 44100}, {88200, 88200}}, RateAction::unsupported},
        {false, 44100, {{44100, 96000}}, RateAction::set},
        {false, 44100, {{48000.4, 48000.4}}, RateAction::set},
        {false, 44100, {{48000.6, 48000.6}}, RateAction::unsupported},
    };
    for (const auto& c : cases) {
        const auto items = SampleRates::plan({{"u", "D", c.bluetooth, c.current, c.ranges}});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].action, c.action) << c.current;
    }
}

TEST(SampleRates, Labels) {
    // Whole thousands carry no decimal, and 47999.7 is rounded rather than shown as 47.9k. Zero,
    // negative, infinite and NaN rates have no sensible label and give a question mark.
    const std::pair<double, const char*> cases[] = {
        {48000, "48k"}, {44100, "44.1k"}, {88200, "88.2k"}, {16000, "16k"},  {47999.7, "48k"},
        {0, "?"},       {-1, "?"},        {std::numeric_limits<double>::infinity(), "?"},
        {std::numeric_limits<double>::quiet_NaN(), "?"},
    };
    for (auto [rate, text] : cases) EXPECT_EQ(SampleRates::label(rate), text) << rate;
}

TEST(SampleRates, SummarySentence) {
    EXPECT_EQ(SampleRates::summary({}, {}), "Set All Outputs to 48k: no outputs");

    // HDMI is planned as a switch but also named as failed, so it must appear under Failed and not
    // under Switched. Headset comes before Odd in the text although it follows it here: Bluetooth
    // outputs are listed first.
    const std::vector<RatePlanItem> items = {
        {"1", "DAC", 44100, RateAction::set},
        {"2", "Speakers", 48000, RateAction::already},
        {"3", "Odd", 44100, RateAction::unsupported},
        {"4", "Headset", 16000, RateAction::bluetooth},
        {"5", "HDMI", 96000, RateAction::set},
        {"6", "Display", 48000, RateAction::already},
    };
    EXPECT_EQ(SampleRates::summary(items, {"HDMI"}),
              "Set All Outputs to 48k. Switched: DAC 44.1k → 48k. Already 48k: Speakers, Display. "
              "Cannot change: Headset (Bluetooth, 16k), Odd (no 48k, 44.1k). Failed: HDMI.");
    // A failure with no items still gets its own sentence instead of "no outputs".
    EXPECT_EQ(SampleRates::summary({}, {"DAC"}), "Set All Outputs to 48k. Failed: DAC.");
}

TEST(SampleRates, SafetyNoteOnlyForBluetooth) {
    EXPECT_EQ(SampleRates::showSafetyNote("bluetooth-le"),
              "Bluetooth: not show-safe (adds delay, can drop out, drops to call quality when a mic opens).");
    EXPECT_TRUE(SampleRates::showSafetyNote("bluetooth").has_value());
    EXPECT_EQ(SampleRates::showSafetyNote("usb"), std::nullopt);
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

using namespace hal;

struct SampleRatesServer : testing::SimulatedWorld {
    void SetUp() override {
        SimulatedWorld::SetUp();
        WorldSpec world;
        DeviceSpec dac = testing::deviceSpec("dac", "DAC", kTransportUSB, 2);
        dac.sampleRate = 44100;
        dac.sampleRates = {{44100, 44100}, {96000, 48000}, {88200, 192000}};  // the middle one is malformed
        DeviceSpec buds = testing::deviceSpec("buds", "Buds", kTransportBluetooth, 2);
        buds.sampleRate = 16000;
        buds.sampleRates = {{16000, 16000}, {48000, 48000}};
        world.devices = {dac, buds};
        install(world);
    }
};

TEST_F(SampleRatesServer, DescribeReadsRateRangesAndTransport) {
    const RateDevice dac = SampleRates::describe(*Devices::findByUID("dac"));
    EXPECT_EQ(dac.uid, "dac");
    EXPECT_FALSE(dac.bluetooth);
    EXPECT_EQ(dac.current, 44100);
    // The range from 96000 down to 48000 is dropped, not swapped. Swapped, it would contain 48000
    // and plan would answer set.
    ASSERT_EQ(dac.ranges.size(), 2u);
    EXPECT_EQ(dac.ranges[1].minimum, 88200);
    EXPECT_EQ(SampleRates::plan({dac})[0].action, RateAction::unsupported);

    const RateDevice buds = SampleRates::describe(*Devices::findByUID("buds"));
    EXPECT_TRUE(buds.bluetooth);
    EXPECT_EQ(SampleRates::plan({buds})[0].action, RateAction::bluetooth);

    // Failing the size query shows that an unreadable rate list becomes an empty one and does not
    // throw out of describe.
    server->failProperty(id("dac"), {kAvailableNominalSampleRates}, PropertyCall::size, kUnspecifiedError);
    EXPECT_TRUE(SampleRates::describe(*Devices::findByUID("dac")).ranges.empty());
}

TEST_F(SampleRatesServer, SetNominalRateWritesOrThrows) {
    // The write itself does not apply the Bluetooth rule; keeping such devices out is the work of
    // plan.
    SampleRates::setNominalRate(id("buds"), 48000);
    EXPECT_EQ(Devices::sampleRate(id("buds")), 48000);
    server->failProperty(id("dac"), {kNominalSampleRate}, PropertyCall::set, kIllegalOperationError);
    EXPECT_THROW(SampleRates::setNominalRate(id("dac"), 48000), CAError);
}

}  // namespace
}  // namespace quill
