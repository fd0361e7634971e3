/*
 * Tests the choice between correcting an app's audio to the speaker's clock and leaving it fixed,
 * from the stored setting to the description handed to the audio server. A setting word becomes a
 * mode, the mode and two facts about the device become a choice with a reason, and the choice ends
 * up as the drift value in an aggregate description. driftCompensation reads that value back,
 * which closes the loop.
 */
#include "core/hardware/route_clock.h"

#include "platform/audioserver/codes.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

using nlohmann::json;

TEST(RouteClockMode, SettingIsReadLeniently) {
    // Spaces, tabs and case are ignored, and a missing or unknown word means automatic. The match
    // is on the whole word, so "speakers" does not select speaker.
    const std::pair<std::optional<std::string_view>, RouteClockMode> cases[] = {
        {"  Speaker\t", RouteClockMode::speaker},
        {"FIXED", RouteClockMode::fixed},
        {"auto", RouteClockMode::automatic},
        {std::nullopt, RouteClockMode::automatic},
        {"", RouteClockMode::automatic},
        {"speakers", RouteClockMode::automatic},
    };
    for (const auto& [setting, mode] : cases)
        EXPECT_EQ(routeClockModeFromSetting(setting), mode) << setting.value_or("(none)");
    // fromWord is the strict counterpart: it accepts exact words and leaves trimming and
    // lower-casing to the caller. "auto" is a mode but not a choice, because a choice has already
    // been decided.
    EXPECT_EQ(fromWord<RouteClockMode>("Speaker"), std::nullopt);
    EXPECT_EQ(fromWord<RouteClockMode>("auto"), RouteClockMode::automatic);
    EXPECT_EQ(toWord(RouteClockMode::automatic), "auto");
    EXPECT_EQ(fromWord<RouteClockChoice>("fixed"), RouteClockChoice::fixed);
    EXPECT_EQ(fromWord<RouteClockChoice>("auto"), std::nullopt);
}

TEST(RouteClock, ChoiceAndReason) {
    struct Case {
        RouteClockMode mode;
        bool bluetooth, render;
        RouteClockChoice choice;
        const char* reason;
    };
    // A mode set by hand overrides both facts. In automatic mode either fact leads to fixed, and
    // when both hold, the reason names the shared device and not Bluetooth.
    const Case cases[] = {
        {RouteClockMode::automatic, true, true, RouteClockChoice::fixed, "same device the app plays to"},
        {RouteClockMode::automatic, true, false, RouteClockChoice::fixed, "Bluetooth"},
        {RouteClockMode::automatic, false, true, RouteClockChoice::fixed, "same device the app plays to"},
        {RouteClockMode::automatic, false, false, RouteClockChoice::speaker, "automatic"},
        {RouteClockMode::speaker, true, true, RouteClockChoice::speaker, "set in Route Clock"},
        {RouteClockMode::fixed, false, false, RouteClockChoice::fixed, "set in Route Clock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RouteClock::choose(c.mode, c.bluetooth, c.render), c.choice);
        EXPECT_EQ(RouteClock::reason(c.mode, c.bluetooth, c.render), c.reason);
    }
    EXPECT_EQ(RouteClock::summary(RouteClockChoice::speaker, "automatic"), "correct to speaker (automatic)");
    EXPECT_EQ(RouteClock::summary(RouteClockChoice::fixed, ""), "fixed");
}

TEST(RouteClock, RenderDeviceTest) {
    EXPECT_FALSE(RouteClock::isRenderDevice(0, {}, 0));  // id 0 never counts, even as the default
    EXPECT_TRUE(RouteClock::isRenderDevice(7, {}, 7));
    // The devices the app plays to take precedence: 7 is the default output, but the app plays to
    // 5, so 7 does not count. The default is consulted when that list is empty.
    EXPECT_FALSE(RouteClock::isRenderDevice(7, {5}, 7));
    EXPECT_TRUE(RouteClock::isRenderDevice(5, {7, 5}, 0));
    EXPECT_TRUE(RouteClock::isBluetooth(hal::kTransportBluetoothLE));
    EXPECT_FALSE(RouteClock::isBluetooth(hal::kTransportUSB));
}

TEST(RouteClock, AggregateDescriptionHasExactKeysAndIntegers) {
    // The device UID appears twice in the result, as master and as the sole subdevice, while the
    // tap UID goes into the taps list with the drift setting.
    const json description = RouteClock::aggregateDescription(
        "Quillotone: Player", "com.quillotone.app.agg.ABCD", "usb-dac", "ABCD", RouteClockChoice::speaker);
    const json expected = json::parse(R"({
        "name": "Quillotone: Player",
        "uid": "com.quillotone.app.agg.ABCD",
        "private": 1,
        "stacked": 0,
        "master": "usb-dac",
        "subdevices": [{"uid": "usb-dac"}],
        "taps": [{"uid": "ABCD", "drift": 1, "drift quality": 127}]
    })");
    // json compares 1 and 1.0 as equal, so this comparison would miss a float; the type checks
    // that follow are needed as well.
    EXPECT_EQ(description, expected);
    // Integers, not booleans or floats: the server reads them as numbers.
    EXPECT_TRUE(description["private"].is_number_integer());
    EXPECT_TRUE(description["taps"][0]["drift"].is_number_integer());
    EXPECT_TRUE(description["taps"][0]["drift quality"].is_number_integer());

    const json fixed = RouteClock::aggregateDescription("n", "u", "d", "t", RouteClockChoice::fixed);
    // The choice changes the drift value: 1 for speaker, 0 for fixed.
    EXPECT_EQ(fixed["taps"][0]["drift"], 0);
    EXPECT_EQ(RouteClock::driftCompensation(fixed), 0);
    EXPECT_EQ(RouteClock::driftCompensation(description), 1);
}

TEST(RouteClock, DriftCompensationOfMalformedDescriptions) {
    // No answer must differ from 0, which is the valid value for a fixed clock. That holds for a
    // missing or empty list, a wrong container type, and a drift that is a boolean or a fraction,
    // with no exception thrown.
    const char* cases[] = {
        R"({})", R"({"taps": {}})", R"({"taps": []})", R"({"taps": [1]})", R"({"taps": [{"uid": "x"}]})",
        R"({"taps": [{"drift": true}]})", R"({"taps": [{"drift": 1.5}]})", R"([])",
    };
    for (const char* text : cases) EXPECT_EQ(RouteClock::driftCompensation(json::parse(text)), std::nullopt) << text;
}

}  // namespace
}  // namespace quill
