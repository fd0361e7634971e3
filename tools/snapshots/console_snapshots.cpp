// The console window's root view in the demo world (each look), a paused console with the events
// drawer, the help sheet, the About panel and the More menu.
#include "tools/snapshots/snapshot.h"
#include "tools/snapshots/snapshot_world.h"

#include "app/console/about_panel.h"
#include "app/console/header_bar.h"
#include "app/console/help_sheet.h"
#include "app/console/main_view.h"
#include "app/console/more_menu.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "platform/audioserver/world_description.h"

#include <QMenu>

namespace quill::snapshots {
namespace {

// The demo world, two of its applications routed (the first to the second output, the second to the first).
std::vector<AppRoutePreference> demoRoutes(const hal::WorldSpec& w) {
    std::vector<AppRoutePreference> routes;
    if (w.processes.size() >= 2 && w.devices.size() >= 2) {
        routes.emplace_back(w.processes[0].bundleID, w.processes[0].appName, w.devices[1].uid, w.devices[1].name, 1.0f);
        routes.emplace_back(w.processes[1].bundleID, w.processes[1].appName, w.devices[0].uid, w.devices[0].name, 0.8f);
    }
    return routes;
}

struct ConsoleWorld : SnapshotWorld {
    explicit ConsoleWorld(dispatch::VirtualLoop& clock, const hal::WorldSpec& w = hal::demoWorld())
        : SnapshotWorld(clock, w, "console", demoRoutes(w)) {}
};

// The console window carries the look's theme root; pictures of the console carry it too, so the
// porcelain pages draw the porcelain pieces.
QWidget* themed(QWidget* view) {
    InterfaceThemeRoot::install(view);
    return view;
}

template <class Build>
QWidget* withConsole(Build build) {
    return SnapshotWorld::with<ConsoleWorld>([&](ConsoleWorld& w) {
        // The page's look: the model carries the sky switch the console is built for.
        w.model->setSky(ThemeState::shared().sky());
        w.model->setPaused(false);
        w.model->setShowingEvents(false);
        return build(w);
    });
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
