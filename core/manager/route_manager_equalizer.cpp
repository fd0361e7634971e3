// The equaliser editor's operations: settings per output reach live routes through their pairs.

#include "core/manager/route_manager.h"

#include "core/route/dsp/equalizer_pair.h"
#include "core/route/route.h"

namespace quill {

// Settings are read from the saved preference, and a write goes there first: the setting is
// normalised, put into the preference and saved, and only then applied to the equalizer pair of
// that application and output. A refused change or failed save therefore leaves the pair as it
// was. Sample rates and meter levels come from live routes instead, and are empty when no route
// can supply them. Without a preference, reads give a flat setting or no comparison.
EqualizerSetting RouteManager::equalizerSetting(std::string_view bundleID) const {
    const auto pref = settings_->preference(bundleID);
    return pref && pref->equalizer ? *pref->equalizer : EqualizerSetting::flat();
}

EqualizerSetting RouteManager::equalizerSetting(std::string_view bundleID, std::string_view outputUID) const {
    const auto pref = settings_->preference(bundleID);
    return pref ? pref->equalizerFor(outputUID) : EqualizerSetting::flat();
}

std::optional<EqualizerCompare> RouteManager::equalizerCompare(std::string_view bundleID,
                                                               std::string_view outputUID) const {
    const auto pref = settings_->preference(bundleID);
    return pref ? pref->compareFor(outputUID) : std::nullopt;
}

// Unlike the overloads taking a display name, this one creates no route for an application without
// a preference, and it does not defer the save.
bool RouteManager::setEqualizer(const EqualizerSetting& setting, const std::optional<EqualizerCompare>& compare,
                                std::string_view bundleID, std::string_view outputUID) {
    auto pref = settings_->preference(bundleID);
    if (!pref) return false;
    const EqualizerSetting normalized = setting.normalized();
    if (!pref->setEqualizer(normalized, compare, outputUID)) return false;
    if (!settings_->set(*pref, exclusions(), false)) return false;
    equalizerPair(bundleID, outputUID)->apply(normalized, compare);
    return true;
}

bool RouteManager::setEqualizer(const EqualizerSetting& setting, std::string_view bundleID, std::string_view outputUID,
                                const std::string& displayName, bool deferSave) {
    const EqualizerSetting normalized = setting.normalized();
    auto pref = settings_->preference(bundleID);
    // The new route is made for the application as a whole: outputUID is not passed on, and
    // deferSave has no effect on this path.
    if (!pref) return createSystemDefaultRoute(bundleID, displayName, normalized);
    if (!pref->setEqualizer(normalized, outputUID)) return false;
    if (!settings_->set(*pref, exclusions(), deferSave)) return false;
    // The caller gives no comparison here, so the one the preference holds for this output after
    // the change goes along with the setting.
    equalizerPair(bundleID, outputUID)->apply(normalized, pref->compareFor(outputUID));
    return true;
}

bool RouteManager::setEqualizer(const EqualizerSetting& setting, std::string_view bundleID,
                                const std::string& displayName, bool deferSave) {
    const EqualizerSetting normalized = setting.normalized();
    auto pref = settings_->preference(bundleID);
    if (!pref) return createSystemDefaultRoute(bundleID, displayName, normalized);
    pref->setEqualizerOnEveryOutput(normalized);
    if (!settings_->set(*pref, exclusions(), deferSave)) return false;
    // The setting is shared but the comparison is not: each output's pair receives the one stored
    // with that output.
    for (const auto& output : pref->outputs())
        equalizerPair(bundleID, output.uid)->apply(normalized, output.compare);
    return true;
}

std::optional<double> RouteManager::equalizerSampleRate(std::string_view bundleID) const {
    // A rate of zero or below counts as unknown, so routes reporting 0 and then 48000 give 48000.
    for (const auto& r : routes(bundleID))
        if (r->equalizerSampleRate() > 0) return r->equalizerSampleRate();
    return std::nullopt;
}

std::optional<double> RouteManager::equalizerSampleRate(std::string_view bundleID, std::string_view outputUID) const {
    const auto r = route(bundleID, outputUID);
    if (!r || r->equalizerSampleRate() <= 0) return std::nullopt;
    return r->equalizerSampleRate();
}

std::optional<std::vector<float>> RouteManager::bandMeterLevels(std::string_view bundleID,
                                                                std::string_view outputUID) const {
    const auto r = route(bundleID, outputUID);
    // An inactive route gives no value rather than levels, so callers must handle an empty result
    // even while the route exists.
    if (!r || !r->isActive()) return std::nullopt;
    return r->bandMeterLevels();
}

std::optional<std::vector<float>> RouteManager::spectrumLevels(std::string_view bundleID,
                                                               std::string_view outputUID) const {
    const auto r = route(bundleID, outputUID);
    if (!r || !r->isActive()) return std::nullopt;
    return r->spectrumLevels();
}

}  // namespace quill
