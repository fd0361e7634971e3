// The equaliser sheet on a simulated world: live with its band meters and spectrum, bypassed, and the
// save-preset popover. The world runs on a virtual clock of its own, installed while a page is built.
#include "tools/snapshots/snapshot.h"
#include "tools/snapshots/snapshot_world.h"

#include "app/equalizer/equalizer_sheet.h"
#include "core/equalizer/equalizer.h"

#include <QLineEdit>

#include <memory>

namespace quill::snapshots {
namespace {

// A routed music player on the speakers (a USB DAC as its second output) and the model over it.
hal::WorldSpec musicWorld() {
    hal::WorldSpec w = speakersAndDac();
    hal::ProcessSpec p;
    p.pid = 4001;
    p.bundleID = "com.example.music";
    p.appName = "Music";
    p.runningOutput = true;
    p.outputDevices = {"SPEAKERS"};
    p.source.kind = hal::SourceSpec::Kind::music;
    p.source.amplitude = 0.3f;
    w.processes.push_back(p);
    return w;
}

AppRoutePreference musicRoute() {
    AppRoutePreference route("com.example.music", "Music", "SPEAKERS", "MacBook Speakers", 1.0f);
    RouteOutput usb;
    usb.uid = "USB-DAC";
    usb.name = "USB DAC";
    route.extraOutputs = std::vector<RouteOutput>{usb};
    return route;
}

struct World : SnapshotWorld {
    desktop::MemoryPreferenceStore presetDefaults;
    std::unique_ptr<UserPresetStore> store;

    explicit World(dispatch::VirtualLoop& clock) : SnapshotWorld(clock, musicWorld(), "eq", {musicRoute()}) {
        store = std::make_unique<UserPresetStore>(presetDefaults);
        EqualizerSetting evening = EqualizerSetting::flat();
        evening.gainsDB = {2, 2, 1.5f, 1, 0.5f, 0, 0, 0, -1, -1.5f, -2, -2, -1.5f, -1, 0, 0, 0.5f, 1, 1.5f, 2, 2, 1.5f, 1, 0.5f, 0};
        store->save("Evening", evening);
    }
};

// Builds with the world's clock installed, then puts the program's loop back.
template <class Build>
QWidget* withWorld(Build build) {
    return SnapshotWorld::with<World>(build);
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
