// The wheel over the strips of a console on a laptop's screen (1366 wide, and short enough that the
// strips scroll): a scroll that passes over a fader scrolls the strips and leaves the level alone, as
// heard on the speakers; a fader the pointer has rested on, or one that has the keyboard, takes the
// wheel, one step a notch.
#include "app/console/strips_view.h"
#include "app/kit/controls.h"
#include "app/kit/input_kit.h"
#include "app/strips/channel_strip.h"
#include "app/strips/output_level_row.h"
#include "app/strips/output_list.h"
#include "tests/app/console/console_fixture.h"
#include "tests/app/kit/widget_events.h"
#include "tests/support/active_window.h"

#include <QScrollArea>
#include <QSlider>
#include <QScrollBar>

#include <cmath>
#include <cstdio>

namespace quill::test {
namespace {

class StripsWheel : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        NudgeMonitor::shared().setClock([this] { return now; });
    }
    void TearDown() override {
        if (auto owner = NudgeMonitor::shared().owner()) NudgeMonitor::shared().unregisterNudge(*owner);
        NudgeMonitor::shared().setClock({});
        ConsoleFixture::TearDown();
    }

    ChannelStrip* playerStrip() const {
        for (ChannelStrip* strip : static_cast<StripsView*>(view->stripsView())->playingGroup()->strips())
            if (strip->entry().routeBundleID() == kPlayer) return strip;
        return nullptr;
    }
    QScrollBar* scrollBar() const { return static_cast<StripsView*>(view->stripsView())->scrollArea()->verticalScrollBar(); }
    double savedDB() const { return 20 * std::log10(saved(kPlayer)->volume); }

    // Three notches down over the fader's middle, as the desktop sends them; then the model's refresh as
    // the console's housekeeping tick makes it, which the strips follow.
    void threeNotches(LongFader* fader) {
        for (int i = 0; i < 3; ++i) {
            test::deliveredWheel(fader, QPoint(), QPoint(0, -120), QPointF(fader->width() / 2.0, fader->height() / 2.0));
            now += 0.1;
        }
        settle(0.5);
        model->refresh();
    }

    double now = 1000;
};

TEST_F(StripsWheel, AScrollPassingOverAFaderScrollsTheStripsAndARestedOrFocusedFaderTakesTheWheel) {
    // As the console window fits the screen, the content's minimum height (900) gives way to it; the
    // screen is taken as short as the strips need to scroll.
    MainView& v = console(QSize(1366, 768));
    for (int height = 768; height >= 240 && scrollBar()->maximum() == 0; height -= 24) {
        v.setMinimumSize(940, height);
        host->resize(1366, height);
        settle(0.1);
    }
    ChannelStrip* strip = playerStrip();
    ASSERT_NE(strip, nullptr);
    LongFader* fader = strip->fader();
    const double step = fader->normalStep();
    ASSERT_GT(scrollBar()->maximum(), 0) << "the strips scroll on this screen";
    settle(0.5);
    const double heard = tone(kSpeakers, 0.3);
    ASSERT_GT(heard, 0.01f);
    const double startDB = savedDB();

    struct Case {
        const char* name;
        std::function<void()> before;  // after the pointer entered the fader
        bool scrolls;                   // or nudges the fader down
    };
    const Case cases[] = {
        {"the pointer just came onto the fader", [] {}, true},
        {"a scroll goes on after a pause", [&] {
             test::deliveredWheel(fader, QPoint(), QPoint(0, -120), QPointF(fader->width() / 2.0, fader->height() / 2.0));
             now += NudgeMonitor::restSeconds + 0.1;
         }, true},
        {"the pointer rested on the fader", [&] { now += NudgeMonitor::scrollHoldSeconds + 0.1; }, false},
        {"the fader has the keyboard", [&] {
             ASSERT_TRUE(test::activate(host.get()));
             fader->setFocus();
             ASSERT_TRUE(fader->hasFocus());
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scrollBar()->setValue(0);
        now += 10;
        test::leave(fader);
        test::enter(fader);
        c.before();
        const int top = scrollBar()->value();
        const double was = savedDB();
        threeNotches(fader);
        if (c.scrolls) {
            EXPECT_GT(scrollBar()->value(), 0) << "the strips scrolled";
            EXPECT_NEAR(savedDB(), was, 1e-4) << "the level stays";
            EXPECT_NEAR(tone(kSpeakers, 0.3), heard, heard * 0.02) << "and so does what the speakers play";
        } else {
            EXPECT_EQ(scrollBar()->value(), top) << "the strips stay";
            EXPECT_NEAR(savedDB(), was - 3 * step, 1e-3) << "one step a notch";
            EXPECT_NEAR(20 * std::log10(fader->gain()), savedDB(), 1e-3) << "the fader shows it";
            EXPECT_LT(tone(kSpeakers, 0.3), heard * 0.9);
        }
        fader->clearFocus();
        model->setVolume(std::pow(10.0, startDB / 20), strip->entry());
        settle(0.5);
        model->refresh();
        ASSERT_NEAR(20 * std::log10(fader->gain()), startDB, 1e-3) << "the fader is back where it started";
    }
}

// The wheel over any control of a strip, at a laptop's screen where the strips scroll down and at a
// large screen with six strips, wider than the window, where they scroll sideways: while the view
// scrolls, a wheel step over a fader, a BASS knob, a meter or the level of one of the player's two
// speakers scrolls the strips and changes nothing (no level, no bass, and no route for an application
// that has none); a control with the keyboard takes the wheel, one step a notch, shown as it is saved.
// Three more applications play, unrouted: Tuner, Drums and Piano.
constexpr const char* kTuner = "com.example.tuner";

class StripsWheelEverywhere : public StripsWheel {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = StripsWheel::world();
        w.processes.push_back(processSpec(510, kTuner, "Tuner", true, kSpeakers, 550));
        w.processes.push_back(processSpec(511, "com.example.drums", "Drums", true, kSpeakers, 330));
        w.processes.push_back(processSpec(512, "com.example.piano", "Piano", true, kSpeakers, 770));
        return w;
    }

    ChannelStrip* stripOf(const std::string& bundleID) const {
        auto* strips = static_cast<StripsView*>(view->stripsView());
        for (StripGroup* group : {strips->playingGroup(), strips->openGroup()})
            for (ChannelStrip* strip : group->strips())
                if (strip->entry().routeBundleID() == bundleID) return strip;
        return nullptr;
    }
    QScrollBar* bar(Qt::Orientation o) const {
        QScrollArea* area = static_cast<StripsView*>(view->stripsView())->scrollArea();
        return o == Qt::Vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
    }
    // The console at a screen's size, made as short (or as narrow) as it takes the strips to scroll that
    // way only, as a window that fits a smaller screen would.
    void consoleScrolling(QSize screen, Qt::Orientation way) {
        MainView& v = console(screen);
        QSize size = screen;
        // Room for a few notches' scroll (one notch: three lines).
        while (bar(way)->maximum() < 5 * 3 * bar(way)->singleStep() && size.height() > 240 && size.width() > 400) {
            (way == Qt::Vertical ? size.rheight() : size.rwidth()) -= 24;
            v.setMinimumSize(std::min(v.minimumSize().width(), size.width()), std::min(v.minimumSize().height(), size.height()));
            host->resize(size);
            settle(0.1);
        }
        settle(0.5);
        model->refresh();
        settle(0.2);
        std::printf("[ figures  ] console of %dx%d for a screen of %dx%d: the strips scroll %d px %s\n", size.width(),
                    size.height(), screen.width(), screen.height(), bar(way)->maximum(),
                    way == Qt::Vertical ? "down" : "sideways");
    }
    void notches(QWidget* w, int count = 3) {
        for (int i = 0; i < count; ++i) {
            test::deliveredWheel(w, QPoint(), QPoint(0, -120), QPointF(w->width() / 2.0, w->height() / 2.0));
            now += 0.1;
        }
        settle(0.5);
        model->refresh();
        settle(0.1);
    }
};

TEST_F(StripsWheelEverywhere, WhereTheStripsScrollTheWheelOverAnyControlScrollsThemAndChangesNothing) {
    // The player plays on the USB DAC as well: each of its speakers has a level of its own.
    model->addOutput(kUSB, entry(kPlayer));
    run(0.5);
    model->refresh();
    auto speakerLevel = [](ChannelStrip* strip) -> OutputLevelRow* {
        const auto rows = strip->outputList()->levelRows();
        return rows.empty() ? nullptr : rows.front();
    };
    struct Screen {
        const char* name;
        QSize size;
        Qt::Orientation way;
    };
    const Screen screens[] = {{"1366x768, the strips scroll down", QSize(1366, 768), Qt::Vertical},
                              {"1920x1200 with six strips, they scroll sideways", QSize(1920, 1200), Qt::Horizontal}};
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        consoleScrolling(screen.size, screen.way);
        ASSERT_GT(bar(screen.way)->maximum(), 0) << "the strips scroll that way";
        const Qt::Orientation other = screen.way == Qt::Vertical ? Qt::Horizontal : Qt::Vertical;
        for (const char* app : {kPlayer, kTuner}) {
            ChannelStrip* strip = stripOf(app);
            ASSERT_NE(strip, nullptr) << app;
            const bool routed = std::string(app) == kPlayer;
            struct Control {
                const char* name;
                QWidget* widget;
            };
            std::vector<Control> controls = {{"fader", strip->fader()}, {"BASS knob", strip->bassSlider()}, {"meter", strip->meter()}};
            if (routed) {
                ASSERT_NE(speakerLevel(strip), nullptr) << "the player's speakers have levels of their own";
                controls.push_back({"Speakers level", speakerLevel(strip)->slider()});
            }
            for (const Control& c : controls) {
                SCOPED_TRACE(std::string(app) + ", " + c.name);
                bar(screen.way)->setValue(0);
                bar(other)->setValue(0);
                now += 10;
                test::leave(c.widget);
                test::enter(c.widget);
                const double gain = strip->fader()->gain();
                const float bass = strip->bassSlider()->value();
                const auto before = saved(app);
                notches(c.widget);
                EXPECT_GT(bar(screen.way)->value(), 0) << "the strips did not scroll";
                EXPECT_NEAR(strip->fader()->gain(), gain, 1e-6) << "the fader moved";
                EXPECT_NEAR(strip->bassSlider()->value(), bass, 1e-6) << "the bass changed";
                if (routed) {
                    ASSERT_TRUE(saved(app));
                    EXPECT_NEAR(saved(app)->volume, before->volume, 1e-6) << "the saved level changed";
                    EXPECT_EQ(*saved(app), *before) << "the saved route changed (a speaker's level)";
                } else {
                    EXPECT_FALSE(saved(app)) << "the wheel gave the application a route";
                    EXPECT_FALSE(manager->isRouted(app)) << "the wheel gave the application a route";
                }
                test::leave(c.widget);
            }
        }

        // The view moved on under a still pointer and the scroll goes on after a short pause: a fader
        // that came under the pointer while the strips moved (its enter comes as they stop) has not
        // had the view still, and the wheel goes on scrolling.
        ChannelStrip* strip = stripOf(kTuner);
        bar(screen.way)->setValue(0);
        now += 10;
        test::enter(strip->meter());
        notches(strip->meter(), 2);
        const int scrolled = bar(screen.way)->value();
        ASSERT_GT(scrolled, 0);
        test::leave(strip->meter());
        test::enter(strip->fader());
        now += NudgeMonitor::restSeconds + 0.1;
        const double gain = strip->fader()->gain();
        notches(strip->fader(), 1);
        EXPECT_GT(bar(screen.way)->value(), scrolled) << "the fader took the wheel while the strips moved";
        EXPECT_NEAR(strip->fader()->gain(), gain, 1e-6);
        EXPECT_FALSE(saved(kTuner)) << "the wheel gave the application a route";
        test::leave(strip->fader());

        // With the keyboard the control takes the wheel, one step a notch, and the strips stay.
        ASSERT_TRUE(test::activate(host.get()));
        enum class Key { fader, bass, speakerLevel };
        for (Key k : {Key::fader, Key::bass, Key::speakerLevel}) {
            SCOPED_TRACE(k == Key::fader ? "the fader has the keyboard"
                         : k == Key::bass ? "the BASS knob has the keyboard"
                                          : "the Speakers level has the keyboard");
            ChannelStrip* player = stripOf(kPlayer);
            OutputLevelRow* level = speakerLevel(player);
            ASSERT_NE(level, nullptr);
            QWidget* w = k == Key::fader ? static_cast<QWidget*>(player->fader())
                         : k == Key::bass ? static_cast<QWidget*>(player->bassSlider())
                                          : static_cast<QWidget*>(level->slider());
            bar(screen.way)->setValue(0);
            now += 10;
            w->setFocus();
            ASSERT_TRUE(w->hasFocus());
            test::leave(w);
            test::enter(w);
            const double gain = player->fader()->gain();
            const float bass = player->bassSlider()->value();
            const double speakerDB = 20 * std::log10(saved(kPlayer)->outputs().front().volume.value_or(1.0f));
            notches(w);
            player = stripOf(kPlayer);
            EXPECT_EQ(bar(screen.way)->value(), 0) << "the strips scrolled";
            switch (k) {
            case Key::fader:
                EXPECT_NEAR(20 * std::log10(player->fader()->gain()), 20 * std::log10(gain) - 3 * player->fader()->normalStep(), 1e-3);
                EXPECT_NEAR(saved(kPlayer)->volume, player->fader()->gain(), 1e-4) << "saved";
                break;
            case Key::bass: EXPECT_NEAR(player->bassSlider()->value(), bass - 3 * player->bassSlider()->normalStep(), 1e-3); break;
            case Key::speakerLevel: {
                const auto first = saved(kPlayer)->outputs().front();
                ASSERT_EQ(first.uid, kSpeakers);
                ASSERT_TRUE(first.volume);
                const double db = 20 * std::log10(*first.volume);
                EXPECT_NEAR(db, speakerDB - 3 * OutputLevelRow::normalStep, 1e-3) << "one step a notch, saved";
                EXPECT_EQ(speakerLevel(player)->readout().toStdString(), QString::asprintf("%.1f dB", db).toStdString())
                    << "shown as saved";
                break;
            }
            }
            w->clearFocus();
            test::leave(w);
        }
        view = nullptr;
        host.reset();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace quill::test
