/*
 * Turns typed text into fader levels, signed dB values and balances. Each of the three entry
 * functions normalises the text, checks it against its special words, hands the remainder to
 * number() and limits the result. Text that can't be read gives no value, while a readable number
 * beyond the range is brought to its limit. gain() converts a level in dB to a linear factor.
 */
#include "core/state/value_entry.h"

#include "core/state/unicode_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace quill::ValueEntry {

namespace {

// Compared with normalised() text, so entries must be lower-case and use "-" for a minus sign.
constexpr std::array<std::string_view, 9> kFaderOff{"-inf", "-infinity", "-∞", "∞", "inf", "off", "silent", "silence", "mute"};
constexpr std::array<std::string_view, 2> kFaderUnity{"unity", "u"};
constexpr std::array<std::string_view, 5> kSignedZero{"flat", "centre", "center", "c", "unity"};
constexpr std::array<std::string_view, 6> kBalanceCentre{"c", "centre", "center", "0", "mid", "middle"};

template <size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool startsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Whether a number the parser found out of range is too large rather than too small: the place of its
// first significant digit plus its exponent (in powers of 10, or of 2 for hexadecimal).
bool tooLarge(std::string_view s, bool hex) {
    // "e" is a digit in hexadecimal, so the exponent there is marked by "p".
    const size_t mark = s.find_first_of(hex ? "pP" : "eE");
    const std::string_view mantissa = s.substr(0, mark);
    long long exponent = 0;
    if (mark != std::string_view::npos) {
        std::string_view e = s.substr(mark + 1);
        const bool negative = !e.empty() && e.front() == '-';
        if (!e.empty() && (e.front() == '+' || e.front() == '-')) e.remove_prefix(1);
        const auto [end, error] = std::from_chars(e.data(), e.data() + e.size(), exponent);
        (void)end;
        // The exponent itself overflowed. A quarter of the maximum is still huge, yet leaves room
        // to add `place` without overflow.
        if (error == std::errc::result_out_of_range) exponent = std::numeric_limits<long long>::max() / 4;
        if (negative) exponent = -exponent;
    }
    const size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    long long place = 0;
    if (!whole.empty()) {
        // Place of the leading digit: "1e400" gives 0 + 400, too large. In the other branch
        // "0.001e-400" gives -3 - 400, too small.
        place = static_cast<long long>(whole.size()) - 1;
    } else {
        const size_t zeros = fraction.find_first_not_of('0');
        place = -static_cast<long long>(zeros == std::string_view::npos ? fraction.size() : zeros) - 1;
    }
    // One hexadecimal digit is worth four powers of 2, the unit of the exponent.
    if (hex) place *= 4;
    return place + exponent > 0;
}

// Parses the whole text as a float the way the C library does: an optional sign, then a decimal or
// hexadecimal number; no white space. Infinities and not-a-number come back as such.
std::optional<float> parseFloat(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes a minus sign of its own, so without this check "--5" would pass as a
    // number.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    auto format = std::chars_format::general;
    if (startsWith(s, "0x") || startsWith(s, "0X")) {
        format = std::chars_format::hex;
        // from_chars expects hexadecimal digits without the "0x" prefix.
        s.remove_prefix(2);
        if (s.empty()) return std::nullopt;
    }
    const char* end = s.data() + s.size();
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), end, value, format);
    // Anything left over, as in "12abc", refuses the whole text.
    if (ptr != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small gives 0 as the C library does; too large is not a usable value. The parser leaves
        // `value` untouched here, so the size is read from the text.
        value = tooLarge(s, format == std::chars_format::hex) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // A value that fits a double but not a float, such as 1e39, becomes infinite here and is
    // refused by finiteNumber().
    float f = static_cast<float>(value);
    return negative ? -f : f;
}

std::optional<float> finiteNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    auto f = parseFloat(s);
    if (!f || !std::isfinite(*f)) return std::nullopt;
    return f;
}

}  // namespace

std::string normalised(std::string_view input) {
    // Lower-casing comes before the suffix tests, which look only for lower-case units.
    std::string s = text::lower(text::trimWhitespace(input));
    s = text::replaceAll(s, "−", "-");
    s = text::replaceAll(s, "–", "-");
    s = text::replaceAll(s, ",", ".");
    if (endsWith(s, "decibels")) s.resize(s.size() - 8);
    if (endsWith(s, "db")) s.resize(s.size() - 2);
    // Removes the space that stood before the unit: "−6,5 dB" becomes "-6.5 " and then "-6.5".
    return text::trimSpacesAndTabs(s);
}

std::optional<float> number(std::string_view s) {
    if (startsWith(s, "+")) s.remove_prefix(1);
    return finiteNumber(s);
}

std::optional<float> faderDB(std::string_view input, float floorDB, float maxDB) {
    std::string s = normalised(input);
    if (s.empty()) return std::nullopt;
    // The words come before number(), which would refuse "inf" as not finite.
    if (isOneOf(s, kFaderOff)) return -std::numeric_limits<float>::infinity();
    if (isOneOf(s, kFaderUnity)) return 0.0f;
    auto value = number(s);
    if (!value) return std::nullopt;
    // With the default limits, -60 becomes minus infinity, -59.9 stays and 20 becomes 12.
    if (*value <= floorDB) return -std::numeric_limits<float>::infinity();
    return std::min(*value, maxDB);
}

double gain(float db) {
    // Minus infinity, the "off" level of faderDB(), thus gives silence.
    if (!std::isfinite(db)) return 0;
    return std::pow(10.0, static_cast<double>(db) / 20.0);
}

std::optional<float> signedDB(std::string_view input, float range) {
    std::string s = normalised(input);
    if (s.empty()) return std::nullopt;
    if (isOneOf(s, kSignedZero)) return 0.0f;
    auto value = number(s);
    if (!value) return std::nullopt;
    // `range` must not be negative, as std::clamp needs its lower bound at or below the upper.
    return std::clamp(*value, -range, range);
}

std::optional<float> balance(std::string_view input) {
    std::string s = normalised(input);
    if (s.empty()) return std::nullopt;
    if (isOneOf(s, kBalanceCentre)) return 0.0f;
    std::string_view rest = s;
    // Without a side word the number's own sign decides, so "-30" gives -0.3.
    float side = 1;
    // Whole words are tried before single letters. Otherwise "left 20" would lose only its "l",
    // and "eft 20" is no number.
    if (startsWith(rest, "left")) {
        rest.remove_prefix(4);
        side = -1;
    } else if (startsWith(rest, "right")) {
        rest.remove_prefix(5);
    } else if (startsWith(rest, "l")) {
        rest.remove_prefix(1);
        side = -1;
    } else if (startsWith(rest, "r")) {
        rest.remove_prefix(1);
    }
    std::string value = text::trimSpacesAndTabs(rest);
    if (endsWith(value, "%")) {
        value.pop_back();
        value = text::trimSpacesAndTabs(value);
    }
    // A side alone, such as "left", leaves empty text here and gives no value.
    auto v = number(value);
    if (!v) return std::nullopt;
    // The number is a percentage: "L 30" gives -0.3, and "L 150" stops at -1.
    return std::clamp(side * *v / 100.0f, -1.0f, 1.0f);
}

}  // namespace quill::ValueEntry
