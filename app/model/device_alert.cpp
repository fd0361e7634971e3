/*
 * Keeps the contents of one device banner and puts them into words. Both constructors and both
 * merging() methods go through the add() overloads, which hold the rules for duplicates and for
 * devices that come and go. The title, the detail lines and the spoken text are worked out from
 * the three lists on each call, so they always match what has been merged so far.
 */
#include "app/model/device_alert.h"

#include <algorithm>
#include <set>

namespace quill {

namespace {

std::string newDeviceLine(const DeviceArrival& d) {
    return (d.kind == DeviceArrival::Kind::input ? "New input: " : "New output: ") + d.name;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

DeviceAlert::DeviceAlert(const DeviceChange& change, const DepartureText& departureText, double now) : shownAt(now) {
    add(change, departureText);
}

DeviceAlert::DeviceAlert(const std::vector<CallModeNote>& notes, double now) : shownAt(now) { add(notes); }

// Works on a copy, which keeps the id and shownAt. An alert made at 100 s and merged at 107 s
// still expires once 108 s has passed.
DeviceAlert DeviceAlert::merging(const DeviceChange& change, const DepartureText& departureText) const {
    DeviceAlert copy = *this;
    copy.add(change, departureText);
    return copy;
}

DeviceAlert DeviceAlert::merging(const std::vector<CallModeNote>& notes) const {
    DeviceAlert copy = *this;
    copy.add(notes);
    return copy;
}

void DeviceAlert::add(const DeviceChange& change, const DepartureText& departureText) {
    std::set<std::string> uids;
    for (const auto& d : change.devices) uids.insert(d.uid);
    if (change.kind == DeviceChange::Kind::arrived) {
        for (const auto& d : change.devices)
            if (std::find(arrived.begin(), arrived.end(), d) == arrived.end()) arrived.push_back(d);
        // A device that is back is no longer listed as gone. The other branch does the reverse, so
        // one uid is not shown as both arrived and departed.
        std::erase_if(departed, [&](const Departure& x) { return uids.count(x.device.uid) > 0; });
    } else {
        for (const auto& d : change.devices) {
            bool listed = std::any_of(departed.begin(), departed.end(),
                                      [&](const Departure& x) { return x.device.uid == d.uid; });
            // The first sentence for a departed device stays; a repeated departure does not
            // replace it. Without a departureText function a plain sentence is built from the
            // name.
            if (!listed) departed.push_back({d, departureText ? departureText(d) : d.name + " disconnected."});
        }
        std::erase_if(arrived, [&](const DeviceArrival& x) { return uids.count(x.uid) > 0; });
        std::erase_if(callMode, [&](const CallModeNote& x) { return uids.count(x.uid) > 0; });
    }
}

void DeviceAlert::add(const std::vector<CallModeNote>& notes) {
    for (const auto& note : notes) {
        // One note for each uid: the newer one replaces the older and moves to the end.
        std::erase_if(callMode, [&](const CallModeNote& x) { return x.uid == note.uid; });
        callMode.push_back(note);
    }
}

std::vector<DeviceArrival> DeviceAlert::newOutputs() const {
    std::vector<DeviceArrival> out;
    for (const auto& d : arrived)
        if (d.kind == DeviceArrival::Kind::output) out.push_back(d);
    return out;
}

// A single item is told in its own words, several are counted by kind. Two arrivals and one
// departure give "2 new devices, 1 disconnected"; kinds with no items are left out.
std::string DeviceAlert::title() const {
    const size_t a = arrived.size(), d = departed.size(), c = callMode.size();
    if (a == 1 && d == 0 && c == 0) return newDeviceLine(arrived.front());
    if (a == 0 && d == 1 && c == 0) return departed.front().text;
    if (a == 0 && d == 0 && c == 1) return callMode.front().title();
    std::vector<std::string> parts;
    if (a > 0) parts.push_back(std::to_string(a) + " new device" + (a == 1 ? "" : "s"));
    if (d > 0) parts.push_back(std::to_string(d) + " disconnected");
    if (c > 0) parts.push_back(std::to_string(c) + " in call mode");
    return joined(parts, ", ");
}

std::vector<std::string> DeviceAlert::lines() const {
    const size_t a = arrived.size(), d = departed.size(), c = callMode.size();
    // A lone call-mode note has a title apart from its text, so the text still needs a line. A
    // lone arrival or departure is already told in full by the title and gets none.
    if (a == 0 && d == 0 && c == 1) return {callMode.front().text};
    if (a + d + c < 2) return {};
    std::vector<std::string> out;
    for (const auto& x : arrived) out.push_back(newDeviceLine(x));
    for (const auto& x : departed) out.push_back(x.text);
    for (const auto& x : callMode) out.push_back(x.text);
    return out;
}

// Reads the title and then the lines as sentences, such as "2 new devices. New output: Desk. New
// input: Mic".
std::string DeviceAlert::spoken() const {
    std::vector<std::string> l = lines();
    if (l.empty()) return title();
    return title() + ". " + joined(l, ". ");
}

}  // namespace quill
