/*
 * Decides when the glow changes hue, picks the next one and converts it to a displayable colour.
 * advance() counts beats and time, and once either limit is reached it draws a hue through pick()
 * and new limits for the next change. pick() relies on isAllowed() to filter hues and on
 * distance() to keep clear of the previous one.
 */
#include "core/rules/glow_palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quill {

bool GlowPalette::advance(bool beat, double at, const Random& random) {
    // The first call starts the clock, so the time limit counts from there.
    if (lastChange < 0) lastChange = at;
    if (beat) ++beatsSinceChange;
    if (beatsSinceChange < beatsWanted && at - lastChange < secondsWanted) return false;
    const double r1 = random();
    const double r2 = random();
    const double r3 = random();
    hue = pick(hue, r1);
    beatsSinceChange = 0;
    lastChange = at;
    // A draw below 1 adds 0 to 4 beats, giving 4 to 8; a draw of exactly 1 would give 9.
    beatsWanted = beatsPerChangeMin + static_cast<int>(r2 * 5);
    secondsWanted = secondsPerChangeMin + r3 * 4;
    return true;
}

double GlowPalette::pick(double previous, double random) {
    std::vector<double> candidates;
    for (int h = 0; h < 360; ++h) {
        if (isAllowed(h)) candidates.push_back(h);
    }
    if (candidates.empty()) return goldHue;
    // The upper limit keeps the index below the candidate count.
    const double r = std::isfinite(random) ? std::clamp(random, 0.0, 0.999999) : 0.0;
    const std::size_t count = candidates.size();
    std::size_t index = static_cast<std::size_t>(r * static_cast<double>(count));
    // Walks forward, wrapping at the end, until a hue is far enough away; the step count ends the
    // search after one lap. From 85 with a draw of 0.3, index 57 is hue 83, too close, and the
    // walk stops at 166, the first allowed hue past the excluded band.
    for (std::size_t steps = 0; steps < count && distance(candidates[index], previous) < minimumHueStep; ++steps) {
        index = (index + 1) % count;
    }
    return candidates[index];
}

double GlowPalette::wrap(double degrees) {
    double w = std::fmod(degrees, 360.0);
    if (w < 0) w += 360.0;
    return w;
}

bool GlowPalette::isAllowed(double hue) {
    const double w = wrap(hue);
    return std::none_of(excludedHues.begin(), excludedHues.end(),
                        [w](const HueRange& range) { return w >= range.lower && w <= range.upper; });
}

double GlowPalette::distance(double a, double b) {
    // Takes the shorter way round: 350 and 10 differ by 340 directly, so the distance is 20.
    const double d = std::fabs(wrap(a) - wrap(b));
    return std::min(d, 360.0 - d);
}

namespace {

double encode(double linear) {
    // Some lightness and chroma pairs lie outside sRGB, so each channel is clipped here.
    const double x = std::clamp(linear, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

double decode(double x) {
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

}  // namespace

RGBComponents GlowPalette::srgb(double lightness, double chromaValue, double hueDegrees) {
    const double radians = wrap(hueDegrees) * std::numbers::pi / 180.0;
    const double a = chromaValue * std::cos(radians);
    const double b = chromaValue * std::sin(radians);
    // OKLab to LMS (cube roots), then to linear sRGB.
    const double l_ = lightness + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = lightness - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = lightness - 0.0894841775 * a - 1.2914855480 * b;
    const double l = l_ * l_ * l_;
    const double m = m_ * m_ * m_;
    const double s = s_ * s_ * s_;
    return {encode(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
            encode(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
            encode(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

double GlowPalette::luminance(double r, double g, double b) {
    return 0.2126 * decode(r) + 0.7152 * decode(g) + 0.0722 * decode(b);
}

}  // namespace quill
