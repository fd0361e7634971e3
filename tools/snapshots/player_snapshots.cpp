// The Now Playing window: each skin playing and stopped, on a fixed clock so the pictures repeat.
#include "tools/snapshots/snapshot.h"

#include "app/kit/state/theme_state.h"
#include "app/visuals/player_view.h"
#include "platform/desktop/preference_store.h"

#include <memory>

namespace quill::snapshots {
namespace {

class DemoFeed final : public PlayerFeed {
public:
    // Stopped means an empty list here: paused() answers false either way, so the one entry is the
    // whole difference between the two states.
    explicit DemoFeed(bool playing) {
        if (playing) apps.push_back(AppEntry(AppIdentity("com.example.music", "Music"), {}, true, true, true, {}));
    }
    // Public so that a page can change the entry before the view takes the feed.
    std::vector<AppEntry> apps;
    std::vector<AppEntry> playing() const override { return apps; }
    bool paused() const override { return false; }
    float level(const AppEntry&) const override { return 0.42f; }
    AppIcon icon(const AppEntry&) const override {
        AppIcon icon;
        icon.kind = AppIcon::Kind::demoTile;
        icon.symbol = "music.note";
        icon.red = 0.93;
        icon.green = 0.27;
        icon.blue = 0.40;
        return icon;
    }
};

// The value only gives the lambda a reason to run during static initialisation. No QApplication
// exists then, so nothing here may create a widget; each builder is stored and run later from
// main.
const bool registered = [] {
    for (PlayerStyle style : PlayerStyles::allCases) {
        for (bool playing : {true, false}) {
            std::string name = "player-";
            // Lower case with dashes for spaces: the word "Cassette" gives player-cassette-playing
            // and player-cassette-stopped. The cast to unsigned char is needed because tolower is
            // undefined for negative values.
            for (char c : toWord(style)) name += c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
            name += playing ? "-playing" : "-stopped";
            // Style and playing are captured by value, as the loops are long over when the builder
            // runs.
            Register(Page{name, QSize(440, 420), [style, playing] {
                              auto& preferences = desktop::Preferences::standard();
                              // Written before the view is constructed on the same store. The
                              // store lasts for the whole run, so each page here sets its own
                              // style instead of relying on what an earlier page left.
                              preferences.setString("playerStyle", std::string(toWord(style)));
                              auto* view = new PlayerView(std::make_unique<DemoFeed>(playing), ThemeState::shared(), preferences);
                              // 2026-12-14 11:00:03.6 UTC: the notes, reels and discs mid-way.
                              view->setClock([] { return 850561203.6; });
                              // The skin has a second clock apart from the view's. Both are pinned
                              // before refresh(), or the picture would depend on when it was
                              // taken.
                              view->skin()->setSteadyClockForTesting([] { return 1e9; });
                              view->refresh();
                              return static_cast<QWidget*>(view);
                          }});
        }
    }
    // A name too long for the caption and the cassette's label.
    Register(Page{"player-long-name", QSize(440, 420), [] {
                      auto& preferences = desktop::Preferences::standard();
                      preferences.setString("playerStyle", "Cassette");
                      auto feed = std::make_unique<DemoFeed>(true);
                      // Relies on DemoFeed(true) having added one entry, and has to happen before
                      // the feed is moved into the view.
                      feed->apps[0].identity = AppIdentity("com.example.long", "The Extraordinarily Long-Named Music Player Deluxe Edition");
                      auto* view = new PlayerView(std::move(feed), ThemeState::shared(), preferences);
                      view->setClock([] { return 850561203.6; });
                      view->skin()->setSteadyClockForTesting([] { return 1e9; });
                      view->refresh();
                      return static_cast<QWidget*>(view);
                  }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
