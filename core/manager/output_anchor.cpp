/*
 * Decides which output to hold, what to do next about it, which applications without a route to
 * pick up and where they play, and how far the master volume scales a destination. Nothing is
 * remembered between calls: the held device, the remembered output and the live routes all come in
 * as arguments. chooseAnchor yields the device whose uid plan can take as its anchor, and plan
 * answers with one step at a time, so it has to be asked again after a wait.
 */
#include "core/manager/output_anchor.h"

#include "core/hardware/names.h"
#include "core/rules/live_key.h"
#include "core/state/settings.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace quill::OutputAnchor {

namespace {

bool isWired(std::string_view transport) {
    return std::find(wiredTransports.begin(), wiredTransports.end(), transport) != wiredTransports.end();
}

bool isPlainOutput(const AudioDevice& device) {
    // The uid prefix rules a device out even when it is not flagged as an aggregate.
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
        // A preferred device that is absent or not eligible is passed over, and the automatic
        // choice below applies.
        if (it != devices.end() && isClockEligible(*it)) return *it;
    }
    std::vector<const AudioDevice*> outputs, builtIns;
    for (const auto& d : devices) {
        if (!isPlainOutput(d)) continue;
        outputs.push_back(&d);
        if (d.transport == "built-in") builtIns.push_back(&d);
    }
    // The current output is kept if it is built in, before names are looked at, so built-in
    // headphones in use are not swapped for the speakers.
    if (current) {
        for (const auto* d : builtIns)
            if (d->uid == *current) return *d;
    }
    if (!builtIns.empty()) {
        // Without a current one, the first built-in output not named as a headphone wins; if all
        // are, the first of them does. Wired outputs are considered only when there is no built-in
        // one.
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
        // Tested before the phone, so an output that is already right gives none rather than wait.
        if (*current == *anchorUID) return AnchorAction::none();
        if (phoneBusy) return AnchorAction::wait();
        // The current output is a device held earlier: the output remembered then stays remembered.
        if (anchoredTo && *current == *anchoredTo) return AnchorAction::anchor(*anchorUID, remembered);
        // The ordinary case: the output in use now becomes the one to give back later.
        return AnchorAction::anchor(*anchorUID, current);
    }
    // From here the hold is off or has no anchor. The remembered output is restored only if the
    // current one is still the device that was held. With A remembered and B held, a current B
    // gives A back if A is present; a current C means the output was changed since, so A is
    // forgotten.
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
    // A target that is the anchor itself is reported as absent, the same answer as for the anchor
    // setting.
    if (uid.empty() || (anchorUID && uid == *anchorUID)) return std::nullopt;
    for (const auto& d : devices)
        if (d.uid == uid && d.isOutput()) return d;
    return std::nullopt;
}

namespace {

// Calls `visit` with every identifier that a lower-cased identifier belongs to: its dot-prefixes that
// name no other edition, shortest first, then the identifier itself.
template <typename Visit> void forEachOwner(std::string_view id, Visit visit) {
    if (id.empty()) return;
    // The search starts at 1 so that a leading dot yields no empty prefix. "com.foo.bar" tries
    // "com" and "com.foo" before the whole. The views point into `id`, so a visitor that keeps one
    // must copy it.
    for (size_t dot = id.find('.', 1); dot != std::string_view::npos; dot = id.find('.', dot + 1))
        if (Settings::belongsLowered(id, id.substr(0, dot))) visit(id.substr(0, dot));
    visit(id);
}

}  // namespace

bool autoRoutable(std::string_view bundleID) {
    const std::string id = LiveKey::lowerCased(bundleID);
    if (!id.starts_with("com.apple.")) return true;
    return std::any_of(appleMediaApps.begin(), appleMediaApps.end(),
                       [&](std::string_view app) { return Settings::belongs(id, app); });
}

std::vector<std::string> everythingElse(const std::vector<AudioProcess>& processes,
                                        const std::vector<std::string>& savedBundleIDs,
                                        const std::set<std::string>& live, const Exclusions& exclusions) {
    struct Candidate {
        std::string id;
        bool playing;
    };
    std::vector<Candidate> candidates;
    for (const auto& p : processes) {
        // Filtering comes before grouping, so a process left out here can neither serve as an
        // application's root nor mark one as playing.
        if (p.isExcluded || p.bundleID.empty() || exclusions.excludes(p.bundleID, p.pid) ||
            Exclusions::isPhone(p.bundleID, p.name) || !autoRoutable(p.bundleID))
            continue;
        candidates.push_back({LiveKey::lowerCased(p.bundleID), p.isRunningOutput});
    }
    // A secondary process maps to the shortest running identifier it belongs to: its application. The
    // identifiers one belongs to are itself and its dot-prefixes, so each is looked up rather than compared
    // with every other.
    std::unordered_set<std::string_view> ids;
    // These views point into the candidates' strings, so the vector must not grow or change from
    // here on.
    for (const auto& c : candidates) ids.insert(c.id);
    std::set<std::string> roots, playing;
    for (const auto& c : candidates) {
        std::string_view root = c.id;
        forEachOwner(c.id, [&](std::string_view owner) {
            // Owners arrive shortest first, so the first one that is running settles the root and
            // the size test turns down the longer ones. A playing helper thereby marks its
            // application as playing.
            if (owner.size() < root.size() && ids.count(owner)) root = owner;
        });
        roots.insert(std::string(root));
        if (c.playing) playing.insert(std::string(root));
    }
    // A root is related to a saved identifier when either belongs to the other.
    std::unordered_set<std::string> saved, savedOwners;
    for (const auto& id : savedBundleIDs) {
        const std::string s = LiveKey::lowerCased(id);
        forEachOwner(s, [&](std::string_view owner) { savedOwners.emplace(owner); });
        saved.insert(s);
    }
    std::vector<std::string> out;  // a std::set iterates in ascending order already
    for (const auto& root : roots) {
        // A silent application stays listed while it is in `live`, so a pause does not drop its
        // route. The entries of `live` must be lower-cased to match.
        if (!playing.count(root) && !live.count(root)) continue;
        bool related = savedOwners.count(root) > 0;
        forEachOwner(root, [&](std::string_view owner) { related = related || saved.count(std::string(owner)) > 0; });
        if (!related) out.push_back(root);
    }
    return out;
}

bool phoneBusy(bool input, std::optional<double> outputFor) {
    if (input) return true;
    // Output alone counts as busy only for its first 90 seconds: 89 is busy, 90 is not. Input
    // counts however long it lasts.
    return outputFor && *outputFor < phoneRingLimit;
}

float masterGain(std::optional<float> scalar, std::optional<float> decibels, bool muted) {
    if (muted) return 0;
    // A scalar of zero wins over the decibel reading, which at the bottom of a device's scale may
    // still be finite: -60 dB would leave a gain of 0.001.
    if (scalar && std::isfinite(*scalar) && *scalar <= 0) return 0;
    // -20 dB gives 0.1, and anything above 0 dB is held at 1. Without decibels the scalar is
    // squared, so 0.5 gives 0.25; with no usable reading the gain is 1.
    if (decibels && std::isfinite(*decibels))
        return float(std::min(std::pow(10.0, double(*decibels) / 20.0), 1.0));
    if (scalar && std::isfinite(*scalar)) return std::min(*scalar * *scalar, 1.0f);
    return 1;
}

float relativeMaster(float gain, std::optional<float> baseline) {
    // An unusable baseline gives 1, which also avoids a division by zero. A gain of 0.25 against a
    // baseline of 0.5 gives 0.5, and a gain above the baseline stays at 1.
    if (!std::isfinite(gain) || !baseline || !std::isfinite(*baseline) || *baseline <= 0) return 1;
    return std::clamp(gain / *baseline, 0.0f, 1.0f);
}

float masterFactor(bool anchored, uint32_t destinationID, uint32_t anchorID, float master) {
    if (!anchored || destinationID == anchorID || !std::isfinite(master)) return 1;
    return std::clamp(master, 0.0f, 1.0f);
}

}  // namespace quill::OutputAnchor
