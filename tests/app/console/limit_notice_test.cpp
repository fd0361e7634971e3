// A settings file written by hand with more saved applications than routing takes (105 of 100): the five
// left out play where the system sends them, their strips look like those of applications that are not
// routed (no output of the file lit, no "waiting" status), and the console's notice names them. Their
// controls, which would change nothing heard, are off and tell why.
#include "app/console/strips_view.h"
#include "app/kit/controls.h"
#include "app/kit/input_kit.h"
#include "app/strips/channel_strip.h"
#include "app/strips/strip_key.h"
#include "app/strips/strip_keys.h"
#include "app/strips/output_chip.h"
#include "app/strips/scribble_strip.h"
#include "tests/app/console/console_fixture.h"

#include "tests/app/kit/widget_events.h"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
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

TEST_F(RoutesPastTheLimit, TheControlsOfAnApplicationLeftOutAreOffAndTellWhy) {
    openTheFile();
    console(QSize(1366, 768));
    settle(0.5);
    ChannelStrip* s = strip(lateID(0));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->entry().leftOut);
    ASSERT_FALSE(strip(kPlayer)->entry().leftOut);
    const auto fileBefore = manager->settings().file().routes;
    const float heard = tone(kSpeakers, 0.3, kLateHz);
    ASSERT_GT(heard, 0.05f);

    // Off, and each tells why where the pointer rests (through the program's tooltip filter).
    auto tooltipAt = [](QWidget* w) {
        const QPoint at = w->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        QTextDocument doc;
        doc.setHtml(QToolTip::isVisible() ? QToolTip::text() : QString());
        QToolTip::hideText();
        return doc.toPlainText().simplified().toStdString();
    };
    std::vector<std::pair<const char*, QWidget*>> controls = {
        {"fader", s->fader()},   {"M", s->muteKey()},          {"S", s->soloKey()},   {"BASS", s->bassSlider()},
        {"balance", s->balanceRow()}, {"EQ", s->eqKey()},      {"readout", s->readout()}};
    for (OutputChip* chip : s->outputBlock()->findChildren<OutputChip*>()) controls.push_back({"output key", chip});
    for (const auto& [name, w] : controls) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(w->isEnabled()) << "the control is on";
        EXPECT_EQ(tooltipAt(w), ChannelStrip::leftOutReason().simplified().toStdString());
    }
    EXPECT_TRUE(strip(kPlayer)->fader()->isEnabled()) << "a routed application's controls stay on";
    EXPECT_NE(tooltipAt(strip(kPlayer)->muteKey()), ChannelStrip::leftOutReason().simplified().toStdString());

    // What the user does to them, and what the model is asked for them, changes nothing: not the strip,
    // not the settings file, not the sound.
    click(s->muteKey());
    test::drag(s->fader(), QPointF(s->fader()->width() / 2.0, s->fader()->height() / 2.0), {QPointF(0, 40)});
    // The wheel over the fader after the pointer has rested on it.
    double now = 1000;
    NudgeMonitor::shared().setClock([&] { return now; });
    test::enter(s->fader());
    now += 10;
    test::deliveredWheel(s->fader(), QPoint(), QPoint(0, -120), QPointF(s->fader()->width() / 2.0, s->fader()->height() / 2.0));
    test::leave(s->fader());
    NudgeMonitor::shared().setClock({});
    model->setVolume(0.708, s->entry());
    model->setMuted(true, s->entry());
    model->setBalance(-0.5, s->entry());
    model->toggleSolo(s->entry(), false);
    settle(0.5);
    model->refresh();
    settle(0.2);
    s = strip(lateID(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(manager->settings().file().routes, fileBefore) << "the settings file took a change that is not heard";
    EXPECT_FALSE(model->solo().isActive()) << "a solo that silences the others while it plays on";
    EXPECT_FALSE(s->muteKey()->muted());
    EXPECT_NEAR(s->fader()->gain(), 1.0, 1e-6) << "the fader moved";
    EXPECT_NEAR(tone(kSpeakers, 0.3, kLateHz), heard, heard * 0.05);
}

}  // namespace
}  // namespace quill::test
