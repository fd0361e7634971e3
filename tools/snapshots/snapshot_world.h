#pragma once
// The model the snapshot pages draw: a simulated world on a virtual clock of its own, whose playing
// processes are the running applications, the given routes saved before the route manager starts, and
// half a second played. A page builds its widgets inside `SnapshotWorld::with`, which installs the
// world's clock for that time and puts the program's loop back after.

#include "app/model/audio_model.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/audioserver/world_description.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/virtual_loop.h"
#include "tests/support/world_running_apps.h"

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

namespace quill::snapshots {

struct SnapshotWorld {
    // <name> names the scratch settings file; <preferences> are the model's.
    SnapshotWorld(dispatch::VirtualLoop& clock, const hal::WorldSpec& world, const std::string& name,
                  std::vector<AppRoutePreference> routes,
                  std::shared_ptr<desktop::PreferenceStore> preferences = std::make_shared<desktop::MemoryPreferenceStore>());
    virtual ~SnapshotWorld() = default;

    void advance(double seconds);

    // Builds a page on the one world of type W, made on first use with the world's clock installed.
    template <class W, class Build>
    static QWidget* with(Build build) {
        static dispatch::VirtualLoop clock;
        static W* world = nullptr;
        dispatch::Loop& previous = dispatch::loop();
        dispatch::install(&clock);
        if (!world) world = new W(clock);
        QWidget* widget = build(*world);
        dispatch::install(&previous);
        return widget;
    }

    dispatch::VirtualLoop& loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::shared_ptr<RouteManager> manager;
    std::shared_ptr<desktop::PreferenceStore> preferences;
    std::shared_ptr<test::WorldRunningApps> running = std::make_shared<test::WorldRunningApps>();  // a page may change it
    std::unique_ptr<AudioModel> model;
};

// Two built-in outputs, "SPEAKERS" (MacBook Speakers, the default) and "USB-DAC" (USB DAC), and no processes.
hal::WorldSpec speakersAndDac();

}  // namespace quill::snapshots
