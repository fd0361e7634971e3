/*
 * Feeds hand-made peaks and clock times to the code behind the strip meters and checks the
 * readings exactly. The meter tests chain calls: a reading returned for one poll goes in as the
 * previous state of the next, so the times passed must move forward. One test runs the in-place
 * variant beside the copying one and demands equal results after every poll. The last two tests
 * cover the choice of glow state and the generated meters.
 */
#include "core/state/strip_glow.h"
#include "core/state/strip_meter_tick.h"
#include "core/state/synthetic_meters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quill {
namespace {

TEST(StripMeterTick, DecayIsPerFiftyMilliseconds) {
    EXPECT_NEAR(StripMeterTick::decay(0.05), 0.82f, 1e-6);
    EXPECT_NEAR(StripMeterTick::decay(0.1), 0.6724f, 1e-6);
    EXPECT_EQ(StripMeterTick::decay(0), 1.0f);
}

TEST(StripMeterTick, JumpsUpAtOnceAndFallsBackByDecay) {
    StripReadings previous{{"a", StripReading{0.5f, 0.5f, {}}}};
    auto next = StripMeterTick::step(previous, {{"a", {0.3f, 0.6f}}}, 0.82f, 1.0);
    EXPECT_NEAR(next.at("a").left, 0.41f, 1e-6);
    EXPECT_EQ(next.at("a").right, 0.6f);
}

TEST(StripMeterTick, FloorAndUnusablePeaks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The floor is judged on the louder side: "edge" survives through its right peak of 0.001 and
    // keeps its left 0.0004 untouched, while "quiet" has both sides below and gets no entry. NaN,
    // infinite and negative peaks create none either.
    auto next = StripMeterTick::step({}, {{"quiet", {0.0004f, 0.0003f}}, {"edge", {0.0004f, 0.001f}},
                                          {"broken", {nan, inf}}, {"negative", {-1, -1}}},
                                     0.82f, 1.0);
    EXPECT_EQ(next.count("quiet"), 0u);
    EXPECT_EQ(next.count("broken"), 0u);
    EXPECT_EQ(next.count("negative"), 0u);
    ASSERT_EQ(next.count("edge"), 1u);
    EXPECT_EQ(next.at("edge").left, 0.0004f);

    // Below the floor with a lit glow: kept as (0, 0) while the glow fades.
    StripReadings lit{{"quiet", StripReading{0.0f, 0.0f, {}}}};
    lit["quiet"].glow.update(1.0f, 0.9);
    // A decay of 0 removes any carry-over from the old levels, so only the glow lit at 0.9 can
    // keep the entry alive at 1.0.
    next = StripMeterTick::step(lit, {{"quiet", {0.0004f, 0.0003f}}}, 0.0f, 1.0);
    ASSERT_EQ(next.count("quiet"), 1u);
    EXPECT_EQ(next.at("quiet").left, 0.0f);
    EXPECT_GT(next.at("quiet").glow.intensity, 0.0f);
}

TEST(StripMeterTick, VanishedKeyFadesOutAndClippedKeyStays) {
    StripReadings readings = StripMeterTick::step({}, {{"hot", {0.9f, 0.8f}}, {"clip", {0.97f, 0.1f}}}, 0.82f, 10.0);
    StripReadings shown = readings;
    // A key missing from the poll drops to 0 at once instead of decaying to 0.9 * 0.82 = 0.738;
    // only its glow lingers, at half after 0.2 s and gone by 0.4 s.
    readings = StripMeterTick::step(readings, {}, 0.82f, 10.2);
    EXPECT_EQ(readings.at("hot").left, 0.0f);
    EXPECT_NEAR(readings.at("hot").glow.intensity, 0.5f, 1e-5);
    EXPECT_EQ(StripMeterTick::changedKeys(shown, readings), (std::set<std::string>{"clip", "hot"}));

    shown = readings;
    readings = StripMeterTick::step(readings, {}, 0.82f, 10.4);
    EXPECT_EQ(readings.count("hot"), 0u);
    EXPECT_TRUE(readings.at("clip").glow.clipped);
    // "hot" counts as changed because its entry went away, "clip" because its reading still
    // differs from the one at 10.2.
    EXPECT_EQ(StripMeterTick::changedKeys(shown, readings), (std::set<std::string>{"clip", "hot"}));

    shown = readings;
    // The clipped mark has no timeout: almost ten seconds later it still holds the entry, which by
    // now is steady and so no longer reported.
    readings = StripMeterTick::step(readings, {}, 0.82f, 20.0);
    EXPECT_TRUE(readings.at("clip").glow.clipped);
    EXPECT_TRUE(StripMeterTick::changedKeys(shown, readings).empty());
}

// A missing key compares like a silent reading, so dropping "silent" changes nothing on screen,
// while "new" appears with a level and is reported.
TEST(StripMeterTick, ChangedKeysIgnoresSilentReadingsThatDisappear) {
    StripReadings old{{"silent", StripReading{}}, {"same", StripReading{0.2f, 0.2f, {}}}};
    StripReadings now{{"same", StripReading{0.2f, 0.2f, {}}}, {"new", StripReading{0.1f, 0, {}}}};
    EXPECT_EQ(StripMeterTick::changedKeys(old, now), (std::set<std::string>{"new"}));
}

TEST(StripMeterTick, AdvanceInPlaceMatchesStepAndChangedKeys) {
    // Polls that raise, hold, clip, fade, drop, bring back and never bring a strip, 0.05 s apart.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The ten empty polls span 0.5 s, longer than the 0.4 s in which a glow dies, so everything
    // not clipped is gone before the last poll, whose peaks lie below the floor.
    const std::vector<StripPeaks> polls{
        {{"a", {0.5f, 0.2f}}, {"b", {0.98f, 0.1f}}, {"c", {0.0003f, 0}}},
        {{"a", {0.5f, 0.2f}}, {"b", {0.2f, 0.2f}}, {"d", {nan, 0.9f}}},
        {{"a", {0.1f, 0.1f}}},
        {},
        {{"a", {0, 0}}, {"c", {0.4f, -1}}},
        {{"c", {0.4f, 0.4f}}},
        {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
        {{"a", {0.0004f, 0.0004f}}},
    };
    StripReadings stepped{{"silent", StripReading{}}, {"old", StripReading{0.3f, 0.3f, {}}}};
    StripReadings advanced = stepped;
    double at = 5.0;
    // Both states start equal and each is fed its own result, so a difference in one poll would
    // carry into the later ones.
    for (size_t i = 0; i < polls.size(); ++i, at += 0.05) {
        const StripReadings next = StripMeterTick::step(stepped, polls[i], 0.82f, at);
        std::set<std::string> heard;
        // The callback must fire once per changed key, with the new reading, or with the silent
        // one when the key was dropped.
        StripMeterTick::advance(advanced, polls[i], 0.82f, at, [&](const std::string& key, const StripReading& reading) {
            EXPECT_TRUE(heard.insert(key).second) << "poll " << i << ": " << key << " heard twice";
            auto found = next.find(key);
            EXPECT_EQ(reading, found != next.end() ? found->second : StripReading::silent) << "poll " << i << ": " << key;
        });
        EXPECT_EQ(heard, StripMeterTick::changedKeys(stepped, next)) << "poll " << i;
        EXPECT_EQ(advanced, next) << "poll " << i;
        // Moved on only after the comparisons, since changedKeys needs the state from before this
        // poll.
        stepped = next;
    }
    EXPECT_EQ(advanced.size(), 1u) << "only the clipped strip is left";
    EXPECT_TRUE(advanced.at("b").glow.clipped);
}

TEST(StripGlow, StateTable) {
    struct Case { bool playing, routed, muted, eq; StripGlow expected; };
    // Without a route nothing glows. Muting takes away the playing part alone, so a muted strip
    // with its equalizer on still shows the equalizer.
    Case cases[] = {
        {true, false, false, true, StripGlow::none},     {false, true, false, false, StripGlow::none},
        {false, true, false, true, StripGlow::equalizer}, {true, true, false, false, StripGlow::playing},
        {true, true, false, true, StripGlow::both},      {true, true, true, false, StripGlow::none},
        {true, true, true, true, StripGlow::equalizer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripGlows::state(c.playing, c.routed, c.muted, c.eq), c.expected);
    }
    EXPECT_TRUE(StripGlows::pulses(StripGlow::both));
    EXPECT_FALSE(StripGlows::showsEqualizer(StripGlow::playing));
}

TEST(SyntheticMeters, KeysSilenceAndLevels) {
    EXPECT_EQ(SyntheticMeters::key(5), "perf.quillotone.strip005");
    EXPECT_EQ(SyntheticMeters::key(1234), "perf.quillotone.strip1234");
    // Numbers are padded to at least three digits, longer ones stay whole, and negative ones fall
    // back to 0.
    EXPECT_EQ(SyntheticMeters::key(-3), "perf.quillotone.strip000");
    EXPECT_TRUE(SyntheticMeters::isSilent(7));
    EXPECT_FALSE(SyntheticMeters::isSilent(-1));
    EXPECT_TRUE(SyntheticMeters::peaks(0, 1.0).empty());

    for (double t : {0.0, 0.37, 12.5}) {
        auto peaks = SyntheticMeters::peaks(8, t);
        std::set<std::string> keys;
        for (const auto& [key, level] : peaks) {
            keys.insert(key);
            EXPECT_LE(level.left, 0.98855f);
            // The lower bound is -30 dB as an amplitude, about 0.0316, with 0.1 % slack for float
            // rounding.
            EXPECT_GE(level.left, std::pow(10.0f, -30.0f / 20.0f) * 0.999f);
        }
        std::set<std::string> expected;
        // Strips 3 and 7 are silent and must be absent from the map, not present with a level of
        // 0.
        for (int n : {0, 1, 2, 4, 5, 6}) expected.insert(SyntheticMeters::key(n));
        EXPECT_EQ(keys, expected);
    }
}

}  // namespace
}  // namespace quill
