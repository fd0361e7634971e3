/*
 * Looks up each strip colour's word, name and hex values in one table, does colour arithmetic on
 * hex text, and converts a strip's style to and from JSON. The arithmetic starts from rgb():
 * hue(), saturation() and luminance() parse through it, and contrast() compares two luminances.
 * Reading a style drops a colour or link it can't use and keeps the rest.
 */
#include "core/state/strip_style.h"

#include "core/state/link_groups.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quill {

namespace StripColours {

namespace {
struct Row {
    StripColour colour;
    // Views of string literals, which live as long as the program, so the accessors below can hand
    // them out without copying.
    std::string_view word, name, night, sky;
};
// Rows must stand in the order of the StripColour enumerators, because row() uses the enumerator's
// value as the index: slate is 4 and so the fifth row.
constexpr std::array<Row, 5> kRows{{
    {StripColour::violet, "violet", "Violet", "#A77BFF", "#6B3FD4"},
    {StripColour::magenta, "magenta", "Magenta", "#DB6BE6", "#9A30A6"},
    {StripColour::rose, "rose", "Rose", "#FF70C0", "#B02484"},
    {StripColour::lime, "lime", "Lime", "#B4E04F", "#5A7A0C"},
    {StripColour::slate, "slate", "Slate", "#A3AEBB", "#5B6776"},
}};
const Row& row(StripColour c) { return kRows[static_cast<size_t>(c)]; }

// Relative luminance, 0 for black to 1 for white. Unreadable text gives 0 and so counts as black
// in contrast().
double luminance(std::string_view hex) {
    auto c = rgb(hex);
    if (!c) return 0;
    // Undoes the sRGB transfer curve, since the weights below apply to linear light.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c->red) + 0.7152 * linear(c->green) + 0.0722 * linear(c->blue);
}
}  // namespace

const std::vector<StripColour>& all() {
    static const std::vector<StripColour> colours{StripColour::violet, StripColour::magenta, StripColour::rose,
                                                  StripColour::lime, StripColour::slate};
    return colours;
}

std::string_view toWord(StripColour c) { return row(c).word; }
std::string_view name(StripColour c) { return row(c).name; }
std::string_view nightHex(StripColour c) { return row(c).night; }
std::string_view skyHex(StripColour c) { return row(c).sky; }

std::optional<StripColour> fromWord(std::string_view word) {
    for (const Row& r : kRows) {
        if (r.word == word) return r.colour;
    }
    return std::nullopt;
}

std::optional<RGB> rgb(std::string_view hex) {
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    if (hex.size() != 6) return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // Parsing stops at the first character that isn't a hex digit, so the end check is what
    // refuses "12G456".
    if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
    return RGB{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

std::optional<double> hue(std::string_view hex) {
    auto c = rgb(hex);
    if (!c) return std::nullopt;
    double mx = std::max({c->red, c->green, c->blue});
    double mn = std::min({c->red, c->green, c->blue});
    double d = mx - mn;
    // Greys have no hue, and d is the divisor below.
    if (d == 0) return std::nullopt;
    double h;
    if (mx == c->red) {
        // Negative when blue exceeds green, which the +360 below corrects. For "#FF70C0" this is
        // (112 - 192) / 143 = -0.56, so -33.6 degrees becomes 326.4.
        h = std::fmod((c->green - c->blue) / d, 6.0);
    } else if (mx == c->green) {
        h = (c->blue - c->red) / d + 2;
    } else {
        h = (c->red - c->green) / d + 4;
    }
    double degrees = 60 * h;
    if (degrees < 0) degrees += 360;
    return degrees;
}

double saturation(std::string_view hex) {
    auto c = rgb(hex);
    if (!c) return 0;
    double mx = std::max({c->red, c->green, c->blue});
    double mn = std::min({c->red, c->green, c->blue});
    return mx == 0 ? 0 : (mx - mn) / mx;
}

// The shorter way round the circle: 350 and 10 differ by 340, which gives 20.
double hueDistance(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

double contrast(std::string_view a, std::string_view b) {
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace StripColours

StripStyle::StripStyle(std::optional<StripColour> c, std::optional<int> l) : colour(c), link(LinkGroups::valid(l)) {}

std::optional<StripStyle> StripStyle::fromJson(const json::Json& v) {
    if (!v.is_object()) return std::nullopt;
    StripStyle style;
    if (auto word = json::readString(v, "colour")) style.colour = StripColours::fromWord(*word);
    if (auto link = json::readInteger(v, "link")) {
        // Range first, cast second, so a huge number can't turn into a valid group.
        if (*link >= 1 && *link <= LinkGroups::count) style.link = static_cast<int>(*link);
    }
    return style;
}

// Unset members are left out, so a plain style becomes an empty object, which fromJson() reads
// back as plain.
json::Json StripStyle::toJson() const {
    json::Json out = json::Json::object();
    if (colour) out["colour"] = std::string(StripColours::toWord(*colour));
    if (link) out["link"] = *link;
    return out;
}

}  // namespace quill
