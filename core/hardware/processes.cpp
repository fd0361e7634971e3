/*
 * Turns the audio server's process objects into application records and searches them. describe
 * reads one object field by field with fallbacks, all does so for the whole list, and playing and
 * the two find functions filter a fresh result of all. Nothing is cached, so two calls may see
 * different processes. objectID goes the other way, from pid to object, and throws instead of
 * falling back.
 */
#include "core/hardware/processes.h"

#include "core/hardware/property_fallback.h"
#include "core/hardware/text_case.h"

#include <algorithm>

namespace quill::Processes {

using PropertyFallback::valueOr;

std::vector<AudioProcess> all(const Exclusions& exclusions) {
    std::vector<AudioProcess> list;
    for (uint32_t id :
         PropertyFallback::arrayOrEmpty<uint32_t>(kSystemObject, CAProperty::address(hal::kProcessObjectList)))
        if (auto p = describe(id, exclusions)) list.push_back(std::move(*p));
    return list;
}

std::optional<AudioProcess> describe(uint32_t objectID, const Exclusions& exclusions) {
    using CAProperty::address;
    AudioProcess p;
    p.objectID = objectID;
    // An unreadable pid becomes -1, which displayName does not look up and which cannot match the
    // program's own process.
    p.pid = valueOr<int32_t>(objectID, address(hal::kProcessPID), -1);
    p.bundleID = PropertyFallback::string(objectID, address(hal::kProcessBundleID)).value_or("");
    p.isRunningOutput = valueOr<uint32_t>(objectID, address(hal::kProcessIsRunningOutput), 0) != 0;
    p.isRunningInput = valueOr<uint32_t>(objectID, address(hal::kProcessIsRunningInput), 0) != 0;
    p.name = displayName(p.pid, p.bundleID);
    // Needs the identifier, pid and name set above: the phone can be recognised by its name alone.
    p.isExcluded = p.bundleID.empty() || exclusions.excludes(p.bundleID, p.pid) ||
                   Exclusions::isPhone(p.bundleID, p.name);
    return p;
}

std::vector<AudioProcess> playing(const Exclusions& exclusions) {
    std::vector<AudioProcess> list = all(exclusions);
    std::erase_if(list, [](const AudioProcess& p) { return !p.isRunningOutput; });
    return list;
}

std::string displayName(int32_t pid, std::string_view bundleID) {
    if (pid > 0) {
        std::string name = hal::server().applicationName(pid);
        if (!name.empty()) return name;
    }
    if (!bundleID.empty()) {
        // The last non-empty dot-separated piece: com.example.Player gives Player.
        size_t end = bundleID.size();
        // Walks back over empty pieces. For "com.example.Player." the first round finds nothing
        // after the final dot and moves end onto it; the second returns "Player". A text of dots
        // only leaves the loop and is returned whole.
        while (end > 0) {
            const size_t dot = bundleID.rfind('.', end - 1);
            const size_t start = dot == std::string_view::npos ? 0 : dot + 1;
            if (end > start) return std::string(bundleID.substr(start, end - start));
            if (dot == std::string_view::npos) break;
            end = dot;
        }
        return std::string(bundleID);
    }
    return "pid " + std::to_string(pid);
}

std::optional<AudioProcess> findByBundleID(std::string_view bundleID, const Exclusions& exclusions) {
    for (auto& p : all(exclusions))
        if (TextCase::equalIgnoringCase(p.bundleID, bundleID)) return std::move(p);
    return std::nullopt;
}

std::optional<AudioProcess> findByNameFragment(std::string_view fragment, const Exclusions& exclusions) {
    const std::string wanted = TextCase::lowercased(fragment);
    // Read once, so that all four passes search the same processes.
    const std::vector<AudioProcess> list = all(exclusions);
    // Equal name, equal identifier, then the same two by containment: equality always wins.
    for (int pass = 0; pass < 4; ++pass)
        for (const auto& p : list) {
            // Even passes look at the name, odd ones at the identifier; the first two want
            // equality. With "Music Helper" listed before "Music", the fragment "music" still
            // finds "Music", in pass 0.
            const std::string field = TextCase::lowercased(pass % 2 == 0 ? p.name : p.bundleID);
            if (pass < 2 ? field == wanted : field.find(wanted) != std::string::npos) return p;
        }
    return std::nullopt;
}

uint32_t objectID(int32_t pid) {
    uint32_t result = 0;
    uint32_t size = sizeof result;
    // The pid travels as the qualifier; size goes in as the room in result. The call can succeed
    // and still leave 0, the unknown object, hence the second test below.
    check("TranslatePIDToProcessObject",
          hal::server().getPropertyData(kSystemObject, CAProperty::address(hal::kTranslatePIDToProcessObject),
                                        sizeof pid, &pid, &size, &result));
    if (result == 0) throw CAError::message("no audio process object for pid " + std::to_string(pid));
    return result;
}

}  // namespace quill::Processes
