// The console window's root view in the demo world (each look), a paused console with the events
// drawer, the help sheet, the About panel and the More menu.
#include "tools/snapshots/snapshot.h"

#include "app/console/about_panel.h"
#include "app/console/header_bar.h"
#include "app/console/help_sheet.h"
#include "app/console/main_view.h"
#include "app/console/more_menu.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/audioserver/world_description.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <QMenu>
#include <filesystem>
#include <unistd.h>

namespace quill::snapshots {
namespace {

struct Running final : RunningApplications {
    std::vector<RunningApplication> apps;
    std::vector<RunningApplication> list() const override { return apps; }
    int32_t ownPid() const override { return 1; }
};

// The demo world on the manual clock, two of its applications routed, and the model over it.
struct ConsoleWorld {
    dispatch::VirtualLoop& loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::shared_ptr<RouteManager> manager;
    std::shared_ptr<desktop::MemoryPreferenceStore> preferences = std::make_shared<desktop::MemoryPreferenceStore>();
    std::unique_ptr<AudioModel> model;

    explicit ConsoleWorld(dispatch::VirtualLoop& clock) : loop(clock) {
        log::Store::shared().setEcho(false);
        const hal::WorldSpec w = hal::demoWorld();
        server = std::make_shared<hal::SimulatedAudioServer>(w, hal::Clock::manual);
        hal::install(server);
        const auto file = std::filesystem::temp_directory_path() / ("quill-snapshots-console-" + std::to_string(::getpid()) + ".json");
        std::filesystem::remove(file);
        auto settings = std::make_shared<Settings>(file);
        std::vector<AppRoutePreference> routes;
        auto running = std::make_shared<Running>();
        for (const auto& p : w.processes) {
            RunningApplication a;
            a.pid = p.pid;
            a.bundleID = p.bundleID;
            a.localizedName = p.appName;
            running->apps.push_back(a);
        }
        if (w.processes.size() >= 2 && w.devices.size() >= 2) {
            routes.emplace_back(w.processes[0].bundleID, w.processes[0].appName, w.devices[1].uid, w.devices[1].name, 1.0f);
            routes.emplace_back(w.processes[1].bundleID, w.processes[1].appName, w.devices[0].uid, w.devices[0].name, 0.8f);
        }
        settings->replaceRoutes(routes, settings->exclusions());
        manager = RouteManager::make(settings);
        DesktopServices services;
        services.running = running;
        model = std::make_unique<AudioModel>(manager, services, preferences);
        manager->reconcile();
        model->refresh();
        advance(0.5);
    }
    void advance(double seconds) {
        for (double t = 0; t < seconds; t += 0.01) {
            server->renderSeconds(0.01);
            loop.advance(0.01);
        }
    }
};

// The console window carries the look's theme root; pictures of the console carry it too, so the
// porcelain pages draw the porcelain pieces.
QWidget* themed(QWidget* view) {
    InterfaceThemeRoot::install(view);
    return view;
}

template <class Build>
QWidget* withConsole(Build build) {
    static dispatch::VirtualLoop clock;
    static ConsoleWorld* world = nullptr;
    dispatch::Loop& previous = dispatch::loop();
    dispatch::install(&clock);
    if (!world) world = new ConsoleWorld(clock);
    // The page's look: the model carries the sky switch the console is built for.
    world->model->setSky(ThemeState::shared().sky());
    world->model->setPaused(false);
    world->model->setShowingEvents(false);
    QWidget* widget = build(*world);
    dispatch::install(&previous);
    return widget;
}

const bool registered = [] {
    Register(Page{"console", QSize(1180, 900), [] {
                      return withConsole([](ConsoleWorld& w) -> QWidget* { return themed(new MainView(*w.model)); });
                  }});
    Register(Page{"console-paused-events", QSize(1180, 900), [] {
                      return withConsole([](ConsoleWorld& w) -> QWidget* {
                          w.model->setPaused(true);
                          w.model->setShowingEvents(true);
                          return themed(new MainView(*w.model));
                      });
                  }});
    Register(Page{"console-header", QSize(1100, 50), [] {
                      return withConsole([](ConsoleWorld& w) -> QWidget* { return new HeaderBar(*w.model); });
                  }});
    Register(Page{"help-sheet", QSize(560, 600), [] {
                      auto* sheet = new HelpSheet([] {});
                      sheet->setWindowModality(Qt::NonModal);
                      return static_cast<QWidget*>(sheet);
                  }});
    Register(Page{"about-panel", QSize(360, 300), [] {
                      auto* panel = new AboutDialog;
                      panel->setMinimumSize(0, 0);
                      panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
                      return static_cast<QWidget*>(panel);
                  }});
    Register(Page{"more-menu", QSize(300, 560), [] {
                      return withConsole([](ConsoleWorld& w) -> QWidget* {
                          auto* key = new MoreMenu(*w.model, ThemeState::shared());
                          QMenu* menu = key->buildMenu();
                          menu->setParent(nullptr);
                          menu->setWindowFlags(Qt::Widget);
                          delete key;
                          return menu;
                      });
                  }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
