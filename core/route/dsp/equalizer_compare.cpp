/*
 * Switches, selects and copies between the two equaliser slots of a comparison. Each rule takes
 * the heard setting and the optional record of the unheard slot and hands back new values without
 * storing anything. slotSettings puts the two in slot order, which copying and comparing build on.
 */
#include "core/route/dsp/equalizer_compare.h"

namespace quill {

std::pair<EqualizerSetting, EqualizerSetting> EqualizerCompare::slotSettings(const EqualizerSetting& heard,
                                                                      const std::optional<EqualizerCompare>& compare) {
    if (!compare) return {heard, heard};
    if (compare->showingB) return {compare->other, heard};
    return {heard, compare->other};
}

EqualizerCompare::Choice EqualizerCompare::switched(const EqualizerSetting& heard,
                                                    const std::optional<EqualizerCompare>& compare) {
    // Swaps the two settings, so a second switch comes back to the same slot.
    if (compare) return {compare->other.normalized(), EqualizerCompare(heard, !compare->showingB)};
    return {heard.normalized(), EqualizerCompare(heard, true)};
}

EqualizerCompare::Choice EqualizerCompare::selecting(bool b, const EqualizerSetting& heard,
                                                     const std::optional<EqualizerCompare>& compare) {
    if (compare) {
        if (compare->showingB == b) return {heard, compare};
        return switched(heard, compare);
    }
    // Without a record the heard setting counts as slot A, so choosing A only creates a record
    // with two equal slots.
    if (b) return switched(heard, compare);
    return {heard, EqualizerCompare(heard, false)};
}

EqualizerCompare::Choice EqualizerCompare::copyingAToB(const EqualizerSetting& heard,
                                                       const std::optional<EqualizerCompare>& compare) {
    if (compare && compare->showingB) {
        // B is heard here, so A has to be fetched from the record and becomes the heard setting
        // too.
        const EqualizerSetting a = slotSettings(heard, compare).first.normalized();
        return {a, EqualizerCompare(a, true)};
    }
    return {heard, EqualizerCompare(heard, false)};
}

bool EqualizerCompare::slotsDiffer(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare) {
    auto [a, b] = slotSettings(heard, compare);
    a = a.normalized();
    b = b.normalized();
    return a.enabled != b.enabled || a.preampDB != b.preampDB || a.bassDB != b.bassDB || a.gainsDB != b.gainsDB;
}

size_t hashValue(const EqualizerCompare& c) { return hashValue(c.other) * 31 + (c.showingB ? 1 : 0); }

}  // namespace quill
