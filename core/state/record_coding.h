#pragma once
// JSON form of the signal-chain and hardware records that the settings file holds inside its routes.
// Readers return nothing when the record cannot be read; writers throw json::EncodeError for values
// JSON cannot hold.

#include "core/equalizer/equalizer_setting.h"
#include "core/hardware/channel_mode.h"
#include "core/route/dsp/crossover.h"
#include "core/route/dsp/equalizer_compare.h"
#include "core/route/mute_mode.h"
#include "core/state/json_coding.h"

#include <optional>

namespace quill::RecordCoding {

// Requires "enabled", "preampDB", "bassDB" and "gainsDB" (numbers only); "presetName" when present must
// be text. Values are kept as read, not normalised.
std::optional<EqualizerSetting> equalizerSetting(const json::Json& v);
json::Json toJson(const EqualizerSetting& setting);

// Only a value that is not an object fails; a bad "other" reads as flat, a good one is normalised.
std::optional<EqualizerCompare> equalizerCompare(const json::Json& v);
json::Json toJson(const EqualizerCompare& compare);

// Requires a known "role"; a missing or unreadable "hz" is 80, a readable one is snapped to a corner.
std::optional<Crossover> crossover(const json::Json& v);
json::Json toJson(const Crossover& crossover);

// A word of the enumeration; "stereo" reads as unset, since stereo is never held as a set value.
std::optional<ChannelMode> channelMode(const json::Json& v);
std::optional<MuteMode> muteMode(const json::Json& v);

}  // namespace quill::RecordCoding
