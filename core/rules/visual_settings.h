#pragma once
// The settings record the visualiser window stores and hands to the engine every frame, with its
// legal ranges and clamping rule, and the background themes and performance modes.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/rules/visual_mode.h"
#include "core/rules/visual_palette.h"

namespace quill {

enum class VisualTheme { night, sky, black };
std::string_view toWord(VisualTheme theme);  // "Night", "Sky", "Black"
std::optional<VisualTheme> visualThemeFromWord(std::string_view word);

namespace VisualThemes {
inline constexpr std::array<VisualTheme, 3> allCases{VisualTheme::night, VisualTheme::sky, VisualTheme::black};
inline constexpr bool isLight(VisualTheme theme) { return theme == VisualTheme::sky; }
// The theme of a visualiser whose theme preference is empty follows the console's look.
inline constexpr VisualTheme initial(bool consoleSky) { return consoleSky ? VisualTheme::sky : VisualTheme::night; }
}  // namespace VisualThemes

enum class VisualPerformance { automatic, best, lowPower };
std::string_view toWord(VisualPerformance mode);  // "Auto", "Best", "Low power"
std::optional<VisualPerformance> visualPerformanceFromWord(std::string_view word);

namespace VisualPerformances {
inline constexpr std::array<VisualPerformance, 3> allCases{VisualPerformance::automatic, VisualPerformance::best,
                                                           VisualPerformance::lowPower};
}

struct VisualSettings {
    struct Range {
        double lower;
        double upper;
    };
    static constexpr Range countRange{1, 6};
    static constexpr Range detailRange{0, 1};
    static constexpr Range symmetryRange{2, 12};
    static constexpr Range speedRange{0, 3};
    static constexpr Range sensitivityRange{0.25, 4};
    static constexpr Range glowRange{0, 1};

    // Stores the mode's own shape for `shape` (its first one when absent or not offered); the numbers
    // are stored as given.
    explicit VisualSettings(VisualMode mode = VisualModes::initial, const std::optional<std::string>& shape = std::nullopt,
                            VisualPalette palette = VisualPalette::spectrum, bool cycle = false,
                            VisualTheme theme = VisualTheme::night, double count = 1, double detail = 0.6,
                            double symmetry = 6, double speed = 1, double sensitivity = 1, double glow = 0.5,
                            bool freeze = false, bool followGlow = false,
                            VisualPerformance performance = VisualPerformance::automatic);

    VisualMode mode;
    std::string shape;  // set directly, it is not normalised
    VisualPalette palette;
    bool cycle;         // turn the palette's hues with the clock
    VisualTheme theme;
    double count;
    double detail;
    double symmetry;
    double speed;        // multiplier of the visual clock
    double sensitivity;  // gain applied to the sound before analysis
    double glow;
    bool freeze;      // hold the picture
    bool followGlow;  // shift the hues by the music glow's hue
    VisualPerformance performance;

    // NaN and infinity give the fallback; anything else is brought into the range.
    static double clamp(double value, Range range, double fallback);
    VisualSettings clamped() const;

    friend bool operator==(const VisualSettings&, const VisualSettings&) = default;
};

}  // namespace quill
