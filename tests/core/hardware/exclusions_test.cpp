/*
 * Tests which processes must stay out of routing. Exclusions holds protected identifiers,
 * protected prefixes and a user's hidden identifiers, all compared in lower case; isProtected
 * consults the first two, and excludes adds the hidden ones, empty identifiers and the running
 * process. Changes through adding and removing return a new value, so one standard set can serve
 * as the base for many variants.
 */
#include "core/hardware/exclusions.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quill {
namespace {

struct ProtectedCase {
    const char* bundleID;
    bool isProtected;
};

TEST(Exclusions, StandardProtectsTheRouterThePhoneAndSystemServicesInAnyCase) {
    // Both kinds of rule appear here: a prefix also covers longer identifiers, as with the
    // loginwindow helper, while the phone has to match exactly, so its helper is not protected.
    const ProtectedCase cases[] = {
        {"COM.Apple.Audio.Mixer", true},     // lower-cased before the test
        {"com.apple.coreaudiod", true},      // the prefix continues the same word
        {"com.apple.audiox", false},         // "com.apple.audio." needs the dot
        {"com.apple.loginwindow.helper", true},
        {"com.Quillotone.APP", true},
        {"com.quillsip.phone", true},
        {"com.quillsip.phone.helper", false},
        {"com.example.player", false},
        {"", false},
    };
    const Exclusions standard = Exclusions::standard();
    for (const auto& c : cases) EXPECT_EQ(standard.isProtected(c.bundleID), c.isProtected) << c.bundleID;
}

TEST(Exclusions, ExcludesOwnProcessEmptyProtectedAndHidden) {
    const Exclusions hidden = Exclusions::standard().adding("Com.Example.App");
    const int32_t self = int32_t(::getpid());
    // An empty identifier is excluded but not protected, as the last line of this test confirms,
    // so the two questions cannot replace each other.
    EXPECT_TRUE(hidden.excludes("", 4242));
    // The pid decides this one, because the same identifier passes when no pid is given.
    EXPECT_TRUE(hidden.excludes("com.example.anything", self));
    EXPECT_FALSE(hidden.excludes("com.example.anything"));  // default pid never matches
    EXPECT_TRUE(hidden.excludes("com.example.APP"));
    EXPECT_TRUE(hidden.excludes("com.apple.audio.mixer", 4242));
    EXPECT_FALSE(hidden.removing("COM.EXAMPLE.APP").excludes("com.example.app", 4242));
    EXPECT_FALSE(Exclusions::standard().isProtected(""));
}

TEST(Exclusions, InitialiserLowerCasesEveryField) {
    // "Com.A" and "com.a" become equal once lower-cased, so the set keeps a single entry.
    const Exclusions e({"Com.A", "com.a"}, {"Org.Prefix."}, {"Com.Example.App"});
    EXPECT_EQ(e.protectedBundleIDs(), (std::set<std::string>{"com.a"}));
    EXPECT_EQ(e.protectedPrefixes(), (std::vector<std::string>{"org.prefix."}));
    EXPECT_TRUE(e.isProtected("org.PREFIX.tool"));
    EXPECT_TRUE(e.excludes("com.example.APP", 4242));
}

// The name must match as a whole, so "baresip helper" is not taken for the phone; the identifier
// is equally strict about suffixes.
TEST(Exclusions, PhoneIsMatchedByIdentifierOrWholeName) {
    EXPECT_TRUE(Exclusions::isPhone("", "quillsip"));
    EXPECT_TRUE(Exclusions::isPhone("", "BARESIP"));
    EXPECT_FALSE(Exclusions::isPhone("", "baresip helper"));
    EXPECT_TRUE(Exclusions::isPhone("COM.QUILLSIP.PHONE", "Other"));
    EXPECT_FALSE(Exclusions::isPhone("com.quillsip.phone.extra", "Other"));
}

TEST(Exclusions, ProtectedProcessErrorSentence) {
    const ProtectedProcessError error("com.apple.audio.mixer");
    EXPECT_EQ(error.description(),
              "com.apple.audio.mixer is a system audio service or Quillotone itself, and will not be routed.");
    EXPECT_STREQ(error.what(), error.description().c_str());
}

}  // namespace
}  // namespace quill
