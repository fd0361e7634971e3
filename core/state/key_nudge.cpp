/*
 * Maps an arrow key to a direction and picks the step size.
 */
#include "core/state/key_nudge.h"

namespace quill::KeyNudge {

std::optional<int> steps(Arrow arrow, bool vertical) {
    switch (arrow) {
        case Arrow::up: return 1;
        case Arrow::down: return -1;
        case Arrow::left: return vertical ? std::nullopt : std::optional<int>(-1);
        case Arrow::right: return vertical ? std::nullopt : std::optional<int>(1);
    }
    return std::nullopt;
}

// With normal 1 and finest 0.1, fine gives 0.1; with normal 0.05 it stays 0.05.
float step(float normal, float finest, bool fine) { return fine && finest < normal ? finest : normal; }

}  // namespace quill::KeyNudge
