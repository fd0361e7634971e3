/*
 * Checks the arithmetic behind resizable controls: a size gives a scale factor, a control's length
 * gives a step, and the step then decides how values snap and how many decimals their text shows.
 * The functions are called directly with tables of inputs and expected results. Zero, negative,
 * infinite and NaN inputs are included because they must yield a usable default.
 */
#include "core/rules/control_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace CS = quill::ControlScale;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The cases fit a base size of 940 by 900 with the result held between 1 and 1.9. For 2000 x 1200
// the height decides: 1200 / 900 = 1.333, less than 2000 / 940.
TEST(ControlScaleTest, FactorScalesByTheDimensionThatGrewLeast) {
    struct Case { double w, h, factor; };
    const std::vector<Case> cases{
        {940, 900, 1.0}, {800, 700, 1.0}, {1410, 900, 1.0}, {1410, 1350, 1.5}, {2000, 1200, 1.2 / 0.9},
        {1880, 1800, 1.9}, {10000, 10000, 1.9}, {5000, 900, 1.0}, {inf, 1200, 1.0}, {1200, nan, 1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(CS::factor(c.w, c.h), c.factor) << c.w << " x " << c.h;
}

// With 300 points over 32 dB, one dB is 9.4 points: a 0.25 step moves 2.3, too few, and 0.5 moves
// 4.7. At 90 points even 1 dB moves under three, yet the coarsest step is still returned.
TEST(ControlScaleTest, StepIsTheFinestThatMovesAtLeastThreePoints) {
    struct Case { double points, span; float step; };
    const std::vector<Case> db{
        {90, 32, 1.0f}, {100, 32, 1.0f}, {300, 32, 0.5f}, {700, 32, 0.25f}, {1000, 32, 0.1f},
        {0, 32, 1.0f}, {-5, 32, 1.0f}, {inf, 32, 1.0f}, {300, 0, 1.0f}, {300, nan, 1.0f},
    };
    for (const auto& c : db) EXPECT_EQ(CS::dbStep(c.points, c.span), c.step) << c.points << " over " << c.span;
    struct BCase { double points; float step; };
    const std::vector<BCase> balance{
        {200, 0.05f}, {400, 0.02f}, {600, 0.02f}, {800, 0.01f}, {0, 0.05f}, {-1, 0.05f}, {nan, 0.05f},
    };
    for (const auto& c : balance) EXPECT_EQ(CS::balanceStep(c.points), c.step) << c.points;
}

TEST(ControlScaleTest, SnapClampsAndRoundsOnTheThousandthsGrid) {
    EXPECT_EQ(CS::snap(0.3f, 0.1f, 12), 0.3f);
    EXPECT_EQ(CS::snap(0.26f, 0.1f, 12), 0.3f);
    EXPECT_EQ(CS::snap(std::nanf(""), 1, 12), 0.0f);
    EXPECT_EQ(CS::snap(INFINITY, 1, 12), 0.0f);
    EXPECT_EQ(CS::snap(20.0f, 0.25f, 12), 12.0f);
    // Clamping comes first: -20 becomes -12.4, and the nearest multiple of 5 is -10. The result
    // can therefore lie inside the limit.
    EXPECT_EQ(CS::snap(-20.0f, 5.0f, 12.4f), -10.0f);
    // A step of zero means no grid, so the value passes unrounded.
    EXPECT_EQ(CS::snap(0.123456f, 0.0f, 1.0f), 0.123456f);
    EXPECT_EQ(CS::snap(-0.25f, 0.5f, 1.0f), -0.5f);  // halves away from zero
}

TEST(ControlScaleTest, Decimals) {
    EXPECT_EQ(CS::decimals(1), 0);
    EXPECT_EQ(CS::decimals(0.5f), 1);
    EXPECT_EQ(CS::decimals(0.25f), 2);
    EXPECT_EQ(CS::decimals(0.1f), 1);
    EXPECT_EQ(CS::decimals(std::nanf("")), 1);
    EXPECT_EQ(CS::neededDecimals(3.004f), 0);
    EXPECT_EQ(CS::neededDecimals(2.5f), 1);
    EXPECT_EQ(CS::neededDecimals(1.234f), 2);
}

TEST(ControlScaleTest, ReadoutText) {
    struct Case { float value, step; const char* text; };
    const std::vector<Case> cases{
        {0, 1, "0 dB"}, {0, 0.25f, "0.00 dB"}, {3, 0.5f, "+3.0 dB"}, {-2.5f, 1, "-2.5 dB"},
        {1.234f, 1, "+1.23 dB"}, {-0.004f, 1, "0 dB"}, {INFINITY, 1, "0 dB"}, {0.25f, 1, "+0.25 dB"},
        {-0.0004f, 0.1f, "0.0 dB"}, {12, 0.1f, "+12.0 dB"},
    };
    for (const auto& c : cases) EXPECT_EQ(CS::dbText(c.value, c.step), c.text) << c.value << " at " << c.step;
    EXPECT_EQ(CS::dbText(-0.5f, 0.5f, ""), "-0.5");
}

}  // namespace
