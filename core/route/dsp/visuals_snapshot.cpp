/*
 * Merges the snapshots of several routes into one for the visualiser, starting from zeros so that
 * an empty list gives silence and elements beyond the standard sizes are dropped.
 */
#include "core/route/dsp/visuals_snapshot.h"

#include <algorithm>

namespace quill {

VisualsSnapshot VisualsSnapshot::empty() {
    return {std::vector<float>(33, 0.f), std::vector<float>(128, 0.f), std::vector<float>(128, 0.f),
            std::vector<float>(128, 0.f), std::vector<float>(2, 0.f)};
}

VisualsSnapshot VisualsSnapshot::mix(const std::vector<VisualsSnapshot>& snapshots) {
    VisualsSnapshot result = empty();
    auto largest = [](std::vector<float>& into, const std::vector<float>& from) {
        for (size_t i = 0; i < std::min(into.size(), from.size()); ++i) into[i] = std::max(into[i], from[i]);
    };
    auto add = [](std::vector<float>& into, const std::vector<float>& from) {
        for (size_t i = 0; i < std::min(into.size(), from.size()); ++i) into[i] += from[i];
    };
    for (const VisualsSnapshot& s : snapshots) {
        largest(result.levels, s.levels);
        largest(result.sides, s.sides);
        add(result.wave, s.wave);
        add(result.waveLeft, s.waveLeft);
        add(result.waveRight, s.waveRight);
    }
    // Limited only after every snapshot is added, because limiting along the way would depend on
    // their order: 0.8 + 0.7 - 0.9 gives 0.6 here but 0.1 if cut to 1 midway.
    for (auto* wave : {&result.wave, &result.waveLeft, &result.waveRight})
        for (float& v : *wave) v = std::clamp(v, -1.0f, 1.0f);
    return result;
}

}  // namespace quill
