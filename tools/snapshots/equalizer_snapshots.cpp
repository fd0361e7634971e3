// The equaliser sheet on a simulated world: live with its band meters and spectrum, bypassed, and the
// save-preset popover. The world runs on a virtual clock of its own, installed while a page is built.
#include "tools/snapshots/snapshot.h"

#include "app/equalizer/equalizer_sheet.h"
#include "core/equalizer/equalizer.h"
#include "core/manager/route_manager.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <QLineEdit>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace quill::snapshots {
namespace {

struct Running final : RunningApplications {
    std::vector<RunningApplication> apps;
    std::vector<RunningApplication> list() const override { return apps; }
    int32_t ownPid() const override { return 1; }
};

// A routed music player on the speakers (a USB DAC as its second output) and the model over it.
struct World {
    dispatch::VirtualLoop& loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::shared_ptr<RouteManager> manager;
    std::shared_ptr<desktop::MemoryPreferenceStore> preferences = std::make_shared<desktop::MemoryPreferenceStore>();
    std::unique_ptr<AudioModel> model;
    desktop::MemoryPreferenceStore presetDefaults;
    std::unique_ptr<UserPresetStore> store;

    explicit World(dispatch::VirtualLoop& clock) : loop(clock) {
        log::Store::shared().setEcho(false);
        hal::WorldSpec w;
        for (auto [uid, name] : {std::pair{"SPEAKERS", "MacBook Speakers"}, std::pair{"USB-DAC", "USB DAC"}}) {
            hal::DeviceSpec d;
            d.uid = uid;
            d.name = name;
            d.transport = hal::kTransportBuiltIn;
            d.outputStreams = {hal::StreamSpec{2, 0}};
            w.devices.push_back(d);
        }
        w.defaultOutput = "SPEAKERS";
        hal::ProcessSpec p;
        p.pid = 4001;
        p.bundleID = "com.example.music";
        p.appName = "Music";
        p.runningOutput = true;
        p.outputDevices = {"SPEAKERS"};
        p.source.kind = hal::SourceSpec::Kind::music;
        p.source.amplitude = 0.3f;
        w.processes.push_back(p);
        server = std::make_shared<hal::SimulatedAudioServer>(w, hal::Clock::manual);
        hal::install(server);
        const auto file = std::filesystem::temp_directory_path() / ("quill-snapshots-eq-" + std::to_string(::getpid()) + ".json");
        std::filesystem::remove(file);
        auto settings = std::make_shared<Settings>(file);
        AppRoutePreference route("com.example.music", "Music", "SPEAKERS", "MacBook Speakers", 1.0f);
        RouteOutput usb;
        usb.uid = "USB-DAC";
        usb.name = "USB DAC";
        route.extraOutputs = std::vector<RouteOutput>{usb};
        settings->replaceRoutes({route}, settings->exclusions());
        manager = RouteManager::make(settings);
        auto running = std::make_shared<Running>();
        RunningApplication a;
        a.pid = 4001;
        a.bundleID = "com.example.music";
        a.localizedName = "Music";
        running->apps.push_back(a);
        DesktopServices services;
        services.running = running;
        model = std::make_unique<AudioModel>(manager, services, preferences);
        manager->reconcile();
        model->refresh();
        advance(0.5);
        store = std::make_unique<UserPresetStore>(presetDefaults);
        EqualizerSetting evening = EqualizerSetting::flat();
        evening.gainsDB = {2, 2, 1.5f, 1, 0.5f, 0, 0, 0, -1, -1.5f, -2, -2, -1.5f, -1, 0, 0, 0.5f, 1, 1.5f, 2, 2, 1.5f, 1, 0.5f, 0};
        store->save("Evening", evening);
    }
    void advance(double seconds) {
        for (double t = 0; t < seconds; t += 0.01) {
            server->renderSeconds(0.01);
            loop.advance(0.01);
        }
    }
};

// Builds with the world's clock installed, then puts the program's loop back.
template <class Build>
QWidget* withWorld(Build build) {
    static dispatch::VirtualLoop clock;
    static World* world = nullptr;
    dispatch::Loop& previous = dispatch::loop();
    dispatch::install(&clock);
    if (!world) world = new World(clock);
    QWidget* widget = build(*world);
    dispatch::install(&previous);
    return widget;
}

EqualizerSheet* sheetOn(World& w) {
    w.model->openEqualizer(w.model->allEntries().front(), std::nullopt);
    auto* sheet = new EqualizerSheet(*w.model, *w.model->equalizerFor(), ConsoleMetrics::base, *w.store, *w.preferences);
    sheet->setWindowModality(Qt::NonModal);
    return sheet;
}

const bool registered = [] {
    Register(Page{"equalizer-sheet-live", QSize(940, 660), [] {
                      return withWorld([](World& w) {
                          EqualizerSheet* sheet = sheetOn(w);
                          // Shown here, so the meters run before the picture is taken.
                          sheet->setAttribute(Qt::WA_DontShowOnScreen);
                          sheet->show();
                          for (const auto& p : Equalizer::presets())
                              if (p.name == "Rock") sheet->editor().chooseBuiltIn(p);
                          for (int i = 0; i < 30; ++i) {
                              w.advance(0.04);
                              w.model->bandMeters().tick();
                          }
                          return static_cast<QWidget*>(sheet);
                      });
                  }});
    Register(Page{"equalizer-sheet-bypassed", QSize(940, 660), [] {
                      return withWorld([](World& w) {
                          EqualizerSheet* sheet = sheetOn(w);
                          sheet->editor().appear();
                          sheet->editor().chooseSaved(w.store->presets().front());
                          if (sheet->editor().setting().enabled) sheet->editor().toggleBypass();
                          sheet->editor().disappear();
                          return static_cast<QWidget*>(sheet);
                      });
                  }});
    Register(Page{"equalizer-save-popover", QSize(248, 150), [] {
                      return withWorld([](World& w) {
                          auto* popover = new SavePresetPopover(*w.store, QStringLiteral("Evening"));
                          popover->setWindowFlags(Qt::Widget);
                          return static_cast<QWidget*>(popover);
                      });
                  }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
