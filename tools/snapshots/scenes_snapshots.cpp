// The scenes manager sheet (empty and with scenes, one on the console), the scenes key, the undo
// history panel and the events drawer, on a simulated world with its own virtual clock.
#include "tools/snapshots/snapshot.h"

#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/model/health_store.h"
#include "app/scenes/events_drawer.h"
#include "app/scenes/scenes_menu.h"
#include "app/scenes/scenes_sheet.h"
#include "app/scenes/undo_history_view.h"
#include "core/manager/route_manager.h"
#include "core/state/scene_book.h"
#include "core/state/settings.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <QHBoxLayout>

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

// Music and Podcasts playing, routed to the speakers and the USB DAC.
struct World {
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::shared_ptr<RouteManager> manager;
    std::unique_ptr<AudioModel> model;
    dispatch::VirtualLoop& loop;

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
        auto running = std::make_shared<Running>();
        int pid = 5001;
        for (auto [id, name] : {std::pair{"com.example.music", "Music"}, std::pair{"com.example.podcasts", "Podcasts"}}) {
            hal::ProcessSpec p;
            p.pid = pid;
            p.bundleID = id;
            p.appName = name;
            p.runningOutput = true;
            p.outputDevices = {"SPEAKERS"};
            w.processes.push_back(p);
            RunningApplication a;
            a.pid = pid++;
            a.bundleID = id;
            a.localizedName = name;
            running->apps.push_back(a);
        }
        server = std::make_shared<hal::SimulatedAudioServer>(w, hal::Clock::manual);
        hal::install(server);
        const auto file = std::filesystem::temp_directory_path() / ("quill-snapshots-scenes-" + std::to_string(::getpid()) + ".json");
        std::filesystem::remove(file);
        auto settings = std::make_shared<Settings>(file);
        settings->replaceRoutes({AppRoutePreference("com.example.music", "Music", "SPEAKERS", "MacBook Speakers", 1.0f),
                                 AppRoutePreference("com.example.podcasts", "Podcasts", "USB-DAC", "USB DAC", 0.8f)},
                                settings->exclusions());
        manager = RouteManager::make(settings);
        DesktopServices services;
        services.running = running;
        model = std::make_unique<AudioModel>(manager, services, std::make_shared<desktop::MemoryPreferenceStore>());
        manager->reconcile();
        model->refresh();
        advance(0.5);

        // Console edits for the undo list: four done, two undone.
        const AppEntry music = entry("com.example.music"), podcasts = entry("com.example.podcasts");
        model->setVolume(0.7, music);
        model->endUndoGesture();
        model->setBalance(-0.3, music);
        model->endUndoGesture();
        model->setMuted(true, podcasts);
        model->setMuted(false, podcasts);
        model->setVolume(0.5, podcasts);
        model->endUndoGesture();
        model->setOutput("USB-DAC", entry("com.example.music"));
        model->undo();
        model->undo();

        // Events of every kind.
        EventLog log;
        const double t = 1765700000;
        log.append(EventKind::system, "Quillotone 1.0 starting by hand", t);
        log.append(EventKind::device, "USB DAC connected", t + 4);
        log.append(EventKind::route, "Music -> MacBook Speakers routed", t + 5);
        log.append(EventKind::route, "Podcasts -> USB DAC routed", t + 5.5);
        log.append(EventKind::level, "Limiter holding Music's peaks on MacBook Speakers", t + 40);
        log.append(EventKind::error, "Couldn't tap Café Radio: the audio server refused the tap (code 'nope'). Quillotone "
                                     "retries in 2 s, then 5 s, then every 30 s while the app keeps playing.",
                   t + 62);
        log.append(EventKind::route, "recalled scene \"Work\" (2 apps)", t + 90);
        log.append(EventKind::device, "Bluetooth headphones gone", t + 130);
        manager->setEvents(log);
        model->events().reload();
    }

    AppEntry entry(const std::string& id) {
        for (const auto& e : model->allEntries())
            if (e.identity.bundleID == id) return e;
        return model->allEntries().front();
    }

    void advance(double seconds) {
        for (double t = 0; t < seconds; t += 0.01) {
            server->renderSeconds(0.01);
            loop.advance(0.01);
        }
    }

    // The scene list: none, or five with the console's own routes in the second.
    void setScenes(bool full) {
        std::vector<ConsoleScene> list;
        if (full) {
            const auto routes = manager->settings().file().routes;
            const char* names[] = {"Work", "Evening", "Late-night podcasts and music in the kitchen", "Call", "Gym"};
            for (int i = 0; i < 5; ++i) {
                ConsoleScene s;
                s.name = SceneBook::cleanName(names[i]).value_or("Scene");
                s.routes = i == 1 ? routes : std::vector<AppRoutePreference>(routes.begin(), routes.begin() + (i % 2 + 1));
                if (i == 3) s.routes.clear();
                s.savedAt = 1765700000;
                list.push_back(s);
            }
        }
        manager->settings().setScenes(list);
        model->refreshScenes();
    }
};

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

QWidget* sheet(bool full) {
    return withWorld([full](World& w) {
        w.setScenes(full);
        auto* s = new ScenesSheet(*w.model, ThemeState::shared());
        s->setWindowModality(Qt::NonModal);
        return static_cast<QWidget*>(s);
    });
}

const bool registered = [] {
    Register(Page{"scenes-sheet-empty", QSize(560, 520), [] { return sheet(false); }});
    Register(Page{"scenes-sheet-full", QSize(560, 520), [] { return sheet(true); }});
    Register(Page{"scenes-key", QSize(150, 36), [] {
                      return withWorld([](World& w) {
                          w.setScenes(true);
                          auto* host = new QWidget;
                          host->setAutoFillBackground(true);
                          QPalette p = host->palette();
                          p.setColor(QPalette::Window, ThemeState::shared().sky() ? QColor(236, 236, 236) : QColor(24, 24, 26));
                          host->setPalette(p);
                          auto* h = new QHBoxLayout(host);
                          h->addWidget(new ScenesMenu(*w.model, ThemeState::shared()), 0, Qt::AlignCenter);
                          return host;
                      });
                  }});
    Register(Page{"undo-history", QSize(340, 420), [] {
                      return withWorld([](World& w) { return static_cast<QWidget*>(new UndoHistoryView(*w.model)); });
                  }});
    Register(Page{"events-drawer", QSize(EventsDrawer::width, 560), [] {
                      return withWorld([](World& w) {
                          return static_cast<QWidget*>(new EventsDrawer(*w.model, w.model->events()));
                      });
                  }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
