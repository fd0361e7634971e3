/*
 * Answers questions about a visual mode by looking up its row in one constant table. The enum's
 * value is the row number, so the rows must stay in enum order. Nothing here changes at run time,
 * and the returned views point at static data that lives as long as the program.
 */
#include "core/rules/visual_mode.h"

#include <algorithm>

namespace quill {

namespace {

using namespace VShape;

// Order matters in these lists: the first name is the fallback in shape(), and VShape::index
// returns a name's position.
constexpr std::string_view kaleidoscope[] = {circles, petals, triangles, stars};
constexpr std::string_view starfieldShapes[] = {dots, streaks, sparkles};
constexpr std::string_view laserShapes[] = {fan, tunnel, gridFloor};
constexpr std::string_view flowerShapes[] = {daisy, rose, lotus, tulip};
constexpr std::string_view circuitShapes[] = {flyover, flatBoard, hexGrid};
constexpr std::string_view discoShapes[] = {classicBall, smallSpots, bigBeams};
constexpr std::string_view rainbowShapes[] = {arcs, ribbons, spiralRainbow};
// The name neon is also in mazeShapes, at position 0 instead of 1, so a name's index has meaning
// only together with its mode.
constexpr std::string_view rockShapes[] = {vector, neon, crt};
constexpr std::string_view mazeShapes[] = {neon, retroPixel, tilt};
constexpr std::string_view oceanShapes[] = {rockyShore, sandyBeach, cliffs};
constexpr std::string_view forestShapes[] = {pines, jungle, winter};

struct Traits {
    std::string_view title;
    std::span<const std::string_view> shapes;
    bool usesSymmetry;
    bool usesCount;
    // Numbered separately from the enum: Julia is mode 4 but has index 0 here.
    int metalIndex;  // -1 for none
};

// In declaration order of VisualMode.
constexpr Traits traits[] = {
    {"Fractal Tree", {}, false, true, -1},
    {"Mandala", kaleidoscope, true, true, -1},
    {"Spiral", {}, true, true, -1},
    {"Rings", {}, false, true, -1},
    {"Julia", {}, true, true, 0},
    {"Psychedelic", kaleidoscope, true, true, 1},
    {"Lava Lamp", {}, false, false, 2},
    {"Starfield", starfieldShapes, false, false, -1},
    {"Laser", laserShapes, true, false, -1},
    {"Flowers", flowerShapes, false, true, -1},
    {"Circuit Grid", circuitShapes, false, false, -1},
    {"Disco Ball", discoShapes, false, false, -1},
    {"Rainbow", rainbowShapes, false, false, -1},
    {"Space Rocks", rockShapes, false, true, -1},
    {"Maze Muncher", mazeShapes, false, false, -1},
    {"Ocean Shore", oceanShapes, false, false, -1},
    {"Forest Storm", forestShapes, false, true, -1},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(traits) == VisualModes::allCases.size());

// There is no range check, so the mode must be a declared enumerator.
const Traits& of(VisualMode mode) { return traits[static_cast<std::size_t>(mode)]; }

}  // namespace

std::string_view toWord(VisualMode mode) { return of(mode).title; }

// Compares with the titles, so renaming a title also changes which words are recognised.
std::optional<VisualMode> visualModeFromWord(std::string_view word) {
    for (VisualMode mode : VisualModes::allCases) {
        if (of(mode).title == word) return mode;
    }
    return std::nullopt;
}

// A result of 0 can mean the first shape, an unknown name or a mode without shapes.
int VShape::index(std::string_view name, VisualMode mode) {
    const auto list = of(mode).shapes;
    const auto found = std::find(list.begin(), list.end(), name);
    return found == list.end() ? 0 : static_cast<int>(found - list.begin());
}

namespace VisualModes {

std::span<const std::string_view> shapes(VisualMode mode) { return of(mode).shapes; }

// "Rose" is kept for Flowers, but for Ocean Shore it gives "Rocky Shore".
std::string shape(VisualMode mode, const std::optional<std::string>& chosen) {
    const auto list = of(mode).shapes;
    if (chosen && std::find(list.begin(), list.end(), *chosen) != list.end()) return *chosen;
    return list.empty() ? std::string() : std::string(list.front());
}

bool usesSymmetry(VisualMode mode) { return of(mode).usesSymmetry; }
bool usesCount(VisualMode mode) { return of(mode).usesCount; }

std::optional<int> metalIndex(VisualMode mode) {
    const int index = of(mode).metalIndex;
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

// Tests for presence, not for a non-zero number, because index 0 is a valid one.
bool prefersMetal(VisualMode mode) { return metalIndex(mode).has_value(); }

}  // namespace VisualModes
}  // namespace quill
