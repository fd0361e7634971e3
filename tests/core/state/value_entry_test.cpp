/*
 * Checks how typed text becomes a fader level, a signed gain or a balance, and how arrow keys
 * become steps. The text tests are tables in which an empty optional means the entry is refused,
 * as distinct from a valid 0 or off.
 */
#include "core/state/key_nudge.h"
#include "core/state/value_entry.h"
#include "core/state/version.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace quill {
namespace {

// Off is minus infinity in decibels, which still compares equal to itself, so the tables can use
// it like any other value.
constexpr float kOff = -INFINITY;

TEST(ValueEntry, FaderTable) {
    struct Case { const char* text; std::optional<float> db; };
    // Typographic minus signs and a decimal comma are accepted. Values above 12 are clamped, while
    // the minimum itself already means off: -60 is off, -59.9 is a level.
    Case cases[] = {
        {"-6", -6.0f},      {"−6 dB", -6.0f},     {"-6,0 decibels", -6.0f}, {"–6DB", -6.0f},
        {"+3", 3.0f},       {"20", 12.0f},        {"-60", kOff},            {"-59.9", -59.9f},
        {"-59", -59.0f},    {"off", kOff},        {"Mute", kOff},           {"-∞", kOff},
        {"inf", kOff},      {"  silence\n", kOff}, {"U", 0.0f},             {"unity", 0.0f},
        {"loud", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},  {"12 decibel", std::nullopt},
        {"1e1", 10.0f},     {"5 5", std::nullopt}, {"nan", std::nullopt},   {"db", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueEntry::faderDB(c.text), c.db) << c.text;
    // With a minimum of -80 the same kind of entry stays a level, and the maximum of 6 now does
    // the clamping.
    EXPECT_EQ(ValueEntry::faderDB("-70", -80, 6), -70.0f);
    EXPECT_EQ(ValueEntry::faderDB("9", -80, 6), 6.0f);
}

TEST(ValueEntry, NumberReadsWholeFiniteCNumbers) {
    struct Case { const char* text; std::optional<float> value; };
    // The whole text must be the number, without even a leading space. 1e60 fits a double but not
    // a float, so it is refused too. The exponent alone does not decide: 0.001e400 is 1e397 and
    // still too large.
    Case cases[] = {
        {"1e1", 10.0f}, {"+2.5", 2.5f}, {".5", 0.5f}, {"-0.25", -0.25f}, {"0x10", 16.0f},
        {"5 5", std::nullopt}, {" 5", std::nullopt}, {"5x", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e60", std::nullopt},
        // Beyond what a double holds: too large is no number, too small is 0.
        {"1e999", std::nullopt}, {"-1e999", std::nullopt}, {"0.001e400", std::nullopt}, {"0x1p99999", std::nullopt},
        {"1e-999", 0.0f}, {"-1e-999", -0.0f}, {"1000e-1000", 0.0f}, {"1e99999999999999999999", std::nullopt},
        {"1e-99999999999999999999", 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueEntry::number(c.text), c.value) << c.text;
}

TEST(ValueEntry, Gain) {
    EXPECT_DOUBLE_EQ(ValueEntry::gain(0), 1.0);
    EXPECT_NEAR(ValueEntry::gain(-6.0206f), 0.5, 1e-5);
    EXPECT_EQ(ValueEntry::gain(kOff), 0.0);
    // NaN turns into silence instead of reaching the audio as a gain.
    EXPECT_EQ(ValueEntry::gain(NAN), 0.0);
}

TEST(ValueEntry, SignedDBTable) {
    struct Case { const char* text; std::optional<float> db; };
    Case cases[] = {{"flat", 0.0f},  {"c", 0.0f},  {"Unity", 0.0f}, {"+15", 12.0f},
                    {"-20 dB", -12.0f}, {"3,5", 3.5f}, {"x", std::nullopt}, {"", std::nullopt}};
    // The limit of 12 applies in both directions, so -20 becomes -12 and nothing here means off.
    for (const auto& c : cases) EXPECT_EQ(ValueEntry::signedDB(c.text, 12), c.db) << c.text;
}

TEST(ValueEntry, BalanceTable) {
    struct Case { const char* text; std::optional<float> value; };
    // Entries are percentages, clamped to the range -1 to 1, with right positive. A left prefix
    // negates the number after it, so "l-30" ends up at 0.3 on the right. A side without a number
    // is refused.
    Case cases[] = {
        {"c", 0.0f},     {"0", 0.0f},      {"Mid", 0.0f},     {"L 30", -0.3f},  {"left30%", -0.3f},
        {"r100", 1.0f},  {"30", 0.3f},     {"-30", -0.3f},    {"250", 1.0f},    {"left", std::nullopt},
        {"r", std::nullopt}, {"l-30", 0.3f}, {"Right 20 %", 0.2f}, {"", std::nullopt}, {"loud", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueEntry::balance(c.text), c.value) << c.text;
}

TEST(KeyNudge, StepsAndStepSizes) {
    using KeyNudge::Arrow;
    // With the flag set, left and right give no step, while up and down keep working.
    EXPECT_EQ(KeyNudge::steps(Arrow::left, true), std::nullopt);
    EXPECT_EQ(KeyNudge::steps(Arrow::right, true), std::nullopt);
    EXPECT_EQ(KeyNudge::steps(Arrow::up, false), 1);
    EXPECT_EQ(KeyNudge::steps(Arrow::down, true), -1);
    EXPECT_EQ(KeyNudge::steps(Arrow::left, false), -1);
    // With the flag set the smaller of the two sizes wins, so a step already finer than 0.1 is not
    // made coarser.
    EXPECT_EQ(KeyNudge::step(0.5f, 0.1f, true), 0.1f);
    EXPECT_EQ(KeyNudge::step(0.5f, 0.1f, false), 0.5f);
    EXPECT_EQ(KeyNudge::step(0.05f, 0.1f, true), 0.05f);
}

// Pins the exact text, so changing the version means changing this line too.
TEST(Version, DisplayText) { EXPECT_EQ(Version::display(), "0.2.0 (2)"); }

}  // namespace
}  // namespace quill
