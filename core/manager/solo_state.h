#pragma once
// Solo: while something is soloed, every application that is neither soloed nor solo-safe plays at
// gain 0. Identifiers are kept lower-cased. Header-only so that the settings store can persist it
// without linking the manager.

#include "core/manager/call_apps.h"
#include "core/rules/live_key.h"

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace quill {

struct SoloState {
    std::set<std::string> soloed;               // lower-cased bundle identifiers
    std::map<std::string, bool> safeOverrides;  // lower-cased identifier -> the user's choice, where it
                                                // differs from the default

    SoloState() = default;
    // Lower-cases every identifier and key; keys that differ only by case collapse into one.
    explicit SoloState(const std::set<std::string>& soloedIDs, const std::map<std::string, bool>& overrides = {}) {
        for (const auto& id : soloedIDs) soloed.insert(LiveKey::lowerCased(id));
        for (const auto& [id, safe] : overrides) safeOverrides[LiveKey::lowerCased(id)] = safe;
    }

    bool isActive() const { return !soloed.empty(); }
    bool isSoloed(std::string_view bundleID) const { return soloed.count(LiveKey::lowerCased(bundleID)) > 0; }

    bool isSafe(std::string_view bundleID) const {
        const std::string id = LiveKey::lowerCased(bundleID);
        if (CallApps::isAlwaysSafe(id)) return true;
        if (auto it = safeOverrides.find(id); it != safeOverrides.end()) return it->second;
        return CallApps::isCallApp(id);
    }

    bool silences(std::string_view bundleID) const {
        return isActive() && !isSoloed(bundleID) && !isSafe(bundleID);
    }

    // Exclusive: this application alone, or nothing when it already was alone. Returns whether the set
    // changed.
    bool toggle(std::string_view bundleID, bool exclusive) {
        const std::string id = LiveKey::lowerCased(bundleID);
        if (id.empty()) return false;
        const std::set<std::string> before = soloed;
        if (exclusive) {
            if (soloed.size() == 1 && soloed.count(id)) soloed.clear();
            else soloed = {id};
        } else if (!soloed.erase(id)) {
            soloed.insert(id);
        }
        return soloed != before;
    }

    bool clear() {
        if (soloed.empty()) return false;
        soloed.clear();
        return true;
    }

    bool remove(std::string_view bundleID) { return soloed.erase(LiveKey::lowerCased(bundleID)) > 0; }

    // Stores an override only where the wish differs from the default; the phone cannot be made unsafe.
    // Returns whether isSafe changed.
    bool setSafe(std::string_view bundleID, bool safe) {
        const std::string id = LiveKey::lowerCased(bundleID);
        if (id.empty() || CallApps::isAlwaysSafe(id)) return false;
        const bool before = isSafe(id);
        if (safe != CallApps::isCallApp(id)) safeOverrides[id] = safe;
        else safeOverrides.erase(id);
        return isSafe(id) != before;
    }

    friend bool operator==(const SoloState&, const SoloState&) = default;
};

}  // namespace quill
