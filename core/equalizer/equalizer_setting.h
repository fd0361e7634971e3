#pragma once
// The stored description of one output's 25-band equaliser, and the built-in presets.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quill {

struct EqualizerPreset {
    std::string name;
    std::vector<float> gainsDB;  // 25 values, lowest band first
    friend bool operator==(const EqualizerPreset&, const EqualizerPreset&) = default;
};

struct EqualizerSetting {
    bool enabled = true;
    float preampDB = 0;
    float bassDB = 0;
    std::vector<float> gainsDB = std::vector<float>(25, 0.f);
    std::optional<std::string> presetName;

    // Enabled, preamp and bass 0, 25 zero gains, named "Flat".
    static EqualizerSetting flat();

    // Exactly 25 gains; preamp, bass and every gain in -12...12 dB on the 0.05 dB grid. Everything that
    // stores, compares, plays or draws a setting uses this form.
    EqualizerSetting normalized() const;
    // Preamp, bass and all gains are 0 after normalising (enabled and the name are ignored).
    bool isFlat() const;
    // False only for an enabled flat setting without a name or named "Flat".
    bool isWorthSaving() const;
    // The preset's gains and name, with a preamp that takes off the response peak above +3 dB (in
    // 0.5 dB steps); enabled and bass stay.
    EqualizerSetting applying(const EqualizerPreset& preset) const;

    friend bool operator==(const EqualizerSetting&, const EqualizerSetting&) = default;
};

size_t hashValue(const EqualizerSetting& setting);
size_t hashValue(const EqualizerPreset& preset);

}  // namespace quill

template <> struct std::hash<quill::EqualizerSetting> {
    size_t operator()(const quill::EqualizerSetting& s) const { return quill::hashValue(s); }
};
template <> struct std::hash<quill::EqualizerPreset> {
    size_t operator()(const quill::EqualizerPreset& p) const { return quill::hashValue(p); }
};
