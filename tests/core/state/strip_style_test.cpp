/*
 * Checks the colours and link numbers a strip can carry, and how linked strips move together. The
 * colour helpers are tested first, because the palette test relies on them to measure each colour
 * against the reserved hues and the surfaces behind it. After that come reading and writing a
 * style as JSON, then the link arithmetic and the choice of partners, which uses those styles.
 */
#include "core/state/strip_style.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

namespace SC = StripColours;

TEST(StripColours, ParsingHueSaturationAndContrast) {
    EXPECT_EQ(SC::rgb("#a77bff"), SC::rgb("A77BFF"));
    ASSERT_TRUE(SC::rgb("#A77BFF"));
    EXPECT_DOUBLE_EQ(SC::rgb("#A77BFF")->red, 0xA7 / 255.0);
    // Exactly six hex digits are needed after the optional #. The last sample has the right length
    // but holds a sign, which a plain number parser would accept.
    for (const char* bad : {"#A77BF", "#A77BFF0", "#GG0000", "", "#", "#-12345"}) EXPECT_FALSE(SC::rgb(bad)) << bad;
    // A grey has no hue, so the result is empty rather than 0, which would mean red.
    EXPECT_FALSE(SC::hue("#7F7F7F"));
    EXPECT_EQ(SC::hue("#FF0000"), 0.0);
    EXPECT_EQ(SC::hue("#FF00FF"), 300.0);
    // Hues lie on a circle: from 350 to 10 is 20 degrees across zero, not 340, and 180 is the
    // largest distance possible.
    EXPECT_EQ(SC::hueDistance(350, 10), 20.0);
    EXPECT_EQ(SC::hueDistance(0, 180), 180.0);
    EXPECT_NEAR(SC::contrast("#FFFFFF", "#000000"), 21.0, 1e-9);
    EXPECT_NEAR(SC::contrast("#A77BFF", "#A77BFF"), 1.0, 1e-9);
}

// The palettes must keep the rules they are documented to keep.
TEST(StripColours, PalettesKeepClearOfReservedColoursAndStayReadable) {
    struct Look {
        std::string_view (*hex)(StripColour);
        const std::array<std::string_view, 7>& reserved;
        const std::array<std::string_view, 2>& surfaces;
    };
    for (const Look& look : {Look{SC::nightHex, SC::reservedNight, SC::surfacesNight},
                             Look{SC::skyHex, SC::reservedSky, SC::surfacesSky}}) {
        for (StripColour c : SC::all()) {
            std::string_view hex = look.hex(c);
            // A neutral colour has too little saturation for its hue to matter, so it is held to a
            // saturation cap instead. The others must have a hue, as it is dereferenced below.
            if (SC::isNeutral(c)) {
                EXPECT_LE(SC::saturation(hex), SC::neutralSaturation) << hex;
            } else {
                for (auto reserved : look.reserved) {
                    EXPECT_GE(SC::hueDistance(*SC::hue(hex), *SC::hue(reserved)), SC::minimumHueDistance)
                        << hex << " vs " << reserved;
                }
            }
            for (auto surface : look.surfaces) EXPECT_GE(SC::contrast(hex, surface), SC::minimumContrast) << hex;
        }
    }
    // These pin measured values, so a change to the formulas or to these palette entries shows up
    // even while the limits above still hold.
    EXPECT_NEAR(SC::saturation(SC::nightHex(StripColour::slate)), 0.13, 0.01);
    EXPECT_NEAR(SC::contrast(SC::skyHex(StripColour::lime), SC::surfacesSky[1]), 3.8, 0.1);
}

TEST(StripStyle, LenientDecodingAndWriting) {
    struct Case { const char* json; StripStyle style; };
    // Each field is judged alone: a bad one is left unset and the other survives, as with "rose"
    // beside 2.5. Colour names are case-sensitive, and a link must be a whole JSON number from 1
    // to 8, not a string.
    Case cases[] = {
        {R"({"colour": "teal", "link": 9})", StripStyle{}},
        {R"({"link": 3})", StripStyle{std::nullopt, 3}},
        {R"({"colour": "Rose", "link": "2"})", StripStyle{}},
        {R"({"colour": "rose", "link": 2.5})", StripStyle{StripColour::rose, std::nullopt}},
        {R"({"colour": "lime", "link": 8})", StripStyle{StripColour::lime, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(StripStyle::fromJson(*json::parse(c.json)), c.style) << c.json;
    // Anything but an object gives no style at all, which differs from the plain style that an
    // object with unusable fields gives.
    EXPECT_FALSE(StripStyle::fromJson(json::Json::array()));
    EXPECT_FALSE(StripStyle(std::nullopt, 0).link.has_value());
    EXPECT_TRUE(StripStyle(std::nullopt, 0).isPlain());

    EXPECT_EQ(StripStyle(StripColour::violet, std::nullopt).toJson(), json::Json({{"colour", "violet"}}));
    EXPECT_EQ(StripStyle(std::nullopt, 4).toJson(), json::Json({{"link", 4}}));
    EXPECT_EQ(StripStyle{}.toJson(), json::Json::object());
}

}  // namespace
}  // namespace quill

#include "core/state/link_groups.h"

namespace quill {
namespace {

TEST(LinkGroups, PartnerFollowsLeaderByDecibels) {
    EXPECT_NEAR(LinkGroups::follow(0.25f, 0.5f, 1.0f), 0.5f, 1e-5);
    EXPECT_NEAR(LinkGroups::follow(0.0f, 0.5f, 1.0f), 0.002f, 1e-5);  // off follows from -60 dB
    EXPECT_EQ(LinkGroups::follow(0.25f, 0.5f, 0.0f), 0.0f);            // no louder than the leader: off
    EXPECT_NEAR(LinkGroups::follow(0.5f, 0.25f, 0.0f), 0.002f, 1e-5);  // louder keeps the difference
    EXPECT_EQ(LinkGroups::follow(3.0f, 0.5f, 4.0f), 4.0f);
    EXPECT_EQ(LinkGroups::decibels(NAN), -60.0f);
    EXPECT_EQ(LinkGroups::decibels(-1), -60.0f);
    EXPECT_NEAR(LinkGroups::decibels(0.5f), -6.0206f, 1e-4);
}

TEST(LinkGroups, PartnersShareTheGroupAndNeverIncludeSelf) {
    std::map<std::string, StripStyle> styles{{"com.a", {std::nullopt, 2}},
                                             {"com.b", {StripColour::rose, 2}},
                                             {"com.c", {std::nullopt, 3}},
                                             {"com.d", {std::nullopt, 2}}};
    // Identifiers match without regard to case, so both "com.A" and "COM.A" are the strip itself
    // and are left out. Results keep the spelling and order of this list.
    std::vector<std::string> among{"com.A", "Com.B", "com.c", "com.d", "COM.A", "com.e"};
    EXPECT_EQ(LinkGroups::partners("com.a", among, styles), (std::vector<std::string>{"Com.B", "com.d"}));
    EXPECT_TRUE(LinkGroups::partners("com.e", among, styles).empty());
    EXPECT_EQ(LinkGroups::valid(9), std::nullopt);
    EXPECT_EQ(LinkGroups::valid(1), 1);
}

}  // namespace
}  // namespace quill
