#pragma once
// The scene views and operations over a real model: the simulated world under virtual time with a
// player (440 Hz) on the built-in speakers and a radio (660 Hz) on the USB DAC, both playing. Alerts
// and file panels are answered by the test; the devices' recorders tell what the user hears.

#include "app/kit/state/theme_state.h"
#include "core/state/scene_book.h"
#include "core/state/settings.h"
#include "tests/app/model/edit_fixture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <deque>
#include <fstream>

namespace quill::test {

inline constexpr const char* kRadio = "com.example.radio";
inline constexpr double kRadioHz = 660;

struct FakeOpenDialogs final : OpenDialogs {
    std::optional<std::string> answer;
    std::vector<OpenRequest> requests;
    std::optional<std::string> runOpen(const OpenRequest& request) override {
        requests.push_back(request);
        return answer;
    }
};

class ScenesFixture : public EditFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.processes.push_back(processSpec(503, kRadio, "Radio", true, kSpeakers, kRadioHz));
        return w;
    }

    void SetUp() override {
        EditFixture::SetUp();
        services.alerts = alerts;
        services.openDialogs = openDialogs;
        ThemeState::shared().setInterface(Interface::current);
        ThemeState::shared().setSky(false);
        open({route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kUSB, "USB DAC", "Radio")});
    }

    // Lets the model's deferred work run and the audio play on.
    void settle(double seconds = 0.3) { run(seconds); }

    Settings& settings() const { return manager->settings(); }
    const std::vector<ConsoleScene>& stored() const { return settings().file().scenes; }

    // Stores scenes directly, as an earlier session left them, and publishes them.
    void storeScenes(const std::vector<ConsoleScene>& scenes) {
        settings().setScenes(scenes);
        model->refreshScenes();
    }

    static ConsoleScene scene(const std::string& name, std::vector<AppRoutePreference> routes = {}) {
        ConsoleScene s;
        s.name = name;
        s.routes = std::move(routes);
        s.savedAt = 1.7e9;
        return s;
    }

    // Scenes named "S1" ... "Sn", each with no routes.
    static std::vector<ConsoleScene> numbered(size_t n) {
        std::vector<ConsoleScene> out;
        for (size_t i = 1; i <= n; ++i) out.push_back(scene("S" + std::to_string(i)));
        return out;
    }

    std::vector<std::string> storedNames() const {
        std::vector<std::string> out;
        for (const auto& s : stored()) out.push_back(s.name);
        return out;
    }

    std::string noticeText() const { return model->notice() ? model->notice()->text : std::string(); }

    // A file in the test's folder holding these bytes.
    std::string file(const std::string& name, const std::string& bytes) const {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    static AlertAnswer pressed(size_t button, std::string text = {}) { return AlertAnswer{button, std::move(text)}; }

    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<FakeOpenDialogs> openDialogs = std::make_shared<FakeOpenDialogs>();
};

}  // namespace quill::test
