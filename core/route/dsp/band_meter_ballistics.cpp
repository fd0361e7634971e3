/*
 * Turns raw band levels into the falling bars and held peaks of a meter. Each update scales the
 * stored values by a retention raised to the elapsed seconds, so a bar falls equally fast however
 * often it is called.
 */
#include "core/route/dsp/band_meter_ballistics.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

// NaN would pass through the clamp, so it is caught first.
float retention(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

BandMeterBallistics::BandMeterBallistics(int bands, double hold, float barRetention, float peakRetention)
    : bars(size_t(std::max(bands, 1)), 0.f), peaks(bars.size(), 0.f), peakAge(bars.size(), 0.0),
      holdSeconds(hold >= 0 ? hold : 0.0), barRetentionPerSecond(retention(barRetention)),
      peakRetentionPerSecond(retention(peakRetention)) {}

void BandMeterBallistics::update(const std::vector<float>& levels, double dt) {
    const double t = dt > 0 ? dt : 0.0;
    // Retention is the fraction left after one second: 0.02 over 0.5 s gives a factor of about
    // 0.14.
    const float barFactor = std::pow(barRetentionPerSecond, float(t));
    const float peakFactor = std::pow(peakRetentionPerSecond, float(t));
    for (size_t i = 0; i < bars.size(); ++i) {
        float v = i < levels.size() ? levels[i] : 0.0f;
        // An infinite level counts as silence, not full scale, because this test comes before the
        // limit to 1.
        if (!std::isfinite(v) || v < 0) v = 0;
        v = std::min(v, 1.0f);
        bars[i] = std::max(v, bars[i] * barFactor);
        // An equal level also restarts the hold.
        if (v >= peaks[i]) {
            peaks[i] = v;
            peakAge[i] = 0;
        } else {
            peakAge[i] += t;
            if (peakAge[i] > holdSeconds) peaks[i] *= peakFactor;
        }
        if (peaks[i] < bars[i]) peaks[i] = bars[i];
        // Decay only creeps towards zero; this cutoff lets isIdle turn true soon.
        if (bars[i] < 1e-5f) bars[i] = 0;
        if (peaks[i] < 1e-5f) peaks[i] = 0;
    }
}

void BandMeterBallistics::reset() {
    std::fill(bars.begin(), bars.end(), 0.f);
    std::fill(peaks.begin(), peaks.end(), 0.f);
    std::fill(peakAge.begin(), peakAge.end(), 0.0);
}

bool BandMeterBallistics::isIdle() const {
    return std::none_of(bars.begin(), bars.end(), [](float b) { return b > 0; }) &&
           std::none_of(peaks.begin(), peaks.end(), [](float p) { return p > 0; });
}

}  // namespace quill
