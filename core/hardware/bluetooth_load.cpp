/*
 * Collects which applications hold each Bluetooth output open and renders the result as one line
 * of text. read() picks the Bluetooth outputs, assigns processes to them through their render
 * devices and adds the running state and route count; summary() formats the streams it returns.
 */
#include "core/hardware/bluetooth_load.h"

#include "core/hardware/joined.h"
#include "core/hardware/names.h"
#include "core/hardware/property_fallback.h"
#include "core/hardware/route_clock.h"
#include "core/hardware/text_case.h"

#include <algorithm>
#include <map>

namespace quill::BluetoothLoad {

std::vector<BluetoothStream> read(const std::vector<AudioDevice>& devices, const std::vector<AudioProcess>& processes,
                                  const std::function<int(uint32_t)>& routesTo) {
    // Points into the caller's vector, which outlives these pointers because they stay within this
    // call.
    std::vector<const AudioDevice*> outputs;
    for (const auto& d : devices)
        if (d.isOutput() && RouteClock::transportIsBluetooth(d.id, d.transport)) outputs.push_back(&d);
    // Returning here saves asking for the render devices of each process when there is nothing to
    // report.
    if (outputs.empty()) return {};

    std::map<uint32_t, std::vector<BluetoothHolder>> holders;
    for (const auto& p : processes) {
        if (p.bundleID.empty() || TextCase::lowercased(p.bundleID) == Names::bundleID) continue;
        for (uint32_t device : RouteClock::renderDevices({p.objectID})) {
            const bool isBluetoothOutput =
                std::any_of(outputs.begin(), outputs.end(), [&](const AudioDevice* d) { return d->id == device; });
            if (!isBluetoothOutput) continue;
            auto& list = holders[device];
            // Processes with the same display name share one holder, so a silent and a playing
            // process of one application appear once, as playing.
            auto same = std::find_if(list.begin(), list.end(), [&](const BluetoothHolder& h) { return h.name == p.name; });
            if (same == list.end())
                list.push_back({p.name, p.isRunningOutput});
            else if (p.isRunningOutput)
                same->playing = true;  // a silent process never turns a playing holder silent
        }
    }

    // Follows the order of outputs, and so that of devices. Indexing holders creates an empty list
    // for an output that no process holds; an empty routesTo gives 0 routes.
    std::vector<BluetoothStream> streams;
    for (const AudioDevice* d : outputs)
        streams.push_back({d->name, isRunningSomewhere(d->id), holders[d->id], routesTo ? routesTo(d->id) : 0});
    return streams;
}

bool isRunningSomewhere(uint32_t deviceID) {
    // The fallback value is 0, so a property that falls back counts as not running.
    return PropertyFallback::valueOr<uint32_t>(deviceID, CAProperty::address(hal::kIsRunningSomewhere), 0) != 0;
}

std::optional<std::string> summary(const std::vector<BluetoothStream>& streams) {
    if (streams.empty()) return std::nullopt;
    const auto running = std::count_if(streams.begin(), streams.end(), [](const BluetoothStream& s) { return s.running; });
    // A full result reads "Bluetooth: 1 stream on the radio. Headset: on, routes 2, held by Player
    // (playing)." The count covers running streams only, while the sentences after it cover idle
    // ones too.
    std::vector<std::string> sentences = {"Bluetooth: " + std::to_string(running) + " stream" +
                                          (running == 1 ? "" : "s") + " on the radio."};

    std::vector<BluetoothStream> sorted = streams;
    // Sorting a copy by name keeps the text independent of device order, except among streams of
    // the same name, which keep theirs.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const BluetoothStream& a, const BluetoothStream& b) { return a.name < b.name; });
    for (const auto& s : sorted) {
        std::string sentence = s.name + ": " + (s.running ? "on" : "off");
        if (s.routes > 0) sentence += ", routes " + std::to_string(s.routes);
        if (!s.holders.empty()) {
            std::vector<BluetoothHolder> holders = s.holders;
            std::stable_sort(holders.begin(), holders.end(),
                             [](const BluetoothHolder& a, const BluetoothHolder& b) { return a.name < b.name; });
            std::vector<std::string> parts;
            for (const auto& h : holders) parts.push_back(h.name + " (" + (h.playing ? "playing" : "silent") + ")");
            sentence += ", held by " + joined(parts, ", ");
        }
        sentences.push_back(sentence + ".");
    }
    return joined(sentences, " ");
}

}  // namespace quill::BluetoothLoad
