/*
 * Spaces colours evenly from 0 to 1: three land at 0, 0.5 and 1, one at 0.
 */
#include "app/kit/state/color.h"

#include <cstddef>

namespace quill {

Gradient Gradient::even(const std::vector<Color>& colors) {
    Gradient g;
    const std::size_t n = colors.size();
    for (std::size_t i = 0; i < n; ++i) g.stops.push_back({n > 1 ? double(i) / double(n - 1) : 0.0, colors[i]});
    return g;
}

}  // namespace quill
