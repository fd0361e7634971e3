/*
 * Decodes UTF-8 strictly, one code point at a time, to check text or to show it with control
 * characters written as escapes. Both public functions take characters off the front of a view by
 * the length decode reports, where 0 marks a bad sequence. decode reads the first byte unasked, so
 * they call it only while text remains.
 */
#include "platform/log/printable.h"

#include <cstdint>
#include <utility>

namespace quill::log {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

// The code point at the front of `s` and its length in bytes; length 0 for an invalid sequence.
std::pair<char32_t, size_t> decode(std::string_view s) {
    // char may be signed; without the cast, bytes from 0x80 up could compare as negative.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    char32_t point;
    char32_t lowest;
    // C0 and C1 could only begin overlong forms, and F5 and up would pass U+10FFFF, so neither is
    // accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, lowest = 0x10000;
    } else {
        return {0, 0};
    }
    if (s.size() < length) return {0, 0};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        // Each following byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    if (point < lowest || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return {0, 0};
    return {point, length};
}

// Control characters, plus the marks that reorder text or separate lines and paragraphs.
bool escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

void appendEscape(std::string& out, char32_t c) {
    if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c < 0x80) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
}

}  // namespace

bool validUTF8(std::string_view text) {
    while (!text.empty()) {
        const size_t length = decode(text).second;
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string printable(std::string_view text, size_t limit) {
    std::string out;
    out.reserve(text.size() < 256 ? text.size() : 256);
    size_t characters = 0;
    while (!text.empty()) {
        // A limit of 0 means none. An escape counts as one character, and the ellipsis comes only
        // when text is left: at limit 3, "abc" stays whole.
        if (limit != 0 && characters == limit) {
            out += kEllipsis;
            break;
        }
        const auto [point, length] = decode(text);
        if (length == 0) {
            out += kReplacement;
            // Moves on by one byte, so a cut-off E2 80 gives two replacement marks and reading
            // resumes at the next good character.
            text.remove_prefix(1);
        } else {
            if (escaped(point)) appendEscape(out, point);
            else out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
        ++characters;
    }
    return out;
}

}  // namespace quill::log
