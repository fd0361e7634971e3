// The visualiser window's content with its controls: idle (the hint shows) and following a playing
// application, in the theme that follows the console and in each chosen theme; drawn on the CPU canvas.
#include "tools/snapshots/snapshot.h"

#include "app/model/meter_store.h"
#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/visuals_state.h"
#include "app/visuals/visuals_view.h"
#include "platform/desktop/preference_store.h"

#include <memory>

namespace quill::snapshots {
namespace {

class DemoFeed final : public VisualsFeed {
public:
    explicit DemoFeed(bool playing) {
        if (playing) apps.push_back(AppEntry(AppIdentity("com.example.music", "Music"), {}, true, true, true, {}));
        if (playing) outputs.emplace_back("BuiltInSpeakers", "MacBook Pro Speakers");
    }
    std::vector<AppEntry> playing() const override { return apps; }
    std::vector<std::pair<std::string, std::string>> visualsOutputs() const override { return outputs; }
    const MusicGlowDriver* glow() override { return nullptr; }
    std::vector<AppEntry> apps;
    std::vector<std::pair<std::string, std::string>> outputs;
};

QWidget* page(bool playing, const char* theme, const char* mode) {
    static MeterStore meters(nullptr, std::nullopt);
    static VisualsState state;
    // Never compiled here: the picture is the CPU canvas.
    static MetalVisualsRenderer renderer([] { return MetalVisualsRenderer::Outcome{}; });
    auto& preferences = desktop::Preferences::standard();
    preferences.setString("visuals.theme", theme);
    preferences.setString("visuals.mode", mode);
    preferences.setString("visuals.source", playing ? "app:com.example.music" : "");
    state.setVisible(true);
    return new VisualsView(std::make_unique<DemoFeed>(playing), meters, state, preferences, renderer);
}

const bool registered = [] {
    Register(Page{"visuals-window-idle", QSize(1040, 720), [] { return page(false, "", "Circuit Grid"); }});
    Register(Page{"visuals-window-playing", QSize(1040, 720), [] { return page(true, "", "Psychedelic"); }});
    Register(Page{"visuals-window-night", QSize(1040, 720), [] { return page(true, "Night", "Mandala"); }});
    Register(Page{"visuals-window-sky", QSize(1040, 720), [] { return page(false, "Sky", "Lava Lamp"); }});
    Register(Page{"visuals-window-black", QSize(1040, 720), [] { return page(true, "Black", "Starfield"); }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
