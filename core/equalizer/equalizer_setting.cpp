/*
 * Normalises equaliser settings, answers questions about them and applies presets to them. Most of
 * the work rests on normalized(): isFlat() tests the normalised copy, and applying() normalises
 * before it measures the response and derives a preamp. The hash functions read the fields as
 * stored, just as the defaulted == does.
 */
#include "core/equalizer/equalizer_setting.h"

#include "core/equalizer/equalizer.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace quill {

EqualizerSetting EqualizerSetting::flat() {
    EqualizerSetting s;
    s.presetName = "Flat";
    return s;
}

EqualizerSetting EqualizerSetting::normalized() const {
    EqualizerSetting s = *this;
    // Drops surplus gains and fills missing ones with 0.
    s.gainsDB.resize(Equalizer::bandCount, 0.f);
    for (float& g : s.gainsDB) g = Equalizer::snap(g);
    s.preampDB = Equalizer::snap(preampDB);
    s.bassDB = Equalizer::snap(bassDB);
    return s;
}

bool EqualizerSetting::isFlat() const {
    const EqualizerSetting s = normalized();
    return s.preampDB == 0 && s.bassDB == 0 &&
           std::all_of(s.gainsDB.begin(), s.gainsDB.end(), [](float g) { return g == 0; });
}

bool EqualizerSetting::isWorthSaving() const {
    if (!enabled || !isFlat()) return true;
    return presetName.has_value() && *presetName != "Flat";
}

EqualizerSetting EqualizerSetting::applying(const EqualizerPreset& preset) const {
    EqualizerSetting trial;
    // Needed for the measurement: responseDB returns zeros for a disabled setting, which would
    // give a preamp of 0. The caller's own flag is restored at the end.
    trial.enabled = true;
    trial.bassDB = bassDB;
    trial.gainsDB = preset.gainsDB;
    trial.presetName = preset.name;
    trial = trial.normalized();
    const std::vector<double> response = Equalizer::responseDB(trial, Equalizer::headroomGrid(), 48000);
    const double peak = *std::max_element(response.begin(), response.end());
    // The trial's preamp is still 0 here, so the peak comes from bands and bass alone. A peak of
    // 7.2 dB is 4.2 above the allowance; doubled, rounded up to 9 and halved, it gives a preamp of
    // -4.5 dB. snap() limits the result to -12.
    trial.preampDB = Equalizer::snap(float(-std::ceil(2.0 * std::max(peak - 3.0, 0.0)) / 2.0));
    trial.enabled = enabled;
    return trial;
}

namespace {

size_t combine(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

size_t hashFloats(size_t seed, const std::vector<float>& values) {
    for (float v : values) seed = combine(seed, std::hash<float>{}(v));
    return seed;
}

}  // namespace

size_t hashValue(const EqualizerSetting& s) {
    size_t h = std::hash<bool>{}(s.enabled);
    h = combine(h, std::hash<float>{}(s.preampDB));
    h = combine(h, std::hash<float>{}(s.bassDB));
    h = hashFloats(h, s.gainsDB);
    // An absent name contributes a fixed value, so a setting without a name still gets a full
    // final mixing step.
    return combine(h, s.presetName ? std::hash<std::string>{}(*s.presetName) : 0x5a5a);
}

size_t hashValue(const EqualizerPreset& p) { return hashFloats(std::hash<std::string>{}(p.name), p.gainsDB); }

}  // namespace quill
