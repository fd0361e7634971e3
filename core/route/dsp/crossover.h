#pragma once
// The bass split of one output: a subwoofer keeps only the bass, satellites only what lies above it.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

struct Crossover {
    enum class Role { low, high };

    static constexpr std::array<Role, 2> allRoles = {Role::low, Role::high};
    static constexpr std::array<float, 6> corners = {60, 80, 100, 120, 150, 200};
    static constexpr float defaultCorner = 80;

    Role role = Role::low;
    float hz = defaultCorner;  // always one of `corners`

    Crossover() = default;
    explicit Crossover(Role role, float hz = defaultCorner) : role(role), hz(nearestCorner(hz)) {}

    // The closest corner (the lower one wins a tie); a non-finite value gives 80.
    static float nearestCorner(float hz);
    // "Low only below 80 Hz", "High only above 150 Hz".
    std::string title() const;
    // "≤80", "≥120".
    std::string chipText() const;

    friend bool operator==(const Crossover&, const Crossover&) = default;
};

// Stored words "low" and "high".
std::string_view toWord(Crossover::Role role);
template <typename E> std::optional<E> fromWord(std::string_view word);
template <> std::optional<Crossover::Role> fromWord<Crossover::Role>(std::string_view word);

}  // namespace quill

template <> struct std::hash<quill::Crossover> {
    size_t operator()(const quill::Crossover& c) const {
        return std::hash<float>{}(c.hz) * 2 + (c.role == quill::Crossover::Role::high ? 1 : 0);
    }
};
