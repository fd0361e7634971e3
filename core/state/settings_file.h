#pragma once
// Everything about routing that survives a restart: the root record of "settings.json".

#include "core/hardware/duck_settings.h"
#include "core/state/app_route_preference.h"
#include "core/state/console_scene.h"
#include "core/state/json_coding.h"
#include "core/state/strip_style.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct SettingsFile {
    static constexpr int speakerDelayMin = 0;
    static constexpr int speakerDelayMax = 1000;  // milliseconds
    static int clampSpeakerDelay(int64_t milliseconds);

    int64_t version = 1;  // read and written back unchanged
    std::vector<AppRoutePreference> routes;
    std::vector<std::string> userHidden;
    bool paused = false;
    std::vector<ConsoleScene> scenes;
    std::map<std::string, bool> soloSafe;
    bool rememberSolo = false;
    std::vector<std::string> soloed;
    std::optional<DuckSettings> duck;
    std::map<std::string, StripStyle> strips;  // lower-cased bundle identifier -> style, never plain
    bool alignOutputs = true;
    std::map<std::string, int> speakerDelays;  // device UID -> 1...1000 ms
    std::string routeClock = "auto";           // "auto", "speaker" or "fixed"
    bool anchorOutput = true;
    std::string everythingElse;
    std::optional<std::string> anchorPrevious;
    std::optional<std::string> anchoredTo;
    bool anchorMovedSystemOutput = false;
    bool showLock = false;
    std::string clockMaster;

    // Key by key with defaults; nothing when the text is not JSON, the root is not an object, or
    // "routes" or "scenes" is present but not an array.
    static std::optional<SettingsFile> decode(std::string_view bytes);
    static std::optional<SettingsFile> fromJson(const json::Json& root);
    // Pretty-printed with sorted keys. Throws json::EncodeError for a value JSON cannot hold.
    std::string encode() const;
    json::Json toJson() const;

    bool operator==(const SettingsFile&) const = default;
};

}  // namespace quill
