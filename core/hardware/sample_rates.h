#pragma once
// "Set All Outputs to 48k": which outputs can be switched to the show rate, and the sentence that
// describes the plan. The switching itself belongs to the route manager.

#include "core/hardware/audio_device.h"

#include "platform/audioserver/audio_server.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct RateDevice {
    std::string uid;
    std::string name;
    bool bluetooth = false;
    double current = 0;                   // nominal rate in Hz
    std::vector<hal::ValueRange> ranges;  // the rates the device offers
    friend bool operator==(const RateDevice&, const RateDevice&) = default;
};

enum class RateAction { already, set, unsupported, bluetooth };

struct RatePlanItem {
    std::string uid;
    std::string name;
    double current = 0;
    RateAction action = RateAction::already;
    friend bool operator==(const RatePlanItem&, const RatePlanItem&) = default;
};

namespace SampleRates {

inline constexpr double showRate = 48000;

RateDevice describe(const AudioDevice& device);
// Some range holds the rate, with 0.5 Hz of tolerance at both ends.
bool supports(double rate, const std::vector<hal::ValueRange>& ranges);
std::vector<RatePlanItem> plan(const std::vector<RateDevice>& devices, double target = showRate);
// "48k", "44.1k"; "?" for a rate that is not a positive number.
std::string label(double rate);
std::optional<std::string> showSafetyNote(std::string_view transport);
std::string summary(const std::vector<RatePlanItem>& items, const std::vector<std::string>& failed);
// Throws CAError when the device refuses.
void setNominalRate(uint32_t deviceID, double rate);

}  // namespace SampleRates

}  // namespace quill
