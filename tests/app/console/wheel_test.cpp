// The wheel over the strips of a console on a laptop's screen (1366 wide, and short enough that the
// strips scroll): a scroll that passes over a fader scrolls the strips and leaves the level alone, as
// heard on the speakers; a fader the pointer has rested on, or one that has the keyboard, takes the
// wheel, one step a notch.
#include "app/console/strips_view.h"
#include "app/kit/controls.h"
#include "app/kit/input_kit.h"
#include "app/strips/channel_strip.h"
#include "tests/app/console/console_fixture.h"
#include "tests/app/kit/widget_events.h"
#include "tests/support/active_window.h"

#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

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

}  // namespace
}  // namespace quill::test
