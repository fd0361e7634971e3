#pragma once
// One application's saved route: which outputs it plays on, how loud, and every per-application and
// per-output setting of its channel strip. The first output lives in the preference's own device
// fields, every further one in `extraOutputs`. Other code goes through the queries and edits here
// instead of touching the output fields directly.

#include "core/route/mute_mode.h"
#include "core/state/route_output.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct AppRoutePreference {
    static constexpr std::string_view systemDefaultUID = "@system-default";
    static constexpr std::string_view systemDefaultName = "System Default";
    static constexpr size_t maxOutputs = 100;
    static constexpr float maxVolume = 4.0f;  // +12 dB

    std::string bundleID;
    std::string displayName;
    std::string deviceUID;
    std::string deviceName;
    float volume = 1;  // linear, 0...maxVolume
    bool enabled = true;
    std::optional<MuteMode> muteMode;  // unset is treated as whenTapped
    std::optional<std::vector<RouteOutput>> extraOutputs;
    std::optional<EqualizerSetting> equalizer;
    std::optional<EqualizerCompare> equalizerCompare;
    std::optional<float> deviceVolume;
    std::optional<ChannelMode> deviceChannelMode;
    std::optional<Crossover> deviceCrossover;
    std::optional<bool> muted;
    std::optional<float> balance;
    std::optional<bool> duck;
    std::optional<float> loudnessTarget;

    AppRoutePreference() = default;
    // Clamps the volume to 0...4 (not-a-number gives 0); every other optional field stays unset.
    AppRoutePreference(std::string bundleID, std::string displayName, std::string deviceUID, std::string deviceName,
                       float volume, bool enabled = true, MuteMode muteMode = MuteMode::whenTapped,
                       std::optional<std::vector<RouteOutput>> extraOutputs = std::nullopt,
                       std::optional<EqualizerSetting> equalizer = std::nullopt);

    static float clampVolume(float volume);

    // The first output, then the extra outputs; repeated UIDs dropped (the first wins), at most 100.
    std::vector<RouteOutput> outputs() const;
    // Queries by output UID (exact); for a UID that is not among the outputs: flat, unset, stereo, unset.
    EqualizerSetting equalizerFor(std::string_view outputUID) const;
    std::optional<EqualizerCompare> compareFor(std::string_view outputUID) const;
    ChannelMode channelModeFor(std::string_view outputUID) const;
    std::optional<Crossover> crossoverFor(std::string_view outputUID) const;
    bool hasActiveEqualizer() const;
    bool hasCustomEqualizer() const;
    bool followsSystemDefault() const { return deviceUID == systemDefaultUID; }
    // The level trim 0...1 for one device, the system-default marker standing for `defaultOutputUID`.
    float outputVolume(std::string_view deviceUID, const std::optional<std::string>& defaultOutputUID) const;

    // Edits by output UID; false (and no change) when no output has that UID.
    bool setEqualizer(const EqualizerSetting& setting, std::string_view outputUID);
    bool setEqualizer(const EqualizerSetting& setting, const std::optional<EqualizerCompare>& compare,
                      std::string_view outputUID);
    bool setChannelMode(ChannelMode mode, std::string_view outputUID);
    bool setCrossover(const std::optional<Crossover>& crossover, std::string_view outputUID);
    void setEqualizerOnEveryOutput(const EqualizerSetting& setting);

    // Lenient: only a missing or unreadable "bundleID" or "deviceUID" makes the preference unreadable.
    static std::optional<AppRoutePreference> fromJson(const json::Json& v);
    json::Json toJson() const;

    bool operator==(const AppRoutePreference&) const = default;

private:
    template <class F> bool editOutput(std::string_view outputUID, F&& edit);
};

size_t hashValue(const AppRoutePreference& preference);

}  // namespace quill

template <> struct std::hash<quill::AppRoutePreference> {
    size_t operator()(const quill::AppRoutePreference& p) const { return quill::hashValue(p); }
};
