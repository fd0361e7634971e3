#pragma once
// The app model over a small simulated world in which the player plays a quiet 1 kHz tone on the
// speakers and belongs to the music category; an editor or a sheet opened the way the console opens
// them, over a preset store of its own.

#include "app/equalizer/equalizer_editor.h"
#include "app/equalizer/equalizer_sheet.h"
#include "tests/app/model/edit_fixture.h"

#include <memory>

namespace quill::test {

inline constexpr double kQuietToneHz = 1000;

class EqualizerFixture : public EditFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.processes[0].source.frequency = kQuietToneHz;
        w.processes[0].source.amplitude = 0.05f;
        return w;
    }

    void SetUp() override {
        EditFixture::SetUp();
        catalogue->add(kPlayer, "Player", "public.app-category.music");
        // The browser is an open media application, silent, with no saved route.
        catalogue->add(kBrowser, "Browser", "public.app-category.entertainment");
        running->apps.push_back(app(502, kBrowser, "Browser", ActivationPolicy::regular,
                                    std::string("/apps/") + kBrowser + ".desktop"));
    }

    void TearDown() override {
        sheet.reset();
        editor.reset();
        EditFixture::TearDown();
    }

    // The player routed to the speakers (and to the given further outputs).
    void openRouted(std::vector<std::pair<std::string, std::string>> more = {}) {
        AppRoutePreference player = route(kPlayer, kSpeakers, "Speakers");
        if (!more.empty()) {
            std::vector<RouteOutput> extra;
            for (const auto& [uid, name] : more) {
                RouteOutput o;
                o.uid = uid;
                o.name = name;
                extra.push_back(o);
            }
            player.extraOutputs = extra;
        }
        open({player});
    }

    // Opens the editor as the sheet does: the model's openEqualizer, then the first appearance.
    EqualizerEditor& edit(const std::string& bundleID, std::optional<std::string> outputUID = std::nullopt) {
        model->openEqualizer(entry(bundleID), outputUID);
        editor = std::make_unique<EqualizerEditor>(*model, *model->equalizerFor(), store, *preferences);
        editor->appear();
        return *editor;
    }

    EqualizerSheet& showSheet(const std::string& bundleID, ConsoleMetrics metrics = ConsoleMetrics::base) {
        model->openEqualizer(entry(bundleID), std::nullopt);
        sheet = std::make_unique<EqualizerSheet>(*model, *model->equalizerFor(), metrics, store, *preferences);
        sheet->show();
        return *sheet;
    }

    std::vector<std::string> stepNames() const {
        std::vector<std::string> names;
        for (const auto& s : model->historySteps().done) names.push_back(s.name());
        return names;
    }

    EqualizerSetting stored(const std::string& bundleID, const std::string& uid) const {
        return model->equalizerSetting(entry(bundleID), uid);
    }

    desktop::MemoryPreferenceStore presetDefaults;
    UserPresetStore store{presetDefaults};
    std::unique_ptr<EqualizerEditor> editor;
    std::unique_ptr<EqualizerSheet> sheet;
};

}  // namespace quill::test
