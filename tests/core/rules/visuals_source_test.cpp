/*
 * Checks how a choice of sound for the visuals is stored, compared and matched against live
 * routes. A choice is the whole mix, one application or one output; text is parsed into it,
 * resolved drops an output that has gone, and includes and select decide which routes count.
 * Application identifiers are matched without regard to letter case, while output UIDs must match
 * exactly. The LiveKey helpers, which split a key at its bar and lower its case, are tested last.
 */
#include "core/rules/visuals_source.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

using quill::VisualsSource;
namespace LiveKey = quill::LiveKey;

namespace {

TEST(VisualsSourceTest, StoredTextParsesAndWritesBack) {
    struct Case {
        const char* stored;
        VisualsSource parsed;
        const char* written;
    };
    // Unknown text, a prefix with nothing after it and a prefix in capitals all parse as the whole
    // mix, which is written as empty text. An application loses its capitals on reading; an output
    // UID keeps them, and anything after the first colon belongs to it, as in USB-DAC:1.
    const std::vector<Case> cases{
        {"", VisualsSource::wholeMix(), ""},
        {"app:", VisualsSource::wholeMix(), ""},
        {"out:", VisualsSource::wholeMix(), ""},
        {"APP:com.example.player", VisualsSource::wholeMix(), ""},
        {"whatever", VisualsSource::wholeMix(), ""},
        {"app:Com.Example.Player", VisualsSource::app("com.example.player"), "app:com.example.player"},
        {"out:USB-DAC:1", VisualsSource::output("USB-DAC:1"), "out:USB-DAC:1"},
        {"app:a|b", VisualsSource::app("a|b"), "app:a|b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto parsed = VisualsSource::fromStored(c.stored);
        EXPECT_EQ(parsed, c.parsed);
        EXPECT_EQ(parsed.stored(), c.written);
    }
    // Lower case is applied on writing as well, because app() itself keeps the letters it was
    // given, as the next test shows.
    EXPECT_EQ(VisualsSource::app("Com.Example").stored(), "app:com.example");
}

TEST(VisualsSourceTest, EqualityAndHashingKeepLetterCaseAndKind) {
    EXPECT_NE(VisualsSource::app("com.A"), VisualsSource::app("com.a"));
    EXPECT_NE(VisualsSource::app("x"), VisualsSource::output("x"));
    EXPECT_EQ(VisualsSource::output("x"), VisualsSource::output("x"));
    // Four entries with one repeat leave three: the same text as application and as output stays
    // apart.
    std::unordered_set<VisualsSource> set{VisualsSource::app("x"), VisualsSource::output("x"),
                                          VisualsSource::wholeMix(), VisualsSource::app("x")};
    EXPECT_EQ(set.size(), 3u);
}

TEST(VisualsSourceTest, AnOutputThatIsNoLongerLiveFallsBackToTheWholeMix) {
    const std::set<std::string> live{"Speakers", "USB"};
    EXPECT_EQ(VisualsSource::output("USB").resolved(live), VisualsSource::output("USB"));
    // UIDs are compared letter by letter, so usb is not the live USB.
    EXPECT_EQ(VisualsSource::output("usb").resolved(live), VisualsSource::wholeMix());
    EXPECT_EQ(VisualsSource::output("HDMI").resolved({}), VisualsSource::wholeMix());
    // An application source is never resolved away, even with nothing live.
    EXPECT_EQ(VisualsSource::app("com.x").resolved({}), VisualsSource::app("com.x"));
}

TEST(VisualsSourceTest, MatchesLiveRoutesByBundlePartOrExactDevice) {
    struct Case {
        VisualsSource source;
        const char* liveKey;
        const char* destination;
        bool included;
    };
    // For an application only the part of the key before the first bar counts, and it must match
    // whole: com.example.player does not take in com.example.player.helper. A device UID may hold
    // a bar itself, as in Speakers|odd.
    const std::vector<Case> cases{
        {VisualsSource::wholeMix(), "anything", "", true},
        {VisualsSource::app("Com.Example.Player"), "com.example.player|USB", "USB", true},
        {VisualsSource::app("com.example.player"), "com.example.player|Speakers|odd", "Speakers|odd", true},
        {VisualsSource::app("com.example.player"), "com.example.player.helper|USB", "USB", false},
        {VisualsSource::app("com.example"), "com.example", "", true},  // a key without "|" is compared whole
        {VisualsSource::output("USB"), "com.a|USB", "USB", true},
        {VisualsSource::output("USB"), "com.a|usb", "usb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.liveKey) + " / " + c.source.stored());
        EXPECT_EQ(c.source.includes(c.liveKey, c.destination), c.included);
    }
}

TEST(VisualsSourceTest, SelectKeepsTheGivenOrder) {
    using Route = std::pair<std::string, std::string>;  // live key, destination UID
    const std::vector<Route> routes{{"com.b|USB", "USB"}, {"com.a|Speakers", "Speakers"}, {"com.a|USB", "USB"}};
    auto key = [](const Route& r) { return r.first; };
    auto destination = [](const Route& r) { return r.second; };
    EXPECT_EQ(VisualsSource::wholeMix().select(routes, key, destination), routes);
    // Routes 0 and 2 go to USB, and routes 1 and 2 belong to com.a, so route 2 is picked by both.
    EXPECT_EQ(VisualsSource::output("USB").select(routes, key, destination), (std::vector<Route>{routes[0], routes[2]}));
    EXPECT_EQ(VisualsSource::app("COM.A").select(routes, key, destination), (std::vector<Route>{routes[1], routes[2]}));
    EXPECT_TRUE(VisualsSource::wholeMix().select(std::vector<Route>{}, key, destination).empty());
}

TEST(LiveKeyTest, BundlePartAndLowerCase) {
    EXPECT_EQ(LiveKey::bundleKey("com.a|USB|x"), "com.a");
    EXPECT_EQ(LiveKey::bundleKey("com.a"), "com.a");
    // A key that starts with the bar has an empty bundle part, not the device after it.
    EXPECT_EQ(LiveKey::bundleKey("|USB"), "");
    EXPECT_EQ(LiveKey::lowerCased("Com.Example-App_1"), "com.example-app_1");
    // Letters beyond ASCII are lowered too, so a byte-by-byte ASCII conversion would fail here.
    EXPECT_EQ(LiveKey::lowerCased("org.Ünïcode.ÀPP"), "org.ünïcode.àpp");
}

}  // namespace
