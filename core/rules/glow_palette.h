#pragma once
// The music glow's hue: gold at rest, and with random colours a new hue every 4 to 8 beats or
// 4 to 8 seconds, kept away from muddy and clashing hues. Also the OKLCh to sRGB conversion that
// turns a hue into the glow colour.

#include <array>
#include <functional>

#include "core/rules/rgb_components.h"

namespace quill {

struct GlowPalette {
    struct HueRange {
        double lower;
        double upper;
    };
    static constexpr double goldHue = 85;
    static constexpr std::array<HueRange, 4> excludedHues{{{0, 25}, {340, 360}, {120, 165}, {195, 270}}};
    static constexpr double minimumHueStep = 40;
    static constexpr int beatsPerChangeMin = 4;
    static constexpr int beatsPerChangeMax = 8;
    static constexpr double secondsPerChangeMin = 4;
    static constexpr double secondsPerChangeMax = 8;
    static constexpr double nightLightness = 0.8;
    static constexpr double skyLightness = 0.62;
    static constexpr double chroma = 0.16;

    // A uniform draw in 0 <= x < 1.
    using Random = std::function<double()>;

    double hue = goldHue;  // degrees
    int beatsSinceChange = 0;
    double lastChange = -1;  // -1 for not yet
    int beatsWanted = 6;
    double secondsWanted = 6;

    // Whether the hue changed.
    bool advance(bool beat, double at, const Random& random);
    void reset() { *this = GlowPalette{}; }

    static double pick(double previous, double random);
    static bool isAllowed(double hue);
    static double wrap(double degrees);                // into 0 <= x < 360
    static double distance(double a, double b);        // circular, in degrees
    static RGBComponents srgb(double lightness, double chroma, double hue);  // OKLCh, hue in degrees
    static double luminance(double r, double g, double b);         // relative luminance

    friend bool operator==(const GlowPalette&, const GlowPalette&) = default;
};

}  // namespace quill
