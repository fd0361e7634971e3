/*
 * Checks that visual settings stay usable whatever they are built from. Words must convert to
 * modes, palettes and themes and back, and a shape that the mode doesn't offer must give way to
 * one it does. Colours are computed in two steps, from a band's position to hue, saturation and
 * brightness, and from there to RGB. VisualSettings brings these choices together: its constructor
 * corrects the shape, while numbers are corrected only when clamped() is called.
 */
#include "core/rules/visual_mode.h"
#include "core/rules/visual_palette.h"
#include "core/rules/visual_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quill;

namespace {

TEST(VisualModeTest, WordsRoundTripAndOnlyExactWordsParse) {
    // The parsers return optionals, and an empty one is unequal to any mode, so a word missing
    // from the parser fails here as well.
    for (auto mode : VisualModes::allCases) EXPECT_EQ(visualModeFromWord(toWord(mode)), mode) << toWord(mode);
    EXPECT_EQ(toWord(VisualMode::tree), "Fractal Tree");
    EXPECT_EQ(toWord(VisualMode::maze), "Maze Muncher");
    EXPECT_FALSE(visualModeFromWord("Lava"));
    EXPECT_FALSE(visualModeFromWord("lava lamp"));
    for (auto palette : VisualPalettes::allCases) EXPECT_EQ(visualPaletteFromWord(toWord(palette)), palette);
    EXPECT_FALSE(visualPaletteFromWord("spectrum"));
    for (auto theme : VisualThemes::allCases) EXPECT_EQ(visualThemeFromWord(toWord(theme)), theme);
    EXPECT_FALSE(visualThemeFromWord("night"));
    for (auto mode : VisualPerformances::allCases) EXPECT_EQ(visualPerformanceFromWord(toWord(mode)), mode);
    EXPECT_EQ(toWord(VisualPerformance::lowPower), "Low power");
    EXPECT_EQ(toWord(VisualPerformance::automatic), "Auto");
    // One capital letter differs from the accepted "Low power".
    EXPECT_FALSE(visualPerformanceFromWord("Low Power"));
}

TEST(VisualModeTest, ShapesAndGpuTraits) {
    struct Case {
        VisualMode mode;
        std::optional<std::string> chosen;
        std::string shape;
    };
    // A shape is kept only if its mode offers it; otherwise the mode's default is used, as when
    // nothing was chosen. Tree has no shapes, so its answer is empty whatever was asked for.
    const std::vector<Case> cases{
        {VisualMode::mandala, "Neon", "Circles"},
        {VisualMode::maze, "Neon", "Neon"},
        {VisualMode::spaceRocks, "Neon", "Neon"},
        {VisualMode::tree, "Anything", ""},
        {VisualMode::circuit, std::nullopt, "3D Fly-over"},
        {VisualMode::flowers, "rose", "Daisy"},  // case-sensitive
        {VisualMode::forest, "Bare Winter Trees", "Bare Winter Trees"},
    };
    for (const auto& c : cases) EXPECT_EQ(VisualModes::shape(c.mode, c.chosen), c.shape) << toWord(c.mode);

    EXPECT_EQ(VShape::index("CRT", VisualMode::spaceRocks), 2);
    EXPECT_EQ(VShape::index("Stars", VisualMode::psychedelic), 3);
    // An unknown shape gives index 0, the same as the first shape, so callers can't use the index
    // to tell whether a name was valid.
    EXPECT_EQ(VShape::index("Zigzag", VisualMode::spaceRocks), 0);
    EXPECT_EQ(VShape::index("Dots", VisualMode::julia), 0);
    EXPECT_EQ(VisualModes::shapes(VisualMode::ocean).size(), 3u);
    EXPECT_TRUE(VisualModes::shapes(VisualMode::lava).empty());

    for (auto mode : VisualModes::allCases) {
        // The expected answer is spelled out for each listed mode, so a mode added to allCases
        // counts as not preferring Metal until it is named here.
        const bool gpu = mode == VisualMode::julia || mode == VisualMode::psychedelic || mode == VisualMode::lava;
        EXPECT_EQ(VisualModes::prefersMetal(mode), gpu) << toWord(mode);
    }
    EXPECT_EQ(VisualModes::metalIndex(VisualMode::julia), 0);
    EXPECT_EQ(VisualModes::metalIndex(VisualMode::psychedelic), 1);
    EXPECT_EQ(VisualModes::metalIndex(VisualMode::lava), 2);
    EXPECT_TRUE(VisualModes::usesSymmetry(VisualMode::laser));
    EXPECT_FALSE(VisualModes::usesCount(VisualMode::laser));
    EXPECT_TRUE(VisualModes::usesCount(VisualMode::forest));
    EXPECT_FALSE(VisualModes::usesSymmetry(VisualMode::rings));
}

TEST(VisualPaletteTest, RampsAcrossTheBands) {
    struct Case {
        VisualPalette palette;
        int index, count;
        double cycle;
        bool light;
        VisualHSB expected;
    };
    // Position along the ramp is index / (count - 1): band 32 of 33 is at 1 and band 16 at 0.5. A
    // single band would divide by zero, so it is placed at 0 and matches the row above it, even
    // with index 5. The infinite cycle in the last row must still lead to a finite hue.
    const std::vector<Case> cases{
        {VisualPalette::spectrum, 32, 33, 0, false, {0.77, 0.8, 1.0}},
        {VisualPalette::spectrum, 0, 33, 0, false, {0.985, 0.95, 0.78}},
        {VisualPalette::spectrum, 5, 1, 0, false, {0.985, 0.95, 0.78}},  // one band: t = 0
        {VisualPalette::mono, 32, 33, 0, true, {0.53, 0.2, 0.72}},
        {VisualPalette::ocean, 32, 33, 0, false, {0.46, 0.55, 1.0}},
        {VisualPalette::rainbow, 16, 33, 0.5, false, {0.895, 1.0, 1.0}},
        {VisualPalette::acid, 0, 33, 0, true, {0.25, 1.0, 0.72}},
        {VisualPalette::sunset, 0, 33, std::numeric_limits<double>::infinity(), false, {0.0, 0.9, 0.6}},
    };
    for (const auto& c : cases) {
        const auto hsb = VisualPalettes::hsb(c.palette, c.index, c.count, c.cycle, c.light);
        SCOPED_TRACE(std::string(toWord(c.palette)) + " " + std::to_string(c.index));
        EXPECT_NEAR(hsb.hue, c.expected.hue, 1e-12);
        EXPECT_NEAR(hsb.saturation, c.expected.saturation, 1e-12);
        EXPECT_NEAR(hsb.brightness, c.expected.brightness, 1e-12);
    }
}

TEST(VisualPaletteTest, HexconeConversion) {
    struct Case {
        VisualHSB hsb;
        RGBComponents rgb;
    };
    // In the fourth row the largest channel is the brightness, 0.8, and the smallest is 0.8 * (1 -
    // 0.5) = 0.4; hue 0.5 is cyan, so red is the low one. Hue 1.25 wraps to 0.25, halfway from
    // yellow to green, where red is half of green. With no saturation the hue has no effect and
    // the result is grey.
    const std::vector<Case> cases{
        {{0, 1, 1}, {1, 0, 0}},
        {{1.0 / 3, 1, 1}, {0, 1, 0}},
        {{2.0 / 3, 1, 1}, {0, 0, 1}},
        {{0.5, 0.5, 0.8}, {0.4, 0.8, 0.8}},
        {{1.25, 1, 0.5}, {0.25, 0.5, 0}},  // hue wraps
        {{0.9, 0, 0.3}, {0.3, 0.3, 0.3}},
    };
    for (const auto& c : cases) {
        const auto rgb = c.hsb.rgb();
        EXPECT_NEAR(rgb.r, c.rgb.r, 1e-12) << c.hsb.hue;
        EXPECT_NEAR(rgb.g, c.rgb.g, 1e-12) << c.hsb.hue;
        EXPECT_NEAR(rgb.b, c.rgb.b, 1e-12) << c.hsb.hue;
    }
}

TEST(VisualSettingsTest, DefaultsAndShapeNormalisation) {
    const VisualSettings fresh;
    EXPECT_EQ(fresh.mode, VisualMode::circuit);
    // The same shape that VisualModes::shape gives for circuit when nothing is chosen.
    EXPECT_EQ(fresh.shape, "3D Fly-over");
    EXPECT_EQ(fresh.palette, VisualPalette::spectrum);
    EXPECT_EQ(fresh.theme, VisualTheme::night);
    EXPECT_FALSE(fresh.cycle);
    EXPECT_EQ(fresh.count, 1);
    EXPECT_EQ(fresh.detail, 0.6);
    EXPECT_EQ(fresh.symmetry, 6);
    EXPECT_EQ(fresh.speed, 1);
    EXPECT_EQ(fresh.sensitivity, 1);
    EXPECT_EQ(fresh.glow, 0.5);
    EXPECT_FALSE(fresh.freeze);
    EXPECT_FALSE(fresh.followGlow);
    EXPECT_EQ(fresh.performance, VisualPerformance::automatic);

    EXPECT_EQ(VisualSettings(VisualMode::laser, std::string("Tunnel")).shape, "Tunnel");
    // Laser doesn't offer "Neon", so the constructor replaces it with the mode's default.
    EXPECT_EQ(VisualSettings(VisualMode::laser, std::string("Neon")).shape, "Fan");
    // The initialiser keeps numbers as given; only clamped() brings them into range.
    const VisualSettings wild(VisualMode::julia, std::nullopt, VisualPalette::neon, true, VisualTheme::black, 9);
    // 9 has to survive construction, so code that needs numbers in range must call clamped()
    // first.
    EXPECT_EQ(wild.count, 9);
    EXPECT_EQ(wild.shape, "");
    EXPECT_EQ(VisualThemes::initial(true), VisualTheme::sky);
    EXPECT_EQ(VisualThemes::initial(false), VisualTheme::night);
    EXPECT_TRUE(VisualThemes::isLight(VisualTheme::sky));
    EXPECT_FALSE(VisualThemes::isLight(VisualTheme::black));
}

TEST(VisualSettingsTest, ClampedBringsEveryNumberIntoItsRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    VisualSettings s(VisualMode::maze, std::string("CRT"), VisualPalette::acid, true, VisualTheme::sky,
                     /*count*/ 0, /*detail*/ nan, /*symmetry*/ 1, /*speed*/ 7, /*sensitivity*/ -inf, /*glow*/ inf,
                     true, true, VisualPerformance::best);
    // Writing the field directly bypasses the constructor's check, which leaves clamped() to
    // repair the shape.
    s.shape = "Bogus";
    const auto c = s.clamped();
    // Finite numbers move to the nearest limit: count 0 to 1, symmetry 1 to 2, speed 7 to 3. NaN
    // and both infinities take the field's default instead, so an infinite glow becomes 0.5 and
    // not the top of its range.
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.detail, 0.6);
    EXPECT_EQ(c.symmetry, 2);
    EXPECT_EQ(c.speed, 3);
    EXPECT_EQ(c.sensitivity, 1);
    EXPECT_EQ(c.glow, 0.5);
    EXPECT_EQ(c.shape, "Neon");
    EXPECT_EQ(c.mode, VisualMode::maze);
    EXPECT_EQ(c.palette, VisualPalette::acid);
    EXPECT_TRUE(c.cycle && c.freeze && c.followGlow);
    EXPECT_EQ(c.theme, VisualTheme::sky);
    EXPECT_EQ(c.performance, VisualPerformance::best);
    // The last argument is the fallback for values that aren't finite. It plays no part in these
    // two calls: 0.3 is in range and stays, and 0.1 rises to the lower limit, 0.25.
    EXPECT_EQ(VisualSettings::clamp(0.3, VisualSettings::sensitivityRange, 1), 0.3);
    EXPECT_EQ(VisualSettings::clamp(0.1, VisualSettings::sensitivityRange, 1), 0.25);
    // The defaults must lie inside their own ranges, or clamping fresh settings would change them.
    EXPECT_EQ(VisualSettings().clamped(), VisualSettings());
}

}  // namespace
