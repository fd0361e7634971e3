#pragma once
// A/B compare of one output's equaliser: the heard setting lives in the route preference, this record
// holds the other slot. The rules return a new heard setting and compare record; callers store both.

#include "core/equalizer/equalizer_setting.h"

#include <optional>
#include <utility>

namespace quill {

struct EqualizerCompare {
    EqualizerSetting other;  // always normalised
    bool showingB = false;

    // Flat, showing A: what a missing or unreadable stored record decodes to.
    EqualizerCompare() : other(EqualizerSetting::flat()) {}
    EqualizerCompare(const EqualizerSetting& other, bool showingB) : other(other.normalized()), showingB(showingB) {}

    friend bool operator==(const EqualizerCompare&, const EqualizerCompare&) = default;

    using Choice = std::pair<EqualizerSetting, std::optional<EqualizerCompare>>;

    // (slot A, slot B): without a record both are the heard setting.
    static std::pair<EqualizerSetting, EqualizerSetting> slotSettings(const EqualizerSetting& heard,
                                                                      const std::optional<EqualizerCompare>& compare);
    static Choice switched(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare);
    static Choice selecting(bool b, const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare);
    static Choice copyingAToB(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare);
    // Whether the normalised slots differ in enabled, preamp, bass or a gain (names are not compared).
    static bool slotsDiffer(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare);
};

size_t hashValue(const EqualizerCompare& compare);

}  // namespace quill

template <> struct std::hash<quill::EqualizerCompare> {
    size_t operator()(const quill::EqualizerCompare& c) const { return quill::hashValue(c); }
};
