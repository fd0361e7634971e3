// Which saved routes can be carried out with the processes and devices that exist now, and which
// processes make up one application.

#include "core/state/settings.h"

#include "core/state/process_groups.h"
#include "core/state/unicode_text.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace quill {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass the < 0x80 test.
bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Changes A to Z only, whatever the locale, which is enough once both identifiers are known to be
// ASCII.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// The identity fold, for text that is already lower-cased, so both entry points share one rule.
char same(char c) { return c; }

// The size test must come first: std::equal is given no end for `b` and would read past it when
// `b` is the shorter.
bool equalFolded(std::string_view a, std::string_view b, char (*fold)(char)) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The rule on identifiers whose letters `fold` brings to one case (release-channel words are lower case).
bool belongsFolded(std::string_view p, std::string_view a, char (*fold)(char)) {
    // Without this an empty application identifier would match an empty process identifier, and
    // also one that starts with a dot.
    if (a.empty()) return false;
    if (equalFolded(p, a, fold)) return true;
    // The character after the prefix must be a dot: for "org.demo.play", "org.demo.play.helper"
    // goes on, while "org.demo.player" fails at the "e". The size test keeps p[a.size()] in range.
    if (p.size() <= a.size() || !equalFolded(p.substr(0, a.size()), a, fold) || p[a.size()] != '.') return false;
    std::string_view rest = p.substr(a.size() + 1);
    // The first non-empty dot-separated piece decides.
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    // Without a further dot, find gives npos and substr takes all that is left.
    const std::string_view first = rest.substr(0, rest.find('.'));
    // A release-channel word directly after the prefix marks a separate application instead of a
    // helper. The whole piece must equal the word, and the same word further down has no effect.
    return std::none_of(Settings::releaseChannels.begin(), Settings::releaseChannels.end(),
                        [&](std::string_view word) { return equalFolded(first, word, fold); });
}

// The device UID an output names now: the default output's for "System Default", none without one.
std::optional<std::string> resolvedUID(const RouteOutput& output, const std::optional<std::string>& defaultOutputUID) {
    if (output.uid == AppRoutePreference::systemDefaultUID) return defaultOutputUID;
    return output.uid;
}

}  // namespace

bool Settings::belongs(std::string_view processBundleID, std::string_view appBundleID) {
    // Plain ASCII identifiers (nearly all) are compared in place, without lower-cased copies.
    if (isAscii(processBundleID) && isAscii(appBundleID)) return belongsFolded(processBundleID, appBundleID, asciiLower);
    // One non-ASCII byte in either identifier sends both through the Unicode lower-casing, so the
    // two sides are always folded alike.
    return belongsLowered(text::lower(processBundleID), text::lower(appBundleID));
}

// Both arguments must already be lower-cased; a capital letter left in either one compares as a
// different character.
bool Settings::belongsLowered(std::string_view p, std::string_view a) { return belongsFolded(p, a, same); }

std::vector<AudioProcess> Settings::processes(const AppRoutePreference& preference,
                                              const std::vector<AudioProcess>& all, const Exclusions& exclusions) {
    std::vector<AudioProcess> group;
    for (const AudioProcess& p : all) {
        // Protected and phone processes are left out even when their identifier belongs to the
        // application; the order of `all` is kept.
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

// Gives one route per distinct present device for each usable preference, in the order of the
// preferences and then of their outputs. Applications with no process in `groups` give nothing.
std::vector<ApplicableRoute> Settings::applicable(const std::vector<AppRoutePreference>& preferences,
                                                  const ProcessGroups& groups, const std::vector<AudioDevice>& devices,
                                                  const Exclusions& exclusions,
                                                  const std::optional<std::string>& defaultOutputUID,
                                                  const std::optional<std::string>& appOutputUID) {
    // The pointers refer to elements of `devices`, which stays unchanged during the call; each
    // route is built from the device pointed to.
    std::unordered_map<std::string, const AudioDevice*> byUID;
    for (const AudioDevice& d : devices) byUID.emplace(d.uid, &d);  // the first of a repeated UID wins

    std::vector<ApplicableRoute> out;
    size_t considered = 0;
    for (const AppRoutePreference& preference : preferences) {
        // Skipped preferences count too, so nothing beyond the first maxInputs records is looked
        // at, even if many of those are disabled.
        if (considered++ >= maxInputs) break;
        if (!preference.enabled || preference.bundleID.empty() || exclusions.isProtected(preference.bundleID)) continue;
        const std::string bundle = text::lower(preference.bundleID);
        auto group = groups.ofLowered(bundle);
        if (group.empty()) continue;

        // Picks the process that stands for the application: the first one playing now, else the
        // first whose own identifier is the application's, else the first of the group. All routes
        // of this preference share it.
        auto representative = std::find_if(group.begin(), group.end(), [](const AudioProcess& p) { return p.isRunningOutput; });
        if (representative == group.end()) {
            representative = std::find_if(group.begin(), group.end(),
                                          [&](const AudioProcess& p) { return text::lower(p.bundleID) == bundle; });
        }
        if (representative == group.end()) representative = group.begin();

        // An application that also plays on its own device is not routed there a second time.
        const std::optional<std::string>& ownOutput = appOutputUID ? appOutputUID : defaultOutputUID;
        // An unset muteMode does not equal `never`, so such a preference skips nothing. The
        // has_value test is what allows *ownOutput to be read in the loop.
        bool skipOwn = preference.muteMode == MuteMode::never && ownOutput.has_value();

        // outputs() drops repeated stored UIDs only, but the system-default marker and a real UID
        // can name one device. With default "spk" and outputs marker, "spk", the second resolves
        // to "spk" again and is dropped.
        std::set<std::string> produced;
        for (const RouteOutput& output : preference.outputs()) {
            const auto uid = resolvedUID(output, defaultOutputUID);
            if (!uid) continue;
            const std::string& resolved = *uid;
            if (produced.count(resolved) != 0) continue;
            if (skipOwn && resolved == *ownOutput) continue;
            auto device = byUID.find(resolved);
            if (device == byUID.end()) continue;
            produced.insert(resolved);
            // `output` goes in as saved, so its uid may still be the system-default marker while
            // the device is the resolved one.
            out.push_back(ApplicableRoute{preference, *representative, *device->second, output});
        }
    }
    return out;
}

// Takes no process list, so an application counts whether or not it is running. The identifiers
// returned are lower-cased.
std::set<std::string> Settings::routedWhenPlaying(const std::vector<AppRoutePreference>& preferences,
                                                 const std::vector<AudioDevice>& devices, const Exclusions& exclusions,
                                                 const std::optional<std::string>& defaultOutputUID) {
    std::set<std::string> present;
    for (const AudioDevice& d : devices) present.insert(d.uid);
    std::set<std::string> out;
    size_t considered = 0;
    for (const AppRoutePreference& preference : preferences) {
        if (considered++ >= maxInputs) break;
        // Applications with mute mode `never` are left out entirely here, although applicable()
        // can still route them to a device other than their own.
        if (!preference.enabled || preference.bundleID.empty() || exclusions.isProtected(preference.bundleID) ||
            preference.muteMode == MuteMode::never)
            continue;
        const auto outputs = preference.outputs();
        // One output whose device is present is enough; the system-default marker counts only if
        // there is a default and it is among the devices.
        if (std::any_of(outputs.begin(), outputs.end(), [&](const RouteOutput& output) {
                const auto uid = resolvedUID(output, defaultOutputUID);
                return uid && present.count(*uid) != 0;
            }))
            out.insert(text::lower(preference.bundleID));
    }
    return out;
}

}  // namespace quill
