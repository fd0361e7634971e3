#pragma once
// One further output of an application's saved route: the device and its per-output settings.

#include "core/equalizer/equalizer_setting.h"
#include "core/hardware/channel_mode.h"
#include "core/route/dsp/crossover.h"
#include "core/route/dsp/equalizer_compare.h"
#include "core/state/json_coding.h"

#include <optional>
#include <string>
#include <vector>

namespace quill {

struct RouteOutput {
    std::string uid;   // device UID, or "@system-default"
    std::string name;  // the device's name when it was chosen
    std::optional<float> volume;  // level trim; unset means 1.0, always used clamped to 0...1
    std::optional<EqualizerSetting> equalizer;  // unset means flat
    std::optional<EqualizerCompare> compare;
    std::optional<ChannelMode> channelMode;     // unset means stereo; stereo is never held as set
    std::optional<Crossover> crossover;         // unset means full range

    ChannelMode effectiveChannelMode() const { return channelMode.value_or(ChannelMode::stereo); }
    EqualizerSetting effectiveEqualizer() const { return equalizer ? *equalizer : EqualizerSetting::flat(); }

    // Lenient: only a missing or unreadable "uid" makes the output unreadable.
    static std::optional<RouteOutput> fromJson(const json::Json& v);
    json::Json toJson() const;

    bool operator==(const RouteOutput&) const = default;
};

size_t hashValue(const RouteOutput& output);

namespace RouteOutputs {

// The output `uid` in the place of `replaced` (none: a plain output), with the replaced output's level
// trim, equaliser, A/B state, channel mode and crossover.
RouteOutput takingOver(std::string uid, std::string name, const RouteOutput* replaced);
// An application's outputs with `uid` first: unchanged when it is first already, swapped to the front
// when it is one of the others, else in the place of the first output (taking over its settings).
std::vector<RouteOutput> withFirst(std::vector<RouteOutput> outputs, std::string uid, std::string name);

}  // namespace RouteOutputs

}  // namespace quill

template <> struct std::hash<quill::RouteOutput> {
    size_t operator()(const quill::RouteOutput& o) const { return quill::hashValue(o); }
};
