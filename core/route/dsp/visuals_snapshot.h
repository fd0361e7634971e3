#pragma once
// What the routes hand to the visualiser: band levels, waveforms and side levels.

#include <vector>

namespace quill {

struct VisualsSnapshot {
    std::vector<float> levels;     // 33 band levels
    std::vector<float> wave;       // 128 mono samples, oldest first
    std::vector<float> waveLeft;   // 128
    std::vector<float> waveRight;  // 128
    std::vector<float> sides;      // left and right level

    // 33 zero levels, three waveforms of 128 zeros, sides (0, 0).
    static VisualsSnapshot empty();
    // Levels and sides take the largest, waveforms the sum (limited to -1 ... 1), element by element over
    // the shorter list.
    static VisualsSnapshot mix(const std::vector<VisualsSnapshot>& snapshots);

    friend bool operator==(const VisualsSnapshot&, const VisualsSnapshot&) = default;
};

}  // namespace quill
