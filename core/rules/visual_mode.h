#pragma once
// The visualiser's seventeen scenes and the named shape variants each offers. A mode's stored word
// is also its title in the picker.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quill {

enum class VisualMode {
    tree, mandala, spiral, rings, julia, psychedelic, lava, starfield, laser, flowers, circuit, disco,
    rainbow, spaceRocks, maze, ocean, forest,
};

std::string_view toWord(VisualMode mode);
std::optional<VisualMode> visualModeFromWord(std::string_view word);  // exact words only

// Shape names that scenes compare the settings' shape with.
namespace VShape {
inline constexpr std::string_view dots = "Dots", streaks = "Streaks", sparkles = "Sparkles";
inline constexpr std::string_view fan = "Fan", tunnel = "Tunnel", gridFloor = "Grid Floor";
inline constexpr std::string_view daisy = "Daisy", rose = "Rose", lotus = "Lotus", tulip = "Tulip";
inline constexpr std::string_view flyover = "3D Fly-over", flatBoard = "Flat Board", hexGrid = "Hex Grid";
inline constexpr std::string_view classicBall = "Classic", smallSpots = "Small Spots", bigBeams = "Big Beams";
inline constexpr std::string_view arcs = "Arcs", ribbons = "Ribbons", spiralRainbow = "Spiral Rainbow";
inline constexpr std::string_view vector = "Classic Vector", neon = "Neon", crt = "CRT";
inline constexpr std::string_view retroPixel = "Retro Pixel", tilt = "3D Tilt";
inline constexpr std::string_view rockyShore = "Rocky Shore", sandyBeach = "Sandy Beach", cliffs = "Cliffs";
inline constexpr std::string_view pines = "Pine Forest", jungle = "Jungle", winter = "Bare Winter Trees";
inline constexpr std::string_view circles = "Circles", petals = "Petals", triangles = "Triangles", stars = "Stars";

// Position of the name in the mode's list; 0 when absent. The GPU path hands it to the shader.
int index(std::string_view name, VisualMode mode);
}  // namespace VShape

namespace VisualModes {

inline constexpr VisualMode initial = VisualMode::circuit;
inline constexpr std::array<VisualMode, 17> allCases{
    VisualMode::tree, VisualMode::mandala, VisualMode::spiral, VisualMode::rings, VisualMode::julia,
    VisualMode::psychedelic, VisualMode::lava, VisualMode::starfield, VisualMode::laser, VisualMode::flowers,
    VisualMode::circuit, VisualMode::disco, VisualMode::rainbow, VisualMode::spaceRocks, VisualMode::maze,
    VisualMode::ocean, VisualMode::forest,
};

std::span<const std::string_view> shapes(VisualMode mode);
// The chosen name when the mode offers it (exact match), else the mode's first shape, else "".
std::string shape(VisualMode mode, const std::optional<std::string>& chosen);
bool usesSymmetry(VisualMode mode);
bool usesCount(VisualMode mode);
// The GPU shader's mode number, for the scenes that have one.
std::optional<int> metalIndex(VisualMode mode);
bool prefersMetal(VisualMode mode);

}  // namespace VisualModes
}  // namespace quill
