/*
 * Creates, reads and writes 16-byte identifiers. parse() and string() use the same byte order,
 * first digit pair in byte 0, so an identifier survives the trip through text.
 */
#include "core/state/uuid.h"

#include <random>

namespace quill {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

Uuid Uuid::random() {
    // One engine per thread, seeded on the thread's first call, so calls need no lock.
    thread_local std::mt19937_64 engine([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }());
    Uuid u;
    for (size_t i = 0; i < 16; i += 8) {
        uint64_t word = engine();
        for (size_t b = 0; b < 8; ++b) u.bytes_[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    // These two lines overwrite six random bits, so they must follow the fill. In the text, the
    // 15th character becomes 4 and the 20th 8, 9, A or B.
    u.bytes_[6] = static_cast<uint8_t>((u.bytes_[6] & 0x0F) | 0x40);  // version 4
    u.bytes_[8] = static_cast<uint8_t>((u.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    size_t byte = 0;
    for (size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        // The groups between hyphens have even lengths, so a pair never straddles a hyphen and i +
        // 1 is at most 35.
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        u.bytes_[byte++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    return u;
}

std::string Uuid::string() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes_[i] >> 4];
        out += kDigits[bytes_[i] & 0x0F];
    }
    return out;
}

}  // namespace quill
