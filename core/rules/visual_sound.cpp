#include "core/rules/visual_sound.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

double cleanInput(const std::vector<float>& input, std::size_t index) {
    if (index >= input.size()) return 0;
    const double x = input[index];
    return std::isfinite(x) && x >= 0 ? x : 0;
}

double approach(double value, double target, double attack, double release) {
    return value + (target - value) * (value < target ? attack : release);
}

double sumOf(const std::vector<double>& values, std::size_t first, std::size_t last) {
    double sum = 0;
    for (std::size_t i = first; i <= last && i < values.size(); ++i) sum += values[i];
    return sum;
}

}  // namespace

double VisualSound::scaled(double amplitude, double gain) {
    const double db = 20 * std::log10(std::max(amplitude * gain, 1e-6));
    const double mapped = (db + 54) / 54;
    return std::isnan(mapped) ? 0.0 : std::clamp(mapped, 0.0, 1.0);
}

double VisualSound::level(int index) const {
    if (shown.empty()) return 0;
    const long long count = static_cast<long long>(shown.size());
    long long i = index % count;
    if (i < 0) i += count;
    return shown[static_cast<std::size_t>(i)];
}

void VisualSound::update(double dt, const std::vector<float>& bands, const std::vector<float>& sides,
                         const std::vector<float>& waveIn, const std::vector<float>& waveLeftIn,
                         const std::vector<float>& waveRightIn, double sensitivity, double clock, double realTime,
                         bool reduceMotion) {
    const double step = (std::isfinite(dt) && dt > 0) ? std::min(dt, 0.25) : 1.0 / 60;
    const double gain = (std::isfinite(sensitivity) && sensitivity > 0) ? sensitivity : 1.0;
    const double attack = 1 - std::exp(-step / 0.04);
    const double release = 1 - std::exp(-step / 0.15);

    double rawSum = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double raw = cleanInput(bands, i);
        levels[i] = approach(levels[i], scaled(raw, gain), attack, release);
        rawSum += raw;
    }

    const double idleTarget = (bands.empty() || rawSum <= 0.0001) ? 1.0 : 0.0;
    idle += (1 - std::exp(-step / 0.8)) * (idleTarget - idle);

    for (std::size_t i = 0; i < shown.size(); ++i) {
        const double d = static_cast<double>(i);
        const double animation = 0.16 + 0.1 * std::sin(0.9 * clock + 0.45 * d) + 0.05 * std::sin(2.3 * clock + 1.3 * d);
        shown[i] = (1 - idle) * (i < levels.size() ? levels[i] : 0.0) + idle * animation;
    }

    const double leftTarget = 0.25 * idle + (1 - idle) * scaled(cleanInput(sides, 0), gain);
    const double rightTarget = 0.25 * idle + (1 - idle) * scaled(cleanInput(sides, 1), gain);
    left = approach(left, leftTarget, attack, release);
    right = approach(right, rightTarget, attack, release);

    const double total = left + right;
    const double balanceTarget = total > 0.02 ? (right - left) / total : 0.0;
    balance += (1 - std::exp(-step / 0.12)) * (balanceTarget - balance);

    auto follow = [&](std::vector<double>& samples, const std::vector<float>& input, double phase) {
        for (std::size_t j = 0; j < samples.size(); ++j) {
            const double x = j < input.size() && std::isfinite(input[j]) ? static_cast<double>(input[j]) : 0.0;
            const double drive = std::clamp(gain * x * 2.5, -1.0, 1.0);
            const double d = static_cast<double>(j);
            const double idleWave = 0.35 * std::sin(2 * clock + 0.19 * d + phase) * std::sin(0.7 * clock + 0.043 * d);
            samples[j] += (idle * idleWave + (1 - idle) * drive - samples[j]) * 0.5;
        }
    };
    follow(wave, waveIn, 0);
    follow(waveLeft, waveLeftIn, 0.7);
    follow(waveRight, waveRightIn, 1.9);

    bass = sumOf(shown, 0, 9) / 10;
    mids = sumOf(shown, 10, 22) / 13;
    highs = sumOf(shown, 23, 30) * 0.125;
    loud = sumOf(shown, 0, 30) / 31;

    beatFired = false;
    flash *= std::exp(-step / (reduceMotion ? 0.6 : 0.09));
    bassAverage += (1 - std::exp(-2 * step)) * (bass - bassAverage);

    const double rise = bass - bassAverage;
    if (rise > 0.06 && realTime - lastBeat > 0.24) {
        beat = 1;
        beatFired = true;
        beatStrength = std::min(rise * 5, 1.0);
        lastBeat = realTime;
        if (beatStrength > 0.5 && !reduceMotion) flash = std::max(flash, beatStrength * 0.35);
    } else if (idle > 0.6 && realTime - lastBeat > 1.8) {
        // Keep the idle picture breathing.
        beat = 1;
        beatFired = true;
        beatStrength = 0.35;
        lastBeat = realTime;
    }
    beat *= std::exp(-4 * step);
}

}  // namespace quill
