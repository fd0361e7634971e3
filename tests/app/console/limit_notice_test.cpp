// A settings file written by hand with more saved applications than routing takes (105 of 100): the five
// left out play where the system sends them, their strips look like those of applications that are not
// routed (no output of the file lit, no "waiting" status), and the console's notice names them.
#include "app/console/strips_view.h"
#include "app/strips/channel_strip.h"
#include "app/strips/output_chip.h"
#include "app/strips/scribble_strip.h"
#include "tests/app/console/console_fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace quill::test {
namespace {

constexpr double kLateHz = 1000;
const char* const kLateNames[] = {"Alto Player", "Bongo Radio", "Cello Tuner", "Drum Book", "Echo Chat"};

std::string lateID(int i) { return "com.late.app" + std::to_string(i); }

class RoutesPastTheLimit : public ConsoleFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = ConsoleFixture::world();
        for (int i = 0; i < 5; ++i) w.processes.push_back(processSpec(600 + i, lateID(i), kLateNames[i], true, kSpeakers, kLateHz));
        return w;
    }

    // The model anew on a file of 105 routes: the player and the radio, 98 made-up applications that are
    // not running, then the five playing ones, each on the USB DAC.
    void openTheFile() {
        nlohmann::json routes = nlohmann::json::array();
        auto add = [&](const std::string& id, const std::string& name, const char* uid, const char* device) {
            routes.push_back({{"bundleID", id}, {"displayName", name}, {"deviceUID", uid}, {"deviceName", device}});
        };
        add(kPlayer, "Player", kSpeakers, "Speakers");
        add(kRadio, "Radio", kUSB, "USB DAC");
        for (int i = 0; i < 98; ++i) add("com.filler.app" + std::to_string(i), "Filler", kSpeakers, "Speakers");
        for (int i = 0; i < 5; ++i) add(lateID(i), kLateNames[i], kUSB, "USB DAC");
        model.reset();
        manager->stopWatching();
        manager->stopAll();
        run(0.2);
        const std::filesystem::path file = folder / "by-hand.json";
        std::ofstream(file) << nlohmann::json{{"routes", routes}}.dump();
        settings = std::make_shared<Settings>(file);
        manager = RouteManager::make(settings);
        manager->setDelegate(delegate);
        model = std::make_unique<AudioModel>(manager, services, preferences);
        manager->reconcile();
        model->refresh();
        run(0.2);
    }

    ChannelStrip* strip(const std::string& bundleID) const {
        auto* strips = static_cast<StripsView*>(view->stripsView());
        for (StripGroup* group : {strips->playingGroup(), strips->openGroup()})
            for (ChannelStrip* s : group->strips())
                if (s->entry().routeBundleID() == bundleID) return s;
        return nullptr;
    }
};

TEST_F(RoutesPastTheLimit, TheApplicationsLeftOutAreNamedAndLookUnrouted) {
    openTheFile();
    console(QSize(1920, 1200));
    settle(0.5);

    ASSERT_NE(view->limitNoticeRow(), nullptr) << "no notice of the routes left out";
    const QString notice = static_cast<LimitNoticeRow*>(view->limitNoticeRow())->text();
    EXPECT_EQ(notice.toStdString(),
              "Quillotone remembers up to 100 apps, and your settings file sets up 105: Alto Player, Bongo Radio, "
              "Cello Tuner, Drum Book and Echo Chat are not routed. Forget some apps to route them.");

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kLateNames[i]);
        ChannelStrip* s = strip(lateID(i));
        ASSERT_NE(s, nullptr) << "no strip";
        EXPECT_FALSE(s->entry().preference) << "the strip shows the file's route";
        EXPECT_FALSE(s->lit());
        EXPECT_EQ(s->scribble()->strip()->statusText().toStdString(), "Playing on the system output");
        for (OutputChip* chip : s->outputBlock()->findChildren<OutputChip*>())
            EXPECT_NE(chip->deviceUID().value_or(""), kUSB) << "the USB DAC is shown as its output";
    }
    // What the strips show is what is heard: the five on the speakers, none on the USB DAC; the routes
    // within the limit still hold.
    EXPECT_GT(tone(kSpeakers, 0.3, kLateHz), 0.05f);
    EXPECT_LT(tone(kUSB, 0.3, kLateHz), 0.005f);
    EXPECT_GT(tone(kUSB, 0.3, kRadioHz), 0.05f);
    ASSERT_NE(strip(kRadio), nullptr);
    EXPECT_TRUE(strip(kRadio)->lit());
}

}  // namespace
}  // namespace quill::test
