/*
 * Converts equaliser, A/B, crossover, channel and mute records between JSON and their types.
 * Readers build the record field by field and give up at the first field they cannot do without,
 * so a caller gets a whole record or none. The A/B pair is built on the equaliser functions,
 * nesting that record under "other".
 */
#include "core/state/record_coding.h"

namespace quill::RecordCoding {

using json::Json;

std::optional<EqualizerSetting> equalizerSetting(const Json& v) {
    auto enabled = json::readBool(v, "enabled");
    auto preamp = json::readFloat(v, "preampDB");
    auto bass = json::readFloat(v, "bassDB");
    const Json* gains = json::member(v, "gainsDB");
    if (!enabled || !preamp || !bass || gains == nullptr || !gains->is_array()) return std::nullopt;
    EqualizerSetting setting;
    setting.enabled = *enabled;
    setting.preampDB = *preamp;
    setting.bassDB = *bass;
    // Emptied first, so that the list holds just the record's gains, whatever a default setting
    // starts with.
    setting.gainsDB.clear();
    setting.gainsDB.reserve(gains->size());
    for (const Json& g : *gains) {
        auto value = json::asFloat(g);
        // One bad element fails the whole record: skipping it would shift the later gains to other
        // bands.
        if (!value) return std::nullopt;
        setting.gainsDB.push_back(*value);
    }
    if (const Json* name = json::member(v, "presetName")) {
        if (!name->is_string()) return std::nullopt;
        setting.presetName = name->get<std::string>();
    }
    return setting;
}

Json toJson(const EqualizerSetting& setting) {
    Json gains = Json::array();
    for (float g : setting.gainsDB) gains.push_back(json::number(g));
    Json out = {{"enabled", setting.enabled},
                {"preampDB", json::number(setting.preampDB)},
                {"bassDB", json::number(setting.bassDB)},
                {"gainsDB", std::move(gains)}};
    // Left out when unset, because the reader refuses a name that is present but not text.
    if (setting.presetName) out["presetName"] = *setting.presetName;
    return out;
}

std::optional<EqualizerCompare> equalizerCompare(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    EqualizerCompare compare;  // flat, showing A
    if (const Json* other = json::member(v, "other")) {
        // An unreadable "other" leaves the default in place, so the pair survives with showingB
        // still read.
        if (auto setting = equalizerSetting(*other)) compare.other = setting->normalized();
    }
    compare.showingB = json::readBool(v, "showingB").value_or(false);
    return compare;
}

Json toJson(const EqualizerCompare& compare) {
    return {{"other", toJson(compare.other)}, {"showingB", compare.showingB}};
}

std::optional<Crossover> crossover(const Json& v) {
    auto word = json::readString(v, "role");
    if (!word) return std::nullopt;
    auto role = fromWord<Crossover::Role>(*word);
    if (!role) return std::nullopt;
    return Crossover(*role, json::readFloat(v, "hz").value_or(Crossover::defaultCorner));
}

Json toJson(const Crossover& crossover) {
    return {{"role", std::string(toWord(crossover.role))}, {"hz", json::number(crossover.hz)}};
}

std::optional<ChannelMode> channelMode(const Json& v) {
    auto word = json::asString(v);
    if (!word) return std::nullopt;
    auto mode = fromWord<ChannelMode>(*word);
    // An unknown word gives an empty optional, which never equals stereo, so it falls through and
    // is returned empty as well.
    if (mode == ChannelMode::stereo) return std::nullopt;
    return mode;
}

std::optional<MuteMode> muteMode(const Json& v) {
    auto word = json::asString(v);
    if (!word) return std::nullopt;
    return fromWord<MuteMode>(*word);
}

}  // namespace quill::RecordCoding
