/*
 * Answers questions about an application's row from its optional saved preference, with neutral
 * values when there is none: no outputs, volume 1, balance 0, not muted and a flat equalizer. The
 * equalizer title is the exception, as it looks at the outputs' effective settings and not at the
 * application's own. Separate from the rows, a device's transport and name are mapped to a symbol,
 * and output choices are hashed.
 */
#include "app/model/app_entry.h"

#include "core/hardware/hash_combine.h"
#include "core/hardware/text_case.h"

#include <initializer_list>

namespace quill {

std::vector<RouteOutput> AppEntry::outputs() const { return preference ? preference->outputs() : std::vector<RouteOutput>{}; }

double AppEntry::volume() const { return preference ? double(preference->volume) : 1.0; }

double AppEntry::balance() const { return preference && preference->balance ? double(*preference->balance) : 0.0; }

bool AppEntry::muted() const { return preference && preference->muted.value_or(false); }

EqualizerSetting AppEntry::equalizer() const {
    return preference && preference->equalizer ? *preference->equalizer : EqualizerSetting::flat();
}

EqualizerSetting AppEntry::equalizer(std::string_view outputUID) const {
    return preference ? preference->equalizerFor(outputUID) : EqualizerSetting::flat();
}

bool AppEntry::equalizerActive() const { return preference && preference->hasActiveEqualizer(); }

std::string AppEntry::equalizerTitle() const {
    const std::vector<RouteOutput> list = outputs();
    if (list.empty()) return "EQ";
    const EqualizerSetting first = list.front().effectiveEqualizer();
    // The order of the tests decides the title: a difference between outputs comes before Off, and
    // Off before the preset, so a disabled setting that isn't flat reads Off.
    for (const auto& o : list)
        if (!(o.effectiveEqualizer() == first)) return "EQ \u00B7 Mixed";
    if (!first.enabled) return "EQ \u00B7 Off";
    if (!first.isFlat()) return "EQ \u00B7 " + first.presetName.value_or("Custom");
    return "EQ";
}

std::string outputSymbol(const AudioDevice& device) {
    // Names are matched in lower case, so the words searched for below must be lower case too.
    const std::string name = TextCase::lowercased(device.name);
    const std::string& t = device.transport;
    auto contains = [&](std::string_view word) { return name.find(word) != std::string::npos; };
    if (t == "built-in") return contains("headphone") ? "headphones" : "laptopcomputer";
    if (t == "bluetooth" || t == "bluetooth-le") {
        if (contains("airpods")) return "airpods";
        // These match anywhere in the name: "Studio Buds" becomes "studio buds", contains "buds"
        // and gets headphones.
        for (std::string_view word : {"headphone", "buds", "beats", "tune", "wh-", "qc"})
            if (contains(word)) return "headphones";
        return "hifispeaker.fill";
    }
    if (t == "hdmi" || t == "displayport") return "display";
    if (t == "airplay") return "airplayaudio";
    if (t == "usb" || t == "thunderbolt" || t == "firewire" || t == "pci") return "hifispeaker.fill";
    return "waveform";
}

}  // namespace quill

size_t std::hash<quill::OutputChoice>::operator()(const quill::OutputChoice& o) const {
    // The has_value flag keeps a missing note and an empty one apart, as the equality operator
    // does.
    return quill::hashFields(o.id, o.name, o.symbol, o.rate, o.clockEligible, o.showSafetyNote.value_or(""),
                             o.showSafetyNote.has_value());
}
