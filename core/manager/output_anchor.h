#pragma once
// Holding the Mac output: which device may be the anchor, which one is chosen, what to do next, where
// the applications without a saved route play, and the master-volume law. Pure rules; the manager
// decides when they run and carries out what they say.

#include "core/hardware/audio_device.h"
#include "core/hardware/audio_process.h"
#include "core/hardware/exclusions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// What the hold should do next.
struct AnchorAction {
    enum class Kind { anchor, restore, none, wait, forget };

    Kind kind = Kind::none;
    std::string deviceUID;                 // anchor: the device to hold; restore: the device to give back
    std::optional<std::string> remember;   // anchor: the user's output to remember

    static AnchorAction anchor(std::string to, std::optional<std::string> remember) {
        return {Kind::anchor, std::move(to), std::move(remember)};
    }
    static AnchorAction restore(std::string to) { return {Kind::restore, std::move(to), std::nullopt}; }
    static AnchorAction none() { return {}; }
    static AnchorAction wait() { return {Kind::wait, {}, std::nullopt}; }
    static AnchorAction forget() { return {Kind::forget, {}, std::nullopt}; }

    friend bool operator==(const AnchorAction&, const AnchorAction&) = default;
};

namespace OutputAnchor {

inline constexpr std::array<std::string_view, 6> wiredTransports = {"usb",         "hdmi",     "displayport",
                                                                    "thunderbolt", "firewire", "pci"};
inline constexpr std::array<std::string_view, 11> appleMediaApps = {
    "com.apple.safari",    "com.apple.music",  "com.apple.tv",     "com.apple.podcasts",
    "com.apple.quicktimeplayerx", "com.apple.garageband10", "com.apple.logic10", "com.apple.ibooksx",
    "com.apple.news",      "com.apple.photos", "com.apple.imovieapp"};
inline constexpr double phoneRingLimit = 90;
// The everything-else setting: play on the anchor, or (empty) on the user's previous output.
inline constexpr std::string_view everythingElseAnchor = "anchor";
inline constexpr std::string_view everythingElsePrevious = "";

// A wired or built-in output that is not an aggregate device.
bool isClockEligible(const AudioDevice& device);

std::optional<AudioDevice> chooseAnchor(const std::vector<AudioDevice>& devices,
                                        const std::optional<std::string>& current,
                                        const std::optional<std::string>& preferred);

AnchorAction plan(bool wanted, const std::optional<std::string>& anchorUID, const std::optional<std::string>& current,
                  const std::optional<std::string>& remembered, const std::optional<std::string>& anchoredTo,
                  bool rememberedPresent, bool phoneBusy);

std::optional<AudioDevice> everythingElseTarget(std::string_view setting, const std::optional<std::string>& remembered,
                                                const std::optional<std::string>& anchorUID,
                                                const std::vector<AudioDevice>& devices);

// Not an Apple system process, unless it is one of Apple's media applications.
bool autoRoutable(std::string_view bundleID);

// The lower-cased application identifiers, sorted, that have no saved route of their own and play now
// (or are already routed automatically: `live`).
std::vector<std::string> everythingElse(const std::vector<AudioProcess>& processes,
                                        const std::vector<std::string>& savedBundleIDs,
                                        const std::set<std::string>& live, const Exclusions& exclusions);

// outputFor: seconds the phone has been running output, absent when it is not.
bool phoneBusy(bool input, std::optional<double> outputFor);

float masterGain(std::optional<float> scalar, std::optional<float> decibels, bool muted);
float relativeMaster(float gain, std::optional<float> baseline);
float masterFactor(bool anchored, uint32_t destinationID, uint32_t anchorID, float master);

}  // namespace OutputAnchor

}  // namespace quill
