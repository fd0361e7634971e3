// The console window's root view in the demo world (each look), a paused console with the events
// drawer, the help sheet, the About panel and the More menu.
#include "tools/snapshots/snapshot.h"
#include "tools/snapshots/snapshot_world.h"

#include "app/console/about_panel.h"
#include "app/console/balloon.h"
#include "app/console/header_bar.h"
#include "app/console/help_sheet.h"
#include "app/console/main_view.h"
#include "app/console/more_menu.h"
#include "app/kit/console_transition.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "platform/audioserver/world_description.h"

#include <QApplication>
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
        w.model->setDeviceAlert(std::nullopt);
        return build(w);
    });
}

// A world of its own for the pages that change which applications run.
struct MotionWorld : ConsoleWorld {
    explicit MotionWorld(dispatch::VirtualLoop& clock) : ConsoleWorld(clock) {}
};

// The console shown at the page's size, then one of its transitions stopped at `milliseconds` into it.
QWidget* midway(MainView* view, QSize size, const std::function<ConsoleTransition*()>& change, int milliseconds) {
    themed(view);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(size);
    view->show();
    QApplication::processEvents();
    ConsoleTransition* t = change();
    t->animation()->pause();
    t->animation()->setCurrentTime(milliseconds);
    return view;
}

QWidget* stripTravel(int milliseconds) {
    return SnapshotWorld::with<MotionWorld>([milliseconds](MotionWorld& w) -> QWidget* {
        w.model->setSky(ThemeState::shared().sky());
        w.model->setShowingEvents(false);
        // The first demo application plays again, then quits while the console is up: its strip travels to the tray.
        const hal::ProcessSpec spec = hal::demoWorld().processes.front();
        if (!w.server->processID(spec.pid)) {
            w.server->addProcess(spec);
            w.running->add(spec);
            w.model->refresh();
        }
        auto* view = new MainView(*w.model);
        return midway(view, QSize(1180, 900), [&w, view, spec] {
            w.server->removeProcess(w.server->processID(spec.pid));
            std::erase_if(w.running->apps, [&](const RunningApplication& a) { return a.pid == spec.pid; });
            w.model->refresh();
            return view->balloon()->transition();
        }, milliseconds);
    });
}

QWidget* bannerSlide() {
    return withConsole([](ConsoleWorld& w) -> QWidget* {
        auto* view = new MainView(*w.model);
        return midway(view, QSize(1180, 900), [&w, view] {
            const DeviceArrival dac{"USB-2", "Second DAC", DeviceArrival::Kind::output, "usb"};
            w.model->setDeviceAlert(DeviceAlert(DeviceChange::arrived({dac}), {}, 0));
            return view->columnTransition();
        }, int(0.4 * ConsoleTransition::columnMilliseconds));
    });
}

const bool registered = [] {
    // A strip leaving for the tray, every 0.1 s of the publication's spring.
    for (int ms = 0; ms <= 600; ms += 100)
        Register(Page{"console-strip-travel-" + std::to_string(ms) + "ms", QSize(1180, 900), [ms] { return stripTravel(ms); }});
    Register(Page{"console-alert-slide", QSize(1180, 900), &bannerSlide});
    Register(Page{"console", QSize(1180, 900), [] {
                      return withConsole([](ConsoleWorld& w) -> QWidget* { return themed(new MainView(*w.model)); });
                  }});
    // The console as it opens on a 1366 x 768 screen (the height gives way, the strips scroll) and at its
    // minimum width.
    Register(Page{"console-screen-1366x768", QSize(1180, 768), [] {
                      return withConsole([](ConsoleWorld& w) -> QWidget* {
                          auto* view = new MainView(*w.model);
                          view->setMinimumSize(MainView::minimumWidth, 768);  // as the window gives way on that screen
                          return themed(view);
                      });
                  }});
    Register(Page{"console-minimum-width", QSize(940, 900), [] {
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
    // The header of a console that was switched into this page's sky: night to sky on the sky pages,
    // night to sky and back on the night pages.
    Register(Page{"console-header-switched", QSize(1180, 96), [] {
                      return withConsole([](ConsoleWorld& w) -> QWidget* {
                          const bool sky = ThemeState::shared().sky();
                          w.model->setSky(false);
                          auto* frame = new QWidget;
                          auto* view = new MainView(*w.model, frame);
                          themed(view);
                          view->setGeometry(0, 0, 1180, 900);
                          w.model->setSky(true);
                          if (!sky) w.model->setSky(false);
                          return frame;
                      });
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
