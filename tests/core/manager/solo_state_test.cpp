/*
 * Pins down which applications fall silent under solo, which count as call applications, and what
 * a lock holds back. SoloState keeps two collections, soloed identifiers and safe overrides, and
 * silences weighs both for one application. The calls that change them return whether anything
 * changed, and many expectations rest on that. The ShowLock checks keep no state: the lock is
 * passed in as a flag each time.
 */
#include "core/manager/show_lock.h"
#include "core/manager/solo_state.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(SoloState, IdentifiersAreKeptLowerCasedAndMatchedInAnyCase) {
    // Spellings that differ only in case fold into one entry in both collections. Only the size of
    // the override map is checked, so which of the two values wins stays open.
    const SoloState state({"Com.Example.Player", "com.example.PLAYER"}, {{"Com.X", true}, {"com.x", false}});
    EXPECT_EQ(state.soloed, (std::set<std::string>{"com.example.player"}));
    EXPECT_EQ(state.safeOverrides.size(), 1u);
    EXPECT_TRUE(state.isSoloed("COM.EXAMPLE.PLAYER"));
    EXPECT_TRUE(state.isActive());
}

TEST(SoloState, SilencesOnlyWhatIsNeitherSoloedNorSafe) {
    SoloState state;
    EXPECT_FALSE(state.silences("com.example.browser"));  // nothing soloed
    state.toggle("com.example.player", false);
    EXPECT_FALSE(state.silences("com.example.player"));
    EXPECT_TRUE(state.silences("com.example.browser"));
    EXPECT_FALSE(state.silences("us.zoom.xos"));          // a call application is safe by default
    // An explicit false outweighs the default, so the call application is silenced like the
    // browser.
    state.setSafe("us.zoom.xos", false);
    EXPECT_TRUE(state.silences("us.zoom.xos"));
}

TEST(SoloState, ToggleExclusiveAndPlain) {
    SoloState state;
    EXPECT_FALSE(state.toggle("", false));
    EXPECT_TRUE(state.toggle("A", false));
    EXPECT_TRUE(state.toggle("b", false));
    EXPECT_TRUE(state.toggle("c", true));  // exclusive while others are soloed: only it
    EXPECT_EQ(state.soloed, (std::set<std::string>{"c"}));
    EXPECT_TRUE(state.toggle("C", true));  // exclusive of the only soloed one: nothing
    EXPECT_TRUE(state.soloed.empty());
    EXPECT_TRUE(state.toggle("a", false));
    EXPECT_TRUE(state.toggle("a", false));  // plain toggle removes again
    EXPECT_FALSE(state.clear());
    state.toggle("a", false);
    // Soloed as "a" and removed as "A"; the second removal finds nothing and reports no change.
    EXPECT_TRUE(state.remove("A"));
    EXPECT_FALSE(state.remove("a"));
}

TEST(SoloState, SafeOverridesAreStoredOnlyWhereTheyDifferFromTheDefault) {
    SoloState state;
    EXPECT_TRUE(state.setSafe("com.hnc.discord", false));
    EXPECT_EQ(state.safeOverrides, (std::map<std::string, bool>{{"com.hnc.discord", false}}));
    EXPECT_TRUE(state.setSafe("com.hnc.discord", true));  // back to the default removes the override
    EXPECT_TRUE(state.safeOverrides.empty());
    // Already the default with no override stored, so nothing changes.
    EXPECT_FALSE(state.setSafe("com.hnc.discord", true));
    EXPECT_TRUE(state.setSafe("com.example.player", true));
    EXPECT_EQ(state.safeOverrides.at("com.example.player"), true);
    EXPECT_FALSE(state.setSafe("", true));
    EXPECT_FALSE(state.setSafe("com.QuillSIP.phone", false));  // the phone stays safe
    // No override is stored here: the name inside the identifier is enough, even with "-helper"
    // attached.
    EXPECT_TRUE(state.isSafe("org.example.quillsip-helper"));
}

TEST(CallApps, KnownIdentifiersTheirProcessesAndThePhone) {
    struct Case { const char* id; bool call; };
    const Case cases[] = {
        {"us.zoom.xos", true},
        {"US.ZOOM.XOS", true},
        {"com.microsoft.teams2.helper", true},
        {"com.microsoft.teamsx", false},       // extended without a dot
        {"com.microsoft.teams2", true},
        {"com.goto.gotomeeting", true},
        {"com.example.quillsip", true},
        {"com.example.player", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CallApps::isCallApp(c.id), c.call) << c.id;
    EXPECT_TRUE(CallApps::isAlwaysSafe("com.QUILLSIP.phone"));
    // Narrower than isCallApp: a call application can lose its safe status through setSafe, the
    // phone cannot.
    EXPECT_FALSE(CallApps::isAlwaysSafe("us.zoom.xos"));
}

TEST(ShowLock, LockedRefusesOnlyHoldingAndForgetting) {
    // The order matters, as the checks below pick actions by index: 0 and 1 are the ones a lock
    // refuses.
    const AnchorAction actions[] = {AnchorAction::anchor("spk", std::nullopt), AnchorAction::forget(),
                                    AnchorAction::restore("hp"), AnchorAction::none(), AnchorAction::wait()};
    for (const auto& a : actions) EXPECT_TRUE(ShowLock::allows(a, false));
    EXPECT_FALSE(ShowLock::allows(actions[0], true));
    EXPECT_FALSE(ShowLock::allows(actions[1], true));
    EXPECT_TRUE(ShowLock::allows(actions[2], true));
    EXPECT_TRUE(ShowLock::allows(actions[3], true));
    EXPECT_TRUE(ShowLock::allows(actions[4], true));
    EXPECT_TRUE(ShowLock::allowsAutomaticRebuild(false));
    EXPECT_FALSE(ShowLock::allowsAutomaticRebuild(true));
}

TEST(ShowLock, AutoAppsKeepOnlyThoseRoutedBeforeWhileLocked) {
    const std::vector<std::string> fresh = {"c", "a", "b"};
    EXPECT_EQ(ShowLock::autoApps(fresh, {}, false), fresh);
    EXPECT_TRUE(ShowLock::autoApps(fresh, {}, true).empty());
    // The order comes from fresh, not from the earlier list, and "x" is not added because it is
    // not in fresh.
    EXPECT_EQ(ShowLock::autoApps(fresh, {"b", "x", "c"}, true), (std::vector<std::string>{"c", "b"}));
}

}  // namespace
}  // namespace quill
