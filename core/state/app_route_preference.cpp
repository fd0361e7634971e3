#include "core/state/app_route_preference.h"

#include "core/route/dsp/loudness.h"

#include "core/state/lenient.h"
#include "core/state/record_coding.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace quill {

using json::Json;

namespace {

size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

template <class T>
size_t hashOptional(const std::optional<T>& v) {
    return v ? mix(1, std::hash<T>{}(*v)) : 0;
}

// The per-output fields an edit may change, wherever the output keeps them.
struct OutputFields {
    std::optional<EqualizerSetting>& equalizer;
    std::optional<EqualizerCompare>& compare;
    std::optional<ChannelMode>& channelMode;
    std::optional<Crossover>& crossover;
};

}  // namespace

size_t hashValue(const RouteOutput& o) {
    size_t h = std::hash<std::string>{}(o.uid);
    h = mix(h, std::hash<std::string>{}(o.name));
    h = mix(h, hashOptional(o.volume));
    h = mix(h, hashOptional(o.equalizer));
    h = mix(h, hashOptional(o.compare));
    h = mix(h, hashOptional(o.channelMode));
    return mix(h, hashOptional(o.crossover));
}

size_t hashValue(const AppRoutePreference& p) {
    size_t h = std::hash<std::string>{}(p.bundleID);
    for (const std::string* s : {&p.displayName, &p.deviceUID, &p.deviceName}) h = mix(h, std::hash<std::string>{}(*s));
    h = mix(h, std::hash<float>{}(p.volume));
    h = mix(h, p.enabled);
    h = mix(h, hashOptional(p.muteMode));
    if (p.extraOutputs) {
        for (const RouteOutput& o : *p.extraOutputs) h = mix(h, hashValue(o));
        h = mix(h, p.extraOutputs->size() + 1);
    }
    h = mix(h, hashOptional(p.equalizer));
    h = mix(h, hashOptional(p.equalizerCompare));
    h = mix(h, hashOptional(p.deviceVolume));
    h = mix(h, hashOptional(p.deviceChannelMode));
    h = mix(h, hashOptional(p.deviceCrossover));
    h = mix(h, hashOptional(p.muted));
    h = mix(h, hashOptional(p.balance));
    h = mix(h, hashOptional(p.duck));
    return mix(h, hashOptional(p.loudnessTarget));
}

// MARK: RouteOutput coding

std::optional<RouteOutput> RouteOutput::fromJson(const Json& v) {
    auto uid = json::readString(v, "uid");
    if (!uid) return std::nullopt;
    RouteOutput out;
    out.uid = *uid;
    out.name = json::readString(v, "name").value_or(*uid);
    out.volume = json::readFloat(v, "volume");
    if (const Json* eq = json::member(v, "equalizer")) out.equalizer = RecordCoding::equalizerSetting(*eq);
    if (const Json* compare = json::member(v, "compare")) out.compare = RecordCoding::equalizerCompare(*compare);
    if (const Json* mode = json::member(v, "channelMode")) out.channelMode = RecordCoding::channelMode(*mode);
    if (const Json* cross = json::member(v, "crossover")) out.crossover = RecordCoding::crossover(*cross);
    return out;
}

Json RouteOutput::toJson() const {
    Json out = {{"uid", uid}, {"name", name}};
    if (volume) out["volume"] = json::number(*volume);
    if (equalizer && equalizer->isWorthSaving()) out["equalizer"] = RecordCoding::toJson(*equalizer);
    if (compare) out["compare"] = RecordCoding::toJson(*compare);
    if (channelMode && *channelMode != ChannelMode::stereo) out["channelMode"] = std::string(toWord(*channelMode));
    if (crossover) out["crossover"] = RecordCoding::toJson(*crossover);
    return out;
}

// MARK: AppRoutePreference

AppRoutePreference::AppRoutePreference(std::string bundle, std::string display, std::string uid, std::string name,
                                       float vol, bool on, MuteMode mode, std::optional<std::vector<RouteOutput>> extras,
                                       std::optional<EqualizerSetting> eq)
    : bundleID(std::move(bundle)),
      displayName(std::move(display)),
      deviceUID(std::move(uid)),
      deviceName(std::move(name)),
      volume(clampVolume(vol)),
      enabled(on),
      muteMode(mode),
      extraOutputs(std::move(extras)),
      equalizer(std::move(eq)) {}

float AppRoutePreference::clampVolume(float v) {
    if (!(v > 0)) return 0;  // also not-a-number
    return std::min(v, maxVolume);
}

std::vector<RouteOutput> AppRoutePreference::outputs() const {
    std::vector<RouteOutput> out;
    std::set<std::string> seen;
    auto keep = [&](const RouteOutput& o) {
        if (out.size() >= maxOutputs || !seen.insert(o.uid).second) return;
        out.push_back(o);
    };
    keep(RouteOutput{deviceUID, deviceName, deviceVolume, equalizer, equalizerCompare, deviceChannelMode, deviceCrossover});
    if (extraOutputs) {
        for (const RouteOutput& o : *extraOutputs) {
            if (out.size() >= maxOutputs) break;
            keep(o);
        }
    }
    return out;
}

namespace {
std::optional<RouteOutput> find(const std::vector<RouteOutput>& outputs, std::string_view uid) {
    for (const RouteOutput& o : outputs) {
        if (o.uid == uid) return o;
    }
    return std::nullopt;
}
}  // namespace

EqualizerSetting AppRoutePreference::equalizerFor(std::string_view uid) const {
    auto o = find(outputs(), uid);
    return o ? o->effectiveEqualizer() : EqualizerSetting::flat();
}

std::optional<EqualizerCompare> AppRoutePreference::compareFor(std::string_view uid) const {
    auto o = find(outputs(), uid);
    return o ? o->compare : std::nullopt;
}

ChannelMode AppRoutePreference::channelModeFor(std::string_view uid) const {
    auto o = find(outputs(), uid);
    return o ? o->effectiveChannelMode() : ChannelMode::stereo;
}

std::optional<Crossover> AppRoutePreference::crossoverFor(std::string_view uid) const {
    auto o = find(outputs(), uid);
    return o ? o->crossover : std::nullopt;
}

bool AppRoutePreference::hasActiveEqualizer() const {
    auto all = outputs();
    return std::any_of(all.begin(), all.end(), [](const RouteOutput& o) {
        EqualizerSetting eq = o.effectiveEqualizer();
        return eq.enabled && !eq.isFlat();
    });
}

bool AppRoutePreference::hasCustomEqualizer() const {
    auto all = outputs();
    return std::any_of(all.begin(), all.end(), [](const RouteOutput& o) { return !o.effectiveEqualizer().isFlat(); });
}

float AppRoutePreference::outputVolume(std::string_view uid, const std::optional<std::string>& defaultOutputUID) const {
    for (const RouteOutput& o : outputs()) {
        std::string_view resolved = o.uid;
        if (resolved == systemDefaultUID) {
            if (!defaultOutputUID) continue;
            resolved = *defaultOutputUID;
        }
        if (resolved != uid) continue;
        float v = o.volume.value_or(1.0f);
        if (!(v > 0)) return 0;
        return std::min(v, 1.0f);
    }
    return 1.0f;
}

template <class F>
bool AppRoutePreference::editOutput(std::string_view uid, F&& edit) {
    if (uid == deviceUID) {
        edit(OutputFields{equalizer, equalizerCompare, deviceChannelMode, deviceCrossover});
        return true;
    }
    if (!extraOutputs) return false;
    for (RouteOutput& o : *extraOutputs) {
        if (o.uid == uid) {
            edit(OutputFields{o.equalizer, o.compare, o.channelMode, o.crossover});
            return true;
        }
    }
    return false;
}

bool AppRoutePreference::setEqualizer(const EqualizerSetting& setting, std::string_view uid) {
    return editOutput(uid, [&](OutputFields f) { f.equalizer = setting.normalized(); });
}

bool AppRoutePreference::setEqualizer(const EqualizerSetting& setting, const std::optional<EqualizerCompare>& compare,
                                      std::string_view uid) {
    return editOutput(uid, [&](OutputFields f) {
        f.equalizer = setting.normalized();
        f.compare = compare;
    });
}

bool AppRoutePreference::setChannelMode(ChannelMode mode, std::string_view uid) {
    return editOutput(uid, [&](OutputFields f) {
        f.channelMode = mode == ChannelMode::stereo ? std::nullopt : std::optional<ChannelMode>(mode);
    });
}

bool AppRoutePreference::setCrossover(const std::optional<Crossover>& crossover, std::string_view uid) {
    return editOutput(uid, [&](OutputFields f) { f.crossover = crossover; });
}

void AppRoutePreference::setEqualizerOnEveryOutput(const EqualizerSetting& setting) {
    EqualizerSetting normal = setting.normalized();
    equalizer = normal;
    if (extraOutputs) {
        for (RouteOutput& o : *extraOutputs) o.equalizer = normal;
    }
}

// MARK: AppRoutePreference coding

std::optional<AppRoutePreference> AppRoutePreference::fromJson(const Json& v) {
    auto bundle = json::readString(v, "bundleID");
    auto uid = json::readString(v, "deviceUID");
    if (!bundle || !uid) return std::nullopt;
    AppRoutePreference p;
    p.bundleID = *bundle;
    p.deviceUID = *uid;
    p.displayName = json::readString(v, "displayName").value_or(*bundle);
    p.deviceName = json::readString(v, "deviceName").value_or(*uid);
    if (auto volume = json::readFloat(v, "volume")) p.volume = clampVolume(*volume);
    p.enabled = json::readBool(v, "enabled").value_or(true);
    if (const Json* mode = json::member(v, "muteMode")) p.muteMode = RecordCoding::muteMode(*mode);
    if (const Json* extras = json::member(v, "extraOutputs"); extras != nullptr && extras->is_array()) {
        p.extraOutputs = Lenient<RouteOutput>::readList(*extras, RouteOutput::fromJson);
    }
    if (const Json* eq = json::member(v, "equalizer")) p.equalizer = RecordCoding::equalizerSetting(*eq);
    if (const Json* compare = json::member(v, "equalizerCompare")) {
        p.equalizerCompare = RecordCoding::equalizerCompare(*compare);
    }
    p.deviceVolume = json::readFloat(v, "deviceVolume");
    if (const Json* mode = json::member(v, "deviceChannelMode")) p.deviceChannelMode = RecordCoding::channelMode(*mode);
    if (const Json* cross = json::member(v, "deviceCrossover")) p.deviceCrossover = RecordCoding::crossover(*cross);
    p.muted = json::readBool(v, "muted");
    if (auto balance = json::readFloat(v, "balance")) p.balance = std::clamp(*balance, -1.0f, 1.0f);
    if (auto target = json::readFloat(v, "loudnessTarget")) p.loudnessTarget = Loudness::clampTarget(*target);
    p.duck = json::readBool(v, "duck");

    // Routes saved before outputs had equalisers of their own share the first output's.
    if (p.equalizer && p.extraOutputs) {
        for (RouteOutput& o : *p.extraOutputs) {
            if (!o.equalizer) o.equalizer = p.equalizer;
        }
    }
    return p;
}

Json AppRoutePreference::toJson() const {
    Json out = {{"bundleID", bundleID},     {"displayName", displayName}, {"deviceUID", deviceUID},
                {"deviceName", deviceName}, {"volume", json::number(volume)}, {"enabled", enabled}};
    if (muteMode) out["muteMode"] = std::string(toWord(*muteMode));
    if (extraOutputs) {
        Json extras = Json::array();
        for (const RouteOutput& o : *extraOutputs) extras.push_back(o.toJson());
        out["extraOutputs"] = std::move(extras);
    }
    if (equalizer && equalizer->isWorthSaving()) out["equalizer"] = RecordCoding::toJson(*equalizer);
    if (equalizerCompare) out["equalizerCompare"] = RecordCoding::toJson(*equalizerCompare);
    if (deviceVolume) out["deviceVolume"] = json::number(*deviceVolume);
    if (deviceChannelMode && *deviceChannelMode != ChannelMode::stereo) {
        out["deviceChannelMode"] = std::string(toWord(*deviceChannelMode));
    }
    if (deviceCrossover) out["deviceCrossover"] = RecordCoding::toJson(*deviceCrossover);
    if (muted) out["muted"] = *muted;
    if (balance) out["balance"] = json::number(*balance);
    if (duck) out["duck"] = *duck;
    if (loudnessTarget) out["loudnessTarget"] = json::number(*loudnessTarget);
    return out;
}

}  // namespace quill
