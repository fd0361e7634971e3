#pragma once
// The plain values the model publishes: one application's row, one output offered in the pickers,
// the banner notice, a call-mode note, the header's status and a failed calibration.

#include "core/rules/calibration_problem.h"
#include "app/model/app_identity.h"
#include "core/hardware/audio_device.h"
#include "core/state/app_route_preference.h"

#include <optional>
#include <string>
#include <vector>

namespace quill {

struct AppEntry {
    AppIdentity identity;
    std::optional<AppRoutePreference> preference;
    bool isPlaying = false;
    bool isRunning = false;
    bool isRouted = false;
    std::vector<RouteOutput> missingOutputs;
    // Its saved route lies past the limit of saved applications (a settings file written by hand):
    // routing ignores it, and so does every control of its strip, until the user forgets an app.
    bool leftOut = false;

    AppEntry() = default;
    AppEntry(AppIdentity identity, std::optional<AppRoutePreference> preference, bool isPlaying, bool isRunning,
             bool isRouted, std::vector<RouteOutput> missingOutputs)
        : identity(std::move(identity)), preference(std::move(preference)), isPlaying(isPlaying),
          isRunning(isRunning), isRouted(isRouted), missingOutputs(std::move(missingOutputs)) {}

    const std::string& id() const { return identity.id(); }
    const std::string& routeBundleID() const { return preference ? preference->bundleID : identity.bundleID; }
    std::vector<RouteOutput> outputs() const;
    double volume() const;
    double balance() const;
    bool muted() const;
    EqualizerSetting equalizer() const;
    EqualizerSetting equalizer(std::string_view outputUID) const;
    bool equalizerActive() const;
    std::string equalizerTitle() const;

    bool operator==(const AppEntry&) const = default;
};

struct OutputChoice {
    std::string id;
    std::string name;
    std::string symbol;
    double rate = 0;
    bool clockEligible = false;
    std::optional<std::string> showSafetyNote;

    OutputChoice() = default;
    OutputChoice(std::string id, std::string name, std::string symbol, double rate = 0, bool clockEligible = false,
                 std::optional<std::string> showSafetyNote = std::nullopt)
        : id(std::move(id)), name(std::move(name)), symbol(std::move(symbol)), rate(rate),
          clockEligible(clockEligible), showSafetyNote(std::move(showSafetyNote)) {}

    bool operator==(const OutputChoice&) const = default;
};

struct Notice {
    std::string text;
    bool needsPermission = false;
    Notice(std::string text, bool needsPermission) : text(std::move(text)), needsPermission(needsPermission) {}
    bool operator==(const Notice&) const = default;
};

struct CallModeNote {
    std::string uid;
    std::string name;
    std::string text;
    std::string title() const { return name + " is in call mode"; }
    bool operator==(const CallModeNote&) const = default;
};

struct StatusDisplay {
    std::string text;
    bool paused = false;
};

// The symbol-image name of a device's output choice.
std::string outputSymbol(const AudioDevice& device);

}  // namespace quill

template <>
struct std::hash<quill::OutputChoice> {
    size_t operator()(const quill::OutputChoice& o) const;
};
