// The shell's windows on the demo world: the console window, the Now Playing and Undo History
// panels, the menu-bar popover, the status menu and the launch splash at rest.
#include "tools/snapshots/snapshot.h"

#include "app/console/main_view.h"
#include "app/kit/porcelain.h"
#include "app/model/app_identity.h"
#include "app/model/audio_model.h"
#include "app/services/desktop_stand_ins.h"
#include "app/shell/app_delegate.h"
#include "app/shell/menu_bar_mixer.h"
#include "app/shell/refused_start.h"
#include "app/shell/shell_windows.h"
#include "app/shell/splash.h"
#include "app/visuals/player_view.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/desktop/preference_store.h"

#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include <filesystem>

namespace quill::snapshots {
namespace {

// The demo world on a manual clock with its applications routed, once per run.
struct Demo {
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::unique_ptr<AppDelegate> delegate;
    // The server is installed before the delegate is made, so the delegate's model starts on the
    // simulated world. The manual clock keeps that world from moving on by itself between
    // pictures.
    Demo() {
        server = std::make_shared<hal::SimulatedAudioServer>(hal::demoWorld(), hal::Clock::manual);
        hal::install(server);
        const auto folder = std::filesystem::path(QDir::tempPath().toStdString()) / "quillotone-snapshots";
        std::filesystem::create_directories(folder);
        // The folder has the same name in every run, so routes saved by the last one would
        // otherwise come back as this one's starting state.
        std::filesystem::remove(folder / "settings.json");
        AppDelegate::Parts parts;
        parts.settings = std::make_shared<Settings>(folder / "settings.json");
        parts.services.running = std::make_shared<SimulatedRunningApplications>(server);
        // The store is a static in main and isn't owned here. The empty deleter keeps the shared
        // pointer from deleting it when the last holder lets go.
        parts.preferences = std::shared_ptr<desktop::PreferenceStore>(&desktop::Preferences::standard(), [](auto*) {});
        delegate = std::make_unique<AppDelegate>(std::move(parts));
        AudioModel& model = delegate->model();
        // Fills the model's lists of applications and outputs, which the routing below reads; the
        // second refresh picks up the routes just set.
        model.refresh();
        // Two applications set up: one on a device, one on the system default.
        const auto playing = model.playing();
        // The checks let the demo world shrink: with one playing application only this route is
        // set, with none neither is. Playing is a copy, so setting an output can't change the list
        // halfway.
        if (!playing.empty() && !model.outputs().empty()) model.setOutput(model.outputs().front().id, playing[0]);
        if (playing.size() > 1) model.setOutput(std::nullopt, playing[1]);
        model.refresh();
    }
    // Built by the first page that asks, which is after main has installed the preferences and the
    // loop. Calling it while pages are being registered would be too early. The same world then
    // serves every later page and look, so changes to its model carry over.
    static Demo& shared() {
        static Demo demo;
        return demo;
    }
};

// Returns a window that owns its content: the layout makes it a child, so deleting the window
// deletes both. Zero margins let the content fill the page to its edges.
QWidget* framed(QWidget* content, const QString& title) {
    auto* window = new QWidget;
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // Installed once the content is inside, so the theme is applied to a complete window.
    InterfaceThemeRoot::install(window);
    return window;
}

const bool registered = [] {
    Register(Page{"shell-console", QSize(1180, 900), [] {
                      AudioModel& model = Demo::shared().delegate->model();
                      // The model outlives the look while the theme changes under it, so the sky
                      // is passed on each time, before the view is built from the model.
                      model.setSky(ThemeState::shared().sky());
                      auto* window = new ConsoleWindow();
                      window->setContent(new MainView(model));
                      return static_cast<QWidget*>(window);
                  }});
    Register(Page{"shell-now-playing", QSize(440, 420), [] {
                      AudioModel& model = Demo::shared().delegate->model();
                      auto* view = new PlayerView(model, model.meters(), ThemeState::shared());
                      return framed(view, "Now Playing");
                  }});
    Register(Page{"shell-undo-history", QSize(340, 420), [] { return framed(new QWidget, "Undo History"); }});
    Register(Page{"shell-popover", QSize(340, 470), [] {
                      AudioModel& model = Demo::shared().delegate->model();
                      auto* mixer = new MenuBarMixer(model, {}, {}, {});
                      mixer->adjustSize();
                      return static_cast<QWidget*>(mixer);
                  }});
    Register(Page{"shell-status-menu", QSize(340, 180), [] {
                      auto* menu = new QMenu;
                      // The delegate fills a menu made here. Main shows it like any other widget,
                      // without exec(), which would wait for a choice nobody makes.
                      Demo::shared().delegate->buildStatusMenu(menu);
                      return static_cast<QWidget*>(menu);
                  }});
    Register(Page{"shell-quit-unsaved-alert", QSize(560, 200), [] {
                      // A static call, so this page needs no demo world. The path holds the home
                      // folder, so its length and line breaks can differ between machines.
                      QMessageBox* box = QtAlerts::box(AudioModel::unsavedAtQuitAlert(
                          {QDir::homePath().toStdString() + "/.config/Quillotone/settings.json cannot be written because the "
                                                            "file is locked"}));
                      box->setWindowModality(Qt::NonModal);
                      return static_cast<QWidget*>(box);
                  }});
    Register(Page{"shell-refused-start", QSize(560, 200), [] {
                      // The RefusedStart is a temporary gone at the end of this statement; only
                      // the box it made is kept.
                      QMessageBox* box = RefusedStart{"the settings file " + QDir::homePath().toStdString() +
                                                          "/Music is a folder, not a file",
                                                      "move it away, or choose another file with --settings"}
                                             .window();
                      // Set before main shows the box, as a visible window wouldn't take the
                      // change.
                      box->setWindowModality(Qt::NonModal);
                      return static_cast<QWidget*>(box);
                  }});
    Register(Page{"shell-splash", QSize(1440, 340), [] {
                      // Static because the view is still drawn after this builder returns; a local
                      // state would be gone by then. All four looks share it.
                      static SplashState state;
                      auto* band = new QWidget;
                      band->setStyleSheet("background: #202226;");
                      // A child of the band, so deleting the band deletes it too.
                      auto* view = new SplashView(state, true, band);
                      // No layout sizes the view, so it is given the page's 1440 by 340 by hand;
                      // change the two together.
                      view->resize(1440, 340);
                      view->animate(SplashState::Stage::centre, SplashView::Curve::easeInOut, 0);
                      return band;
                  }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
