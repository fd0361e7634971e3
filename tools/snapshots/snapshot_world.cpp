/*
 * Brings up a simulated audio world with its settings, route manager and model, and moves it
 * forward in virtual time. The constructor expects the given loop to be installed already, as
 * SnapshotWorld::with does, and ends by playing the world through advance(). The device list at
 * the end is a base to which pages add their processes.
 */
#include "tools/snapshots/snapshot_world.h"

#include "platform/log/log.h"

#include <filesystem>
#include <unistd.h>

namespace quill::snapshots {
SnapshotWorld::SnapshotWorld(dispatch::VirtualLoop& clock, const hal::WorldSpec& world, const std::string& name,
                             std::vector<AppRoutePreference> routes, std::shared_ptr<desktop::PreferenceStore> store)
    : loop(clock), preferences(std::move(store)) {
    log::Store::shared().setEcho(false);
    server = std::make_shared<hal::SimulatedAudioServer>(world, hal::Clock::manual);
    hal::install(server);
    const auto file =
        std::filesystem::temp_directory_path() / ("quill-snapshots-" + name + "-" + std::to_string(::getpid()) + ".json");
    // The process id keeps parallel runs apart; removing the file keeps a second world of the same
    // name in this run from inheriting the first one's settings.
    std::filesystem::remove(file);
    auto settings = std::make_shared<Settings>(file);
    settings->replaceRoutes(std::move(routes), settings->exclusions());
    manager = RouteManager::make(settings);
    for (const auto& p : world.processes) running->add(p);
    DesktopServices services;
    services.running = running;
    model = std::make_unique<AudioModel>(manager, services, preferences);
    manager->reconcile();
    model->refresh();
    advance(0.5);
}

void SnapshotWorld::advance(double seconds) {
    // Audio and timers take turns in steps of 10 ms, so 0.5 s is about 50 rounds and timers fire
    // between stretches of sound. Zero or less does nothing.
    for (double t = 0; t < seconds; t += 0.01) {
        server->renderSeconds(0.01);
        loop.advance(0.01);
    }
}

hal::WorldSpec speakersAndDac() {
    hal::WorldSpec w;
    for (auto [uid, name] : {std::pair{"SPEAKERS", "MacBook Speakers"}, std::pair{"USB-DAC", "USB DAC"}}) {
        hal::DeviceSpec d;
        d.uid = uid;
        d.name = name;
        d.transport = hal::kTransportBuiltIn;
        d.outputStreams = {hal::StreamSpec{2, 0}};
        w.devices.push_back(d);
    }
    // Has to match the uid of a device added above.
    w.defaultOutput = "SPEAKERS";
    return w;
}

}  // namespace quill::snapshots
