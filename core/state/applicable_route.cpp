// Which saved routes can be carried out with the processes and devices that exist now, and which
// processes make up one application.

#include "core/state/settings.h"

#include "core/state/process_groups.h"
#include "core/state/unicode_text.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace quill {

bool Settings::belongs(std::string_view processBundleID, std::string_view appBundleID) {
    return belongsLowered(text::lower(processBundleID), text::lower(appBundleID));
}

bool Settings::belongsLowered(std::string_view p, std::string_view a) {
    if (a.empty()) return false;
    if (p == a) return true;
    if (p.size() <= a.size() || p.compare(0, a.size(), a) != 0 || p[a.size()] != '.') return false;
    std::string_view rest = p.substr(a.size() + 1);
    // The first non-empty dot-separated piece decides.
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    std::string_view first = rest.substr(0, rest.find('.'));
    return std::find(releaseChannels.begin(), releaseChannels.end(), first) == releaseChannels.end();
}

std::vector<AudioProcess> Settings::processes(const AppRoutePreference& preference,
                                              const std::vector<AudioProcess>& all, const Exclusions& exclusions) {
    std::vector<AudioProcess> group;
    for (const AudioProcess& p : all) {
        if (belongs(p.bundleID, preference.bundleID) && !exclusions.isProtected(p.bundleID) &&
            !Exclusions::isPhone(p.bundleID, p.name)) {
            group.push_back(p);
        }
    }
    return group;
}

std::vector<ApplicableRoute> Settings::applicable(const std::vector<AppRoutePreference>& preferences,
                                                  const std::vector<AudioProcess>& processList,
                                                  const std::vector<AudioDevice>& devices, const Exclusions& exclusions,
                                                  const std::optional<std::string>& defaultOutputUID,
                                                  const std::optional<std::string>& appOutputUID) {
    return applicable(preferences, ProcessGroups(processList, exclusions), devices, exclusions, defaultOutputUID,
                      appOutputUID);
}

std::vector<ApplicableRoute> Settings::applicable(const std::vector<AppRoutePreference>& preferences,
                                                  const ProcessGroups& groups, const std::vector<AudioDevice>& devices,
                                                  const Exclusions& exclusions,
                                                  const std::optional<std::string>& defaultOutputUID,
                                                  const std::optional<std::string>& appOutputUID) {
    std::unordered_map<std::string, const AudioDevice*> byUID;
    for (const AudioDevice& d : devices) byUID.emplace(d.uid, &d);  // the first of a repeated UID wins

    std::vector<ApplicableRoute> out;
    size_t considered = 0;
    for (const AppRoutePreference& preference : preferences) {
        if (considered++ >= maxInputs) break;
        if (!preference.enabled || preference.bundleID.empty() || exclusions.isProtected(preference.bundleID)) continue;
        const std::string bundle = text::lower(preference.bundleID);
        auto group = groups.ofLowered(bundle);
        if (group.empty()) continue;

        auto representative = std::find_if(group.begin(), group.end(), [](const AudioProcess& p) { return p.isRunningOutput; });
        if (representative == group.end()) {
            representative = std::find_if(group.begin(), group.end(),
                                          [&](const AudioProcess& p) { return text::lower(p.bundleID) == bundle; });
        }
        if (representative == group.end()) representative = group.begin();

        // An application that also plays on its own device is not routed there a second time.
        const std::optional<std::string>& ownOutput = appOutputUID ? appOutputUID : defaultOutputUID;
        bool skipOwn = preference.muteMode == MuteMode::never && ownOutput.has_value();

        std::set<std::string> produced;
        for (const RouteOutput& output : preference.outputs()) {
            std::string resolved = output.uid;
            if (resolved == AppRoutePreference::systemDefaultUID) {
                if (!defaultOutputUID) continue;
                resolved = *defaultOutputUID;
            }
            if (produced.count(resolved) != 0) continue;
            if (skipOwn && resolved == *ownOutput) continue;
            auto device = byUID.find(resolved);
            if (device == byUID.end()) continue;
            produced.insert(resolved);
            out.push_back(ApplicableRoute{preference, *representative, *device->second, output});
        }
    }
    return out;
}

}  // namespace quill
