#pragma once
// Which clock a route's aggregate device follows: drift compensation on the tap (the speaker's clock)
// or a fixed ratio; the texts that describe the choice, the audio-server queries the choice needs and
// the one builder of the aggregate-device description.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

template <typename E> std::optional<E> fromWord(std::string_view word);

// The user's one global Route Clock setting. `automatic` is stored as "auto".
enum class RouteClockMode { automatic, speaker, fixed };
inline constexpr std::array<RouteClockMode, 3> allRouteClockModes = {
    RouteClockMode::automatic, RouteClockMode::speaker, RouteClockMode::fixed};

std::string_view toWord(RouteClockMode mode);
template <> std::optional<RouteClockMode> fromWord<RouteClockMode>(std::string_view word);
std::string_view title(RouteClockMode mode);
// The stored setting read leniently: trimmed, lower-cased; anything unknown (or nothing) is automatic.
RouteClockMode routeClockModeFromSetting(std::optional<std::string_view> setting);

// What one route actually uses.
enum class RouteClockChoice { speaker, fixed };

std::string_view toWord(RouteClockChoice choice);
template <> std::optional<RouteClockChoice> fromWord<RouteClockChoice>(std::string_view word);
std::string_view label(RouteClockChoice choice);
bool driftCompensation(RouteClockChoice choice);

namespace RouteClock {

inline constexpr int driftQuality = 127;
inline constexpr std::string_view driftQualityKey = "drift quality";

RouteClockChoice choose(RouteClockMode mode, bool destinationIsBluetooth, bool destinationIsRenderDevice);
std::string reason(RouteClockMode mode, bool destinationIsBluetooth, bool destinationIsRenderDevice);
std::string summary(RouteClockChoice choice, std::string_view reason);

bool isBluetooth(uint32_t transportType);
// The device's transport type; when unreadable (or 0), whether the word begins with "bluetooth".
bool transportIsBluetooth(uint32_t deviceID, std::string_view fallback);
// The devices the process objects play to, first seen first, without duplicates or zeros.
std::vector<uint32_t> renderDevices(const std::vector<uint32_t>& processObjects);
// The system's default output device; 0 when unreadable.
uint32_t defaultOutputID();
bool isRenderDevice(uint32_t destinationID, const std::vector<uint32_t>& renderDevices, uint32_t defaultOutputID);

nlohmann::json tapEntry(std::string_view tapUID, RouteClockChoice choice);
// The private aggregate device of one route: the destination is the only sub-device and clock master,
// the application's tap the only tap.
nlohmann::json aggregateDescription(std::string_view name, std::string_view uid, std::string_view destinationUID,
                                    std::string_view tapUID, RouteClockChoice choice);
// The first tap's "drift" integer of a description; absent when the description does not carry one.
std::optional<int64_t> driftCompensation(const nlohmann::json& description);

}  // namespace RouteClock

}  // namespace quill
