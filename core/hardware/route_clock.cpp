/*
 * Chooses how a route's aggregate device deals with clock drift and builds the description that
 * carries the choice. The stored setting becomes a mode; choose combines it with two facts about
 * the destination, which transportIsBluetooth and isRenderDevice work out from server reads. The
 * resulting choice sets the tap's drift flag through tapEntry, inside aggregateDescription, while
 * reason and summary put it into words. The queries fall back to 0 or an empty list when a read
 * fails.
 */
#include "core/hardware/route_clock.h"

#include "core/hardware/property_fallback.h"
#include "core/hardware/text_case.h"

#include "platform/audioserver/codes.h"

#include <algorithm>

namespace quill {

namespace {

struct ModeText {
    std::string_view word, title;
};
// Indexed by the enum's value, so the rows must keep the order of RouteClockMode, and a new mode
// needs a row here and an entry in allRouteClockModes.
constexpr ModeText modeTexts[] = {
    {"auto", "Automatic (recommended)"},
    {"speaker", "Correct to speaker (smooth drift)"},
    {"fixed", "Fixed ratio (no drift correction)"},
};

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(blanks);
    // Text of blanks only ends here; past this point a last non-blank surely exists. For "
    // fixed\n" first is 1 and the last is 5, giving five characters. The result points into the
    // caller's text.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string_view toWord(RouteClockMode mode) { return modeTexts[static_cast<int>(mode)].word; }

// Exact match, case included; routeClockModeFromSetting does the trimming and lowering first.
template <> std::optional<RouteClockMode> fromWord<RouteClockMode>(std::string_view word) {
    for (RouteClockMode m : allRouteClockModes)
        if (toWord(m) == word) return m;
    return std::nullopt;
}

std::string_view title(RouteClockMode mode) { return modeTexts[static_cast<int>(mode)].title; }

RouteClockMode routeClockModeFromSetting(std::optional<std::string_view> setting) {
    // A missing setting becomes empty text, which matches no word and so ends as automatic. "
    // Speaker " gives speaker.
    const std::string word = TextCase::lowercased(trimmed(setting.value_or("")));
    return fromWord<RouteClockMode>(word).value_or(RouteClockMode::automatic);
}

std::string_view toWord(RouteClockChoice choice) { return choice == RouteClockChoice::speaker ? "speaker" : "fixed"; }

template <> std::optional<RouteClockChoice> fromWord<RouteClockChoice>(std::string_view word) {
    if (word == "speaker") return RouteClockChoice::speaker;
    if (word == "fixed") return RouteClockChoice::fixed;
    return std::nullopt;
}

std::string_view label(RouteClockChoice choice) {
    return choice == RouteClockChoice::speaker ? "correct to speaker" : "fixed";
}

bool driftCompensation(RouteClockChoice choice) { return choice == RouteClockChoice::speaker; }

namespace RouteClock {

RouteClockChoice choose(RouteClockMode mode, bool destinationIsBluetooth, bool destinationIsRenderDevice) {
    switch (mode) {
    case RouteClockMode::speaker: return RouteClockChoice::speaker;
    case RouteClockMode::fixed: return RouteClockChoice::fixed;
    case RouteClockMode::automatic: break;
    }
    // Drift correction is the automatic choice only for a destination that is neither Bluetooth
    // nor a device the application already plays to.
    return destinationIsBluetooth || destinationIsRenderDevice ? RouteClockChoice::fixed : RouteClockChoice::speaker;
}

std::string reason(RouteClockMode mode, bool destinationIsBluetooth, bool destinationIsRenderDevice) {
    if (mode != RouteClockMode::automatic) return "set in Route Clock";
    // Tested before Bluetooth, so a destination that is both is explained as the same device. The
    // tests must follow the rule in choose, or the text would contradict the choice.
    if (destinationIsRenderDevice) return "same device the app plays to";
    if (destinationIsBluetooth) return "Bluetooth";
    return "automatic";
}

std::string summary(RouteClockChoice choice, std::string_view reason) {
    std::string text(label(choice));
    if (!reason.empty()) text += " (" + std::string(reason) + ")";
    return text;
}

bool isBluetooth(uint32_t transportType) {
    return transportType == hal::kTransportBluetooth || transportType == hal::kTransportBluetoothLE;
}

bool transportIsBluetooth(uint32_t deviceID, std::string_view fallback) {
    const uint32_t transport = PropertyFallback::valueOr<uint32_t>(deviceID, CAProperty::address(hal::kTransportType), 0);
    // A known transport type settles it, even against the word; the word counts only for 0 and is
    // compared case-sensitively.
    if (transport != 0) return isBluetooth(transport);
    return fallback.starts_with("bluetooth");
}

std::vector<uint32_t> renderDevices(const std::vector<uint32_t>& processObjects) {
    std::vector<uint32_t> result;
    for (uint32_t process : processObjects) {
        auto devices = PropertyFallback::arrayOrEmpty<uint32_t>(
            process, CAProperty::address(hal::kProcessDevices, hal::kScopeOutput));
        // Some process objects may give no devices for the output scope, so an empty answer is
        // asked again without naming that scope.
        if (devices.empty())
            devices = PropertyFallback::arrayOrEmpty<uint32_t>(process, CAProperty::address(hal::kProcessDevices));
        for (uint32_t d : devices)
            if (d != 0 && std::find(result.begin(), result.end(), d) == result.end()) result.push_back(d);
    }
    return result;
}

uint32_t defaultOutputID() {
    return PropertyFallback::valueOr<uint32_t>(kSystemObject, CAProperty::address(hal::kDefaultOutputDevice), 0);
}

// The parameters hide the functions of the same names, so this reads nothing from the server: the
// caller passes both results in. With no known render devices the application is taken to play to
// the default output. A destination of 0 never matches, even when the default output is also 0
// because its read failed.
bool isRenderDevice(uint32_t destinationID, const std::vector<uint32_t>& renderDevices, uint32_t defaultOutputID) {
    if (destinationID == 0) return false;
    if (renderDevices.empty()) return destinationID == defaultOutputID;
    return std::find(renderDevices.begin(), renderDevices.end(), destinationID) != renderDevices.end();
}

nlohmann::json tapEntry(std::string_view tapUID, RouteClockChoice choice) {
    // The quality entry is written for both choices; only the drift flag differs, 1 for speaker
    // and 0 for fixed.
    return nlohmann::json{{"uid", std::string(tapUID)},
                          {"drift", driftCompensation(choice) ? 1 : 0},
                          {std::string(driftQualityKey), driftQuality}};
}

nlohmann::json aggregateDescription(std::string_view name, std::string_view uid, std::string_view destinationUID,
                                    std::string_view tapUID, RouteClockChoice choice) {
    // The destination's UID appears twice, as the clock master and as the sub-device, and the two
    // must agree. json::array makes the one-element lists arrays whatever the brace rules would
    // deduce.
    return nlohmann::json{
        {"name", std::string(name)},
        {"uid", std::string(uid)},
        {"private", 1},
        {"stacked", 0},
        {"master", std::string(destinationUID)},
        {"subdevices", nlohmann::json::array({nlohmann::json{{"uid", std::string(destinationUID)}}})},
        {"taps", nlohmann::json::array({tapEntry(tapUID, choice)})},
    };
}

std::optional<int64_t> driftCompensation(const nlohmann::json& description) {
    if (!description.is_object()) return std::nullopt;
    const auto taps = description.find("taps");
    if (taps == description.end() || !taps->is_array() || taps->empty()) return std::nullopt;
    // One tap that is not an object makes the whole description count as carrying no value, even
    // if the first tap is well formed.
    if (!std::all_of(taps->begin(), taps->end(), [](const nlohmann::json& t) { return t.is_object(); }))
        return std::nullopt;
    const auto& first = taps->front();
    const auto drift = first.find("drift");
    // Only a JSON integer is accepted: true or 1.0 gives no value, while the 1 or 0 written by
    // tapEntry reads back unchanged.
    if (drift == first.end() || !drift->is_number_integer()) return std::nullopt;
    return drift->get<int64_t>();
}

}  // namespace RouteClock

}  // namespace quill
