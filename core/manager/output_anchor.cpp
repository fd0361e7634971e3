#include "core/manager/output_anchor.h"

#include "core/hardware/names.h"
#include "core/rules/live_key.h"

#include <algorithm>
#include <cmath>

namespace quill::OutputAnchor {

namespace {

bool isWired(std::string_view transport) {
    return std::find(wiredTransports.begin(), wiredTransports.end(), transport) != wiredTransports.end();
}

bool isPlainOutput(const AudioDevice& device) {
    return device.isOutput() && !device.isAggregate && !device.uid.starts_with(Names::aggregateUIDPrefix);
}

}  // namespace

bool isClockEligible(const AudioDevice& device) {
    return isPlainOutput(device) && (device.transport == "built-in" || isWired(device.transport));
}

std::optional<AudioDevice> chooseAnchor(const std::vector<AudioDevice>& devices,
                                        const std::optional<std::string>& current,
                                        const std::optional<std::string>& preferred) {
    if (preferred && !preferred->empty()) {
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const AudioDevice& d) { return d.uid == *preferred; });
        if (it != devices.end() && isClockEligible(*it)) return *it;
    }
    std::vector<const AudioDevice*> outputs, builtIns;
    for (const auto& d : devices) {
        if (!isPlainOutput(d)) continue;
        outputs.push_back(&d);
        if (d.transport == "built-in") builtIns.push_back(&d);
    }
    if (current) {
        for (const auto* d : builtIns)
            if (d->uid == *current) return *d;
    }
    if (!builtIns.empty()) {
        for (const auto* d : builtIns)
            if (LiveKey::lowerCased(d->name).find("headphone") == std::string::npos) return *d;
        return *builtIns.front();
    }
    for (const auto* d : outputs)
        if (isWired(d->transport)) return *d;
    return std::nullopt;
}

AnchorAction plan(bool wanted, const std::optional<std::string>& anchorUID, const std::optional<std::string>& current,
                  const std::optional<std::string>& remembered, const std::optional<std::string>& anchoredTo,
                  bool rememberedPresent, bool phoneBusy) {
    if (wanted && anchorUID) {
        if (!current) return phoneBusy ? AnchorAction::wait() : AnchorAction::anchor(*anchorUID, remembered);
        if (*current == *anchorUID) return AnchorAction::none();
        if (phoneBusy) return AnchorAction::wait();
        // The current output is a device held earlier: the output remembered then stays remembered.
        if (anchoredTo && *current == *anchoredTo) return AnchorAction::anchor(*anchorUID, remembered);
        return AnchorAction::anchor(*anchorUID, current);
    }
    if (!remembered) return AnchorAction::none();
    if (phoneBusy) return AnchorAction::wait();
    if (!current || !anchoredTo) return AnchorAction::forget();
    if (*current != *anchoredTo) return AnchorAction::forget();
    if (!rememberedPresent) return AnchorAction::forget();
    if (*current == *remembered) return AnchorAction::forget();
    return AnchorAction::restore(*remembered);
}

std::optional<AudioDevice> everythingElseTarget(std::string_view setting, const std::optional<std::string>& remembered,
                                                const std::optional<std::string>& anchorUID,
                                                const std::vector<AudioDevice>& devices) {
    if (setting == everythingElseAnchor) return std::nullopt;
    std::string uid(setting);
    if (setting == everythingElsePrevious) {
        if (!remembered) return std::nullopt;
        uid = *remembered;
    }
    if (uid.empty() || (anchorUID && uid == *anchorUID)) return std::nullopt;
    for (const auto& d : devices)
        if (d.uid == uid && d.isOutput()) return d;
    return std::nullopt;
}

bool phoneBusy(bool input, std::optional<double> outputFor) {
    if (input) return true;
    return outputFor && *outputFor < phoneRingLimit;
}

float masterGain(std::optional<float> scalar, std::optional<float> decibels, bool muted) {
    if (muted) return 0;
    if (scalar && std::isfinite(*scalar) && *scalar <= 0) return 0;
    if (decibels && std::isfinite(*decibels))
        return float(std::min(std::pow(10.0, double(*decibels) / 20.0), 1.0));
    if (scalar && std::isfinite(*scalar)) return std::min(*scalar * *scalar, 1.0f);
    return 1;
}

float relativeMaster(float gain, std::optional<float> baseline) {
    if (!std::isfinite(gain) || !baseline || !std::isfinite(*baseline) || *baseline <= 0) return 1;
    return std::clamp(gain / *baseline, 0.0f, 1.0f);
}

float masterFactor(bool anchored, uint32_t destinationID, uint32_t anchorID, float master) {
    if (!anchored || destinationID == anchorID || !std::isfinite(master)) return 1;
    return std::clamp(master, 0.0f, 1.0f);
}

}  // namespace quill::OutputAnchor
