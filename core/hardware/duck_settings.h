#pragma once
// Ducking: lowering the applications marked duckable while a trigger application (a call) plays.
// The persisted settings and the pure rule; the route manager's duck timer owns the moving level.

#include "core/hardware/audio_process.h"
#include "core/hardware/exclusions.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct DuckSettings {
    static constexpr float minDepthDB = 3;
    static constexpr float maxDepthDB = 30;
    static constexpr float defaultDepthDB = 12;

    bool enabled = false;
    std::vector<std::string> triggers;  // bundle identifiers, in the user's order
    float depthDB = defaultDepthDB;     // stored as assigned; the initialiser clamps

    DuckSettings() = default;
    DuckSettings(bool enabled, std::vector<std::string> triggers, float depthDB = defaultDepthDB);

    // Non-finite gives the default; otherwise limited to 3...30 dB.
    static float clamped(float depthDB);

    bool isTrigger(std::string_view bundleID) const;

    friend bool operator==(const DuckSettings&, const DuckSettings&) = default;
};

// Each key optional: missing or mistyped keys take their default and the depth is clamped. Throws
// nlohmann::json::type_error only when the value is not an object.
void from_json(const nlohmann::json& j, DuckSettings& settings);
void to_json(nlohmann::json& j, const DuckSettings& settings);

namespace Duck {

inline constexpr float attackDBPerSecond = 150;
inline constexpr float releaseDBPerSecond = 20;
inline constexpr double tick = 0.025;
inline constexpr int ticksPerDetection = 10;

// Some trigger application is producing sound (excluded processes count too).
bool triggerActive(const std::vector<std::string>& triggers, const std::vector<AudioProcess>& processes);
float targetDB(bool active, float depthDB);
// The level after moving towards the target for `seconds`: down at the attack speed, up at the release.
float slew(float currentDB, float targetDB, double seconds);
// The linear gain of a level; never above 1.
float factor(float db);
bool mayDuck(std::string_view bundleID, const DuckSettings& settings, const Exclusions& exclusions);

}  // namespace Duck

}  // namespace quill
