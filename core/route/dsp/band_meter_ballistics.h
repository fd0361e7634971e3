#pragma once
// The display-rate rule of the equaliser's band meters: bars fall fast, peaks hold and then fall.

#include <cstddef>
#include <vector>

namespace quill {

struct BandMeterBallistics {
    std::vector<float> bars;     // 0 ... 1
    std::vector<float> peaks;    // never below the bar
    std::vector<double> peakAge; // seconds since each peak was raised
    double holdSeconds = 1.0;
    float barRetentionPerSecond = 0.02f;
    float peakRetentionPerSecond = 0.1f;

    explicit BandMeterBallistics(int bands = 25, double holdSeconds = 1.0, float barRetentionPerSecond = 0.02f,
                                 float peakRetentionPerSecond = 0.1f);

    // Missing bands count as silence; levels are limited to 0 ... 1; a negative dt counts as 0.
    void update(const std::vector<float>& levels, double dt);
    void reset();
    bool isIdle() const;

    friend bool operator==(const BandMeterBallistics&, const BandMeterBallistics&) = default;
};

}  // namespace quill
