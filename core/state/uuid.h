#pragma once
// A 128-bit universally unique identifier, written in the standard 36-character upper-case form.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

class Uuid {
public:
    // A new random (version 4) identifier.
    static Uuid random();
    // The 8-4-4-4-12 hexadecimal form in either letter case; nothing otherwise.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;  // upper-case, with hyphens
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    Uuid() = default;
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace quill

template <> struct std::hash<quill::Uuid> {
    size_t operator()(const quill::Uuid& u) const {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(u.bytes().data()), 16));
    }
};
