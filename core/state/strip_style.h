#pragma once
// A strip's saved look: its colour and its link group. Colours come in a night and a sky palette that
// keep clear of the colours reserved for other uses and stay readable on the console's surfaces.

#include "core/state/json_coding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

enum class StripColour { violet, magenta, rose, lime, slate };

namespace StripColours {

const std::vector<StripColour>& all();
std::string_view toWord(StripColour c);
std::optional<StripColour> fromWord(std::string_view word);  // exact words only
std::string_view name(StripColour c);
std::string_view nightHex(StripColour c);
std::string_view skyHex(StripColour c);
inline bool isNeutral(StripColour c) { return c == StripColour::slate; }

// Palette rules.
inline constexpr double minimumHueDistance = 30;
inline constexpr double neutralSaturation = 0.25;
inline constexpr double minimumContrast = 3.0;
inline constexpr std::array<std::string_view, 7> reservedNight{"#4DA3FF", "#3DDC84", "#FF7A7A", "#FF3C33",
                                                               "#3CF2FF", "#D4AF37", "#FFB547"};
inline constexpr std::array<std::string_view, 7> reservedSky{"#0066CC", "#0B6A39", "#B8233A", "#C71C1C",
                                                             "#00616F", "#B8860B", "#8A4E00"};
inline constexpr std::array<std::string_view, 2> surfacesNight{"#12151A", "#07090B"};
inline constexpr std::array<std::string_view, 2> surfacesSky{"#F8F9FB", "#DDE2E7"};

struct RGB {
    double red = 0, green = 0, blue = 0;
    bool operator==(const RGB&) const = default;
};
// "#RRGGBB" or "RRGGBB", digits in either case.
std::optional<RGB> rgb(std::string_view hex);
// HSV hue in degrees (0 <= hue < 360); none for greys and unreadable text.
std::optional<double> hue(std::string_view hex);
// HSV saturation 0...1; 0 for unreadable text.
double saturation(std::string_view hex);
double hueDistance(double a, double b);
// WCAG 2 contrast ratio, 1...21.
double contrast(std::string_view a, std::string_view b);

}  // namespace StripColours

struct StripStyle {
    std::optional<StripColour> colour;
    std::optional<int> link;  // group 1...8

    StripStyle() = default;
    // A link outside 1...8 is stored as none.
    StripStyle(std::optional<StripColour> colour, std::optional<int> link);

    bool isPlain() const { return !colour && !link; }

    // Lenient: only a value that is not an object fails.
    static std::optional<StripStyle> fromJson(const json::Json& v);
    json::Json toJson() const;

    bool operator==(const StripStyle&) const = default;
};

}  // namespace quill
