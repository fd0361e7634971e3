/*
 * Covers lowering other apps while a trigger app plays: how the settings are stored, and the rules
 * that turn them into a gain. DuckSettings is checked for its clamping and for JSON decoding that
 * survives bad values. The Duck functions then follow the order of use: is a trigger playing,
 * which level is the target, how far to move in this step, what factor results, and which apps may
 * be lowered. They are called with plain values, so no server is needed.
 */
#include "core/hardware/duck_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quill {
namespace {

using nlohmann::json;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(DuckSettings, ClampedKeepsDepthBetween3And30) {
    // Infinities and NaN give the default of 12 and not the nearest limit, so -inf becomes 12
    // while -5 becomes 3.
    const std::pair<float, float> cases[] = {{2, 3}, {31, 30}, {12.5f, 12.5f}, {inf, 12}, {-inf, 12}, {nan, 12}, {-5, 3}};
    for (auto [in, out] : cases) EXPECT_EQ(DuckSettings::clamped(in), out) << in;
    EXPECT_EQ(DuckSettings(true, {}, 100).depthDB, 30);
    DuckSettings assigned;
    assigned.depthDB = 100;  // direct assignment is not clamped
    EXPECT_EQ(assigned.depthDB, 100);
}

TEST(DuckSettings, DecodingFallsBackKeyByKey) {
    struct Case {
        const char* text;
        DuckSettings expected;
    };
    // A value of the wrong type costs just its own key: 1 is not accepted as a boolean, and one
    // number among the triggers discards the whole list. 1e300 is too large for a float but must
    // give 30, not the 12 that infinity gets, so the range has to be applied before narrowing.
    const Case cases[] = {
        {R"({"enabled": true})", DuckSettings(true, {}, 12)},
        {R"({"depthDB": 100})", DuckSettings(false, {}, 30)},
        {R"({"depthDB": 0})", DuckSettings(false, {}, 3)},
        {R"({"depthDB": "18"})", DuckSettings(false, {}, 12)},
        {R"({"depthDB": 1e300})", DuckSettings(false, {}, 30)},
        {R"({"enabled": 1, "triggers": ["us.zoom.xos", 3]})", DuckSettings(false, {}, 12)},
        {R"({"enabled": false, "triggers": ["us.zoom.xos", "com.apple.FaceTime"], "depthDB": 18.5})",
         DuckSettings(false, {"us.zoom.xos", "com.apple.FaceTime"}, 18.5f)},
        {R"({"triggers": "us.zoom.xos"})", DuckSettings()},
        {R"({})", DuckSettings()},
    };
    for (const auto& c : cases) EXPECT_EQ(json::parse(c.text).get<DuckSettings>(), c.expected) << c.text;
    // There is no fallback for a document that is not an object; the caller has to handle the
    // exception.
    EXPECT_THROW(json::parse("[]").get<DuckSettings>(), json::type_error);
    EXPECT_THROW(json::parse("12").get<DuckSettings>(), json::type_error);
}

TEST(DuckSettings, EncodesAllKeysWithShortestDepth) {
    // 12.1f widened to double would print as 12.100000381469727, so the encoder has to choose the
    // shortest decimal that reads back as the same float. The keys come out in alphabetical order
    // because json sorts them.
    const json j = DuckSettings(true, {"us.zoom.xos"}, 12.1f);
    EXPECT_EQ(j.dump(), R"({"depthDB":12.1,"enabled":true,"triggers":["us.zoom.xos"]})");
    EXPECT_EQ(j.get<DuckSettings>(), DuckSettings(true, {"us.zoom.xos"}, 12.1f));
}

AudioProcess process(const char* bundleID, bool playing, bool excluded = false) {
    AudioProcess p;
    p.bundleID = bundleID;
    p.isRunningOutput = playing;
    p.isExcluded = excluded;
    return p;
}

TEST(Duck, TriggerNeedsAPlayingProcessWithTheIdentifierInAnyCase) {
    const std::vector<std::string> triggers = {"US.Zoom.XOS"};
    EXPECT_FALSE(Duck::triggerActive(triggers, {process("us.zoom.xos", false)}));
    EXPECT_TRUE(Duck::triggerActive(triggers, {process("com.example.a", true), process("us.zoom.xos", true)}));
    // The trigger is itself excluded here and still counts, since exclusion limits what may be
    // routed and not what is listened for.
    EXPECT_TRUE(Duck::triggerActive({"com.quillsip.phone"}, {process("com.quillsip.phone", true, true)}));
    EXPECT_FALSE(Duck::triggerActive({}, {process("us.zoom.xos", true)}));
    EXPECT_FALSE(Duck::triggerActive(triggers, {}));
    EXPECT_FALSE(Duck::triggerActive(triggers, {process("us.zoom.xos.helper", true)}));
}

TEST(Duck, TargetSlewAndFactor) {
    EXPECT_EQ(Duck::targetDB(false, 12), 0);
    EXPECT_EQ(Duck::targetDB(true, nan), -12);
    EXPECT_EQ(Duck::targetDB(true, 40), -30);
    EXPECT_EQ(Duck::targetDB(true, 1), -3);

    struct SlewCase {
        float current, target;
        double seconds;
        float expected;
    };
    // The first two rows give the speeds: 3.75 dB down in 0.025 s is 150 dB per second, and 0.5 dB
    // up is 20 dB per second. A step that would overshoot stops at the target. No elapsed time,
    // negative time or a NaN level jumps straight to the target, and a NaN target counts as 0.
    const SlewCase cases[] = {
        {0, -12, 0.025, -3.75f}, {-12, 0, 0.025, -11.5f}, {-1, -12, 1, -12},     {-12, 0, 1, 0},
        {-5, -12, 0, -12},       {nan, -12, 0.025, -12},  {-3, nan, 0.025, 0},   {-3, -6, -1, -6},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(Duck::slew(c.current, c.target, c.seconds), c.expected) << c.current << " to " << c.target;

    EXPECT_NEAR(Duck::factor(-6), 0.501f, 0.001f);
    EXPECT_EQ(Duck::factor(0), 1);
    EXPECT_EQ(Duck::factor(3), 1);
    // Taken literally, -inf dB would be a factor of 0 and silence the app; bad levels leave it at
    // full volume instead.
    EXPECT_EQ(Duck::factor(-inf), 1);
    EXPECT_EQ(Duck::factor(nan), 1);
}

TEST(Duck, MayDuckNeverTheTriggerProtectedOrNameless) {
    const DuckSettings settings(true, {"us.zoom.xos"});
    const Exclusions standard = Exclusions::standard();
    EXPECT_FALSE(Duck::mayDuck("US.ZOOM.XOS", settings, standard));
    EXPECT_FALSE(Duck::mayDuck("", settings, standard));
    EXPECT_FALSE(Duck::mayDuck("com.apple.audio.mixer", settings, standard));
    EXPECT_TRUE(Duck::mayDuck("com.spotify.client", settings, standard));
    // Adding an identifier hides the app without protecting it, and mayDuck looks at protection
    // alone, so a hidden app can still be lowered.
    EXPECT_TRUE(Duck::mayDuck("com.spotify.client", settings, standard.adding("com.spotify.client")));
}

}  // namespace
}  // namespace quill
