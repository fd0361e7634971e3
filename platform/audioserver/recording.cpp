/*
 * Measures and cuts recordings of interleaved float samples. Each measurement walks one channel
 * frame by frame through sample(), which does no bounds check, so the channel is tested against
 * the channel count first. Slicing copies whole frames, all channels together.
 */
#include "platform/audioserver/recording.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quill::hal {

float Recording::rms(uint32_t channel) const {
    size_t n = frames();
    if (n == 0 || channel >= channels) return 0;
    double sum = 0;
    for (size_t f = 0; f < n; ++f) sum += double(sample(f, channel)) * sample(f, channel);
    return float(std::sqrt(sum / double(n)));
}

float Recording::peak(uint32_t channel) const {
    float p = 0;
    if (channel >= channels) return 0;
    for (size_t f = 0; f < frames(); ++f) p = std::max(p, std::fabs(sample(f, channel)));
    return p;
}

float Recording::toneLevel(uint32_t channel, double hz) const {
    size_t n = frames();
    if (n == 0 || channel >= channels || sampleRate <= 0) return 0;
    // Correlation with a sine and a cosine over a Hann window, scaled so a full-scale sine reads 1.
    double re = 0, im = 0, windowSum = 0;
    double w = 2.0 * std::numbers::pi * hz / sampleRate;
    for (size_t f = 0; f < n; ++f) {
        double window = n > 1 ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(f) / double(n - 1)) : 1.0;
        double x = sample(f, channel) * window;
        re += x * std::cos(w * double(f));
        im += x * std::sin(w * double(f));
        windowSum += window;
    }
    // With two frames both Hann weights are 0, which would leave nothing to divide by.
    if (windowSum <= 0) return 0;
    // A sine of amplitude A correlates to about A × windowSum / 2 whatever its phase, hence the
    // factor 2.
    return float(2.0 * std::sqrt(re * re + im * im) / windowSum);
}

size_t Recording::firstFrameAbove(uint32_t channel, float threshold) const {
    size_t n = frames();
    if (channel >= channels) return n;
    for (size_t f = 0; f < n; ++f) {
        if (std::fabs(sample(f, channel)) >= threshold) return f;
    }
    return n;
}

Recording Recording::slice(size_t from, size_t count) const {
    Recording out;
    out.sampleRate = sampleRate;
    out.channels = channels;
    size_t n = frames();
    // Clamping from first keeps n - from from wrapping below zero; a start past the end gives an
    // empty slice.
    from = std::min(from, n);
    count = std::min(count, n - from);
    // Host time counts nanoseconds, rounded to the nearest: starting 480 frames in at 48000 Hz
    // adds 10000000.
    out.firstHostTime = firstHostTime + (sampleRate > 0 ? uint64_t(double(from) / sampleRate * 1e9 + 0.5) : 0);
    out.samples.assign(samples.begin() + std::ptrdiff_t(from * channels),
                       samples.begin() + std::ptrdiff_t((from + count) * channels));
    return out;
}

}  // namespace quill::hal
