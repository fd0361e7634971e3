// The scenes manager sheet (empty and with scenes, one on the console), the scenes key, the undo
// history panel and the events drawer, on a simulated world with its own virtual clock.
#include "tools/snapshots/snapshot.h"
#include "tools/snapshots/snapshot_world.h"

#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/model/health_store.h"
#include "app/scenes/events_drawer.h"
#include "core/manager/health_notes.h"
#include "app/scenes/scenes_menu.h"
#include "app/scenes/scenes_sheet.h"
#include "app/scenes/undo_history_view.h"
#include "app/services/desktop_stand_ins.h"
#include "core/manager/route_manager.h"
#include "core/state/scene_book.h"
#include "core/state/settings.h"

#include <QHBoxLayout>
#include <QMessageBox>

#include <memory>

namespace quill::snapshots {
namespace {

// Music and Podcasts playing, routed to the speakers and the USB DAC.
hal::WorldSpec twoPlayers() {
    hal::WorldSpec w = speakersAndDac();
    int pid = 5001;
    for (auto [id, name] : {std::pair{"com.example.music", "Music"}, std::pair{"com.example.podcasts", "Podcasts"}}) {
        hal::ProcessSpec p;
        // Music gets 5001 and Podcasts 5002.
        p.pid = pid++;
        p.bundleID = id;
        p.appName = name;
        p.runningOutput = true;
        // Both processes start out playing to the speakers. Sending Podcasts to the DAC is the
        // work of the saved routes World passes to its base, whose "USB-DAC" has to match a device
        // uid in speakersAndDac().
        p.outputDevices = {"SPEAKERS"};
        w.processes.push_back(p);
    }
    return w;
}

// By the time this constructor's body runs, the base has started the manager, reconciled the
// routes and played half a second, so the edits below act on a model that already has its entries.
struct World : SnapshotWorld {
    explicit World(dispatch::VirtualLoop& clock)
        : SnapshotWorld(clock, twoPlayers(), "scenes",
                        {AppRoutePreference("com.example.music", "Music", "SPEAKERS", "MacBook Speakers", 1.0f),
                         AppRoutePreference("com.example.podcasts", "Podcasts", "USB-DAC", "USB DAC", 0.8f)}) {
        // Console edits for the undo list: four done, two undone.
        const AppEntry music = entry("com.example.music"), podcasts = entry("com.example.podcasts");
        // Six edits are made: volume, balance, mute, unmute, volume, output. endUndoGesture()
        // closes each volume or balance change, so the next one starts an entry of its own rather
        // than joining a drag still in progress.
        model->setVolume(0.7, music);
        model->endUndoGesture();
        model->setBalance(-0.3, music);
        model->endUndoGesture();
        model->setMuted(true, podcasts);
        model->setMuted(false, podcasts);
        model->setVolume(0.5, podcasts);
        model->endUndoGesture();
        model->setOutput("USB-DAC", entry("com.example.music"));
        // Takes back the newest two, first the output change and then the Podcasts volume, which
        // leaves 6 - 2 = 4 done and two that can be redone.
        model->undo();
        model->undo();

        // Events of every kind.
        EventLog log;
        // A fixed time instead of the present one, with offsets that only grow, so the lines stay
        // in order and their times don't change from run to run.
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
        // The manager gets the log first and the model's events reload after it; a reload before
        // this would find the earlier log.
        manager->setEvents(log);
        model->events().reload();
    }

    // An unknown id yields the first entry instead of an error, so a mistyped id would quietly
    // edit another application. The model must have at least one entry, because front() on an
    // empty list is undefined.
    AppEntry entry(const std::string& id) {
        for (const auto& e : model->allEntries())
            if (e.identity.bundleID == id) return e;
        return model->allEntries().front();
    }

    // The scene list: none, or five with the console's own routes in the second.
    void setScenes(bool full) {
        std::vector<ConsoleScene> list;
        if (full) {
            // Read at the time of the call, so the second scene holds the same routes as the
            // settings do and can show as the one on the console.
            const auto routes = manager->settings().file().routes;
            const char* names[] = {"Work", "Evening", "Late-night podcasts and music in the kitchen", "Call", "Gym"};
            for (int i = 0; i < 5; ++i) {
                ConsoleScene s;
                s.name = SceneBook::cleanName(names[i]).value_or("Scene");
                // Scene 1 takes every route; the others take the first i % 2 + 1, so scenes 0, 2
                // and 4 get one and scene 3 gets two before it is cleared. The range for scene 3
                // needs at least two saved routes, which World supplies.
                s.routes = i == 1 ? routes : std::vector<AppRoutePreference>(routes.begin(), routes.begin() + (i % 2 + 1));
                // Leaves "Call" as the scene without routes, so the list also shows an empty one.
                if (i == 3) s.routes.clear();
                s.savedAt = 1765700000;
                list.push_back(s);
            }
        }
        // Runs for the empty list too. Both sheet pages share one World, so an earlier full list
        // has to be replaced, not merely left unset. The settings change first, then the model
        // refreshes from them.
        manager->settings().setScenes(list);
        model->refreshScenes();
    }
};

template <class Build>
QWidget* withWorld(Build build) {
    // The statics inside with() belong to each pair of world and builder type, and every lambda
    // has a type of its own. Each lambda passed here therefore has its own World and clock, made
    // at its first look and reused for the other three. Changes a builder makes are still there at
    // the next look, so builders set what they need each time.
    return SnapshotWorld::with<World>(build);
}

QWidget* sheet(bool full) {
    // One lambda serves both values of full, so the empty and the full sheet draw from the same
    // World.
    return withWorld([full](World& w) {
        w.setScenes(full);
        auto* s = new ScenesSheet(*w.model, ThemeState::shared());
        // Set while the sheet is still hidden: Qt ignores a change of modality on a visible window
        // until it is hidden and shown again. The picture needs no answer from anyone, so nothing
        // should be blocked.
        s->setWindowModality(Qt::NonModal);
        return static_cast<QWidget*>(s);
    });
}

const bool registered = [] {
    Register(Page{"scenes-sheet-empty", QSize(560, 520), [] { return sheet(false); }});
    Register(Page{"scenes-sheet-full", QSize(560, 520), [] { return sheet(true); }});
    Register(Page{"save-scene-dialog", QSize(460, 200), [] {
                      return withWorld([](World& w) -> QWidget* {
                          QMessageBox* box = QtAlerts::box(w.model->saveScenePrompt());
                          box->setWindowModality(Qt::NonModal);
                          return box;
                      });
                  }});
    Register(Page{"scenes-key", QSize(150, 36), [] {
                      return withWorld([](World& w) {
                          w.setScenes(true);
                          auto* host = new QWidget;
                          host->setAutoFillBackground(true);
                          QPalette p = host->palette();
                          // The key is much smaller than a window and needs a ground to sit on.
                          // The colour is picked while building, which works because main sets the
                          // look first.
                          p.setColor(QPalette::Window, ThemeState::shared().sky() ? QColor(236, 236, 236) : QColor(24, 24, 26));
                          host->setPalette(p);
                          auto* h = new QHBoxLayout(host);
                          // Centre alignment keeps the key at its own size; without it the layout
                          // would stretch it over the whole 150 by 36 page.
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
    // A busy machine: two routes going unsteady and steady again every few seconds between route lines.
    Register(Page{"events-drawer-busy", QSize(EventsDrawer::width, 560), [] {
                      return withWorld([](World& w) {
                          EventLog log;
                          double t = 1765700000;
                          const std::string summary = "tap 48000 Hz, device 48000 Hz, buffer 512 frames, short cycles 0, "
                                                      "mismatches 0, overloads 12";
                          const std::string music = "Tunewell -> Built-in Speakers", browser = "Driftwood -> Aurora UD-2 USB DAC";
                          log.append(EventKind::route, "routed " + music + ", clock: device", t);
                          log.append(EventKind::route, "routed " + browser + ", clock: correct to speaker (automatic)", t += 1);
                          // 14 rounds of two routes with two lines each make 56 lines; with the
                          // two before and the two after, the log holds 60. A route takes 1 + 2 =
                          // 3 s, a round 6 s and the loop 84 s, so the last line falls 1 + 84 + 3
                          // + 1 = 89 s after the first.
                          for (int i = 0; i < 14; ++i) {
                              for (const std::string& route : {music, browser}) {
                                  log.append(EventKind::error, HealthNotes::line(route, HealthNotes::unsteady, summary), t += 1);
                                  log.append(EventKind::route, HealthNotes::line(route, HealthNotes::steadyAgain, summary), t += 2);
                              }
                          }
                          log.append(EventKind::device, "Pebble Buds connected (output, bluetooth)", t += 3);
                          // No steady line follows, so the log ends with the music route still
                          // unsteady.
                          log.append(EventKind::error, HealthNotes::line(music, HealthNotes::unsteady, summary), t += 1);
                          // Replaces the whole log World's constructor stored, so the drawer shows
                          // these lines alone.
                          w.manager->setEvents(log);
                          w.model->events().reload();
                          return static_cast<QWidget*>(new EventsDrawer(*w.model, w.model->events()));
                      });
                  }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
