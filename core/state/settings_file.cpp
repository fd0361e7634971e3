/*
 * Converts the settings record to JSON text and back. Reading gives nothing when the text does not
 * parse or when the root, "routes" or "scenes" has the wrong shape; otherwise it fills a default
 * record key by key. Some values are normalised on the way in: strip keys are lower-cased, speaker
 * delays clamped and empty anchor strings dropped. Writing builds a new tree from the record's
 * fields alone, so a root key that the record has no field for is not carried over.
 */
#include "core/state/settings_file.h"

#include "core/hardware/route_clock.h"
#include "core/state/lenient.h"
#include "core/state/unicode_text.h"

#include <algorithm>

namespace quill {

using json::Json;

int SettingsFile::clampSpeakerDelay(int64_t ms) {
    // Clamps in 64 bits before narrowing: 5,000,000,000 becomes 1000 instead of being cut down to
    // an unrelated int.
    return static_cast<int>(std::clamp<int64_t>(ms, speakerDelayMin, speakerDelayMax));
}

std::optional<SettingsFile> SettingsFile::decode(std::string_view bytes) {
    auto root = json::parse(bytes);
    if (!root) return std::nullopt;
    return fromJson(*root);
}

std::optional<SettingsFile> SettingsFile::fromJson(const Json& root) {
    if (!root.is_object()) return std::nullopt;
    const Json* routes = json::member(root, "routes");
    const Json* scenes = json::member(root, "scenes");
    if ((routes != nullptr && !routes->is_array()) || (scenes != nullptr && !scenes->is_array())) return std::nullopt;

    SettingsFile f;
    f.version = json::readInteger(root, "version").value_or(1);
    if (routes != nullptr) f.routes = Lenient<AppRoutePreference>::readList(*routes, AppRoutePreference::fromJson);
    // On a failed conversion the fallback is the field's own value, still the empty list of a new
    // record.
    if (const Json* hidden = json::member(root, "userHidden")) f.userHidden = json::asStringArray(*hidden).value_or(f.userHidden);
    f.paused = json::readBool(root, "paused").value_or(false);
    if (scenes != nullptr) f.scenes = Lenient<ConsoleScene>::readList(*scenes, ConsoleScene::fromJson);
    if (const Json* safe = json::member(root, "soloSafe"); safe != nullptr && safe->is_object()) {
        // One value that is not a Bool makes the whole map fall back.
        std::map<std::string, bool> map;
        bool whole = true;
        for (auto it = safe->begin(); it != safe->end() && whole; ++it) {
            auto flag = json::asBool(it.value());
            if (flag) map.emplace(it.key(), *flag);
            whole = flag.has_value();
        }
        if (whole) f.soloSafe = std::move(map);
    }
    f.rememberSolo = json::readBool(root, "rememberSolo").value_or(false);
    if (const Json* soloed = json::member(root, "soloed")) f.soloed = json::asStringArray(*soloed).value_or(f.soloed);
    if (const Json* duck = json::member(root, "duck"); duck != nullptr && duck->is_object()) {
        // Filled apart from the record, so `duck` stays unset when the key is missing or not an
        // object, and toJson then leaves it out.
        DuckSettings settings;
        from_json(*duck, settings);
        f.duck = settings;
    }
    if (const Json* strips = json::member(root, "strips")) {
        for (auto& [key, style] : Lenient<StripStyle>::readMap(*strips, StripStyle::fromJson)) {
            // Skipping plain styles keeps the map's rule that none is stored. Keys differing only
            // in case share one entry, and the last style stored there wins.
            if (!style.isPlain()) f.strips[text::lower(key)] = style;
        }
    }
    // The fallbacks for missing keys repeat the struct's initialisers; change both together, or a
    // file lacking the key would read differently from a new record.
    f.alignOutputs = json::readBool(root, "alignOutputs").value_or(true);
    if (const Json* delays = json::member(root, "speakerDelays")) {
        for (auto& [uid, ms] : Lenient<int64_t>::readMap(*delays, json::asInteger)) {
            // The sign is tested before clamping, because clamping would turn -5 into a stored 0.
            // So 0 and -5 leave no entry, while 2500 is stored as 1000.
            if (!uid.empty() && ms > 0) f.speakerDelays[uid] = clampSpeakerDelay(ms);
        }
    }
    auto clock = json::readString(root, "routeClock");
    // Going through the mode and back means the field holds a word that toWord produces, whatever
    // text the file had.
    f.routeClock = std::string(toWord(routeClockModeFromSetting(clock ? std::optional<std::string_view>(*clock) : std::nullopt)));
    f.anchorOutput = json::readBool(root, "anchorOutput").value_or(true);
    f.everythingElse = json::readString(root, "everythingElse").value_or("");
    f.anchorPrevious = json::readString(root, "anchorPrevious");
    // An empty string counts as unset, so the key disappears at the next write.
    if (f.anchorPrevious && f.anchorPrevious->empty()) f.anchorPrevious.reset();
    f.anchoredTo = json::readString(root, "anchoredTo");
    if (f.anchoredTo && f.anchoredTo->empty()) f.anchoredTo.reset();
    f.anchorMovedSystemOutput = json::readBool(root, "anchorMovedSystemOutput").value_or(false);
    f.showLock = json::readBool(root, "showLock").value_or(false);
    f.clockMaster = json::readString(root, "clockMaster").value_or("");
    return f;
}

Json SettingsFile::toJson() const {
    Json routeList = Json::array();
    for (const AppRoutePreference& r : routes) routeList.push_back(r.toJson());
    Json sceneList = Json::array();
    for (const ConsoleScene& s : scenes) sceneList.push_back(s.toJson());
    Json stripMap = Json::object();
    for (const auto& [key, style] : strips) stripMap[key] = style.toJson();
    Json safeMap = Json::object();
    for (const auto& [key, flag] : soloSafe) safeMap[key] = flag;
    Json delayMap = Json::object();
    for (const auto& [uid, ms] : speakerDelays) delayMap[uid] = ms;

    // The optional fields are added after this list, only when set, so an unset one is absent from
    // the file and not null.
    Json out = {
        {"version", version},
        {"routes", std::move(routeList)},
        {"userHidden", json::stringArray(userHidden)},
        {"paused", paused},
        {"scenes", std::move(sceneList)},
        {"soloSafe", std::move(safeMap)},
        {"rememberSolo", rememberSolo},
        {"soloed", json::stringArray(soloed)},
        {"strips", std::move(stripMap)},
        {"alignOutputs", alignOutputs},
        {"speakerDelays", std::move(delayMap)},
        {"routeClock", routeClock},
        {"anchorOutput", anchorOutput},
        {"everythingElse", everythingElse},
        {"anchorMovedSystemOutput", anchorMovedSystemOutput},
        {"showLock", showLock},
        {"clockMaster", clockMaster},
    };
    if (duck) {
        Json d;
        to_json(d, *duck);
        // A depth that is not finite would make the whole file unwritable; it reads as the default.
        d["depthDB"] = json::number(DuckSettings::clamped(duck->depthDB));
        out["duck"] = std::move(d);
    }
    if (anchorPrevious) out["anchorPrevious"] = *anchorPrevious;
    if (anchoredTo) out["anchoredTo"] = *anchoredTo;
    return out;
}

std::string SettingsFile::encode() const { return json::dump(toJson()); }

}  // namespace quill
