// The console in motion, each transition stepped on its own animation clock: the column's slide with
// the device alert banner coming down and going up, interrupted half way; under reduce motion the banner
// and the drawer only fade and the rest ends at once; nothing is left running or half-visible at rest.
#include "app/console/balloon.h"
#include "app/console/banners.h"
#include "app/console/header_bar.h"
#include "app/console/not_running_tray.h"
#include "app/console/strips_view.h"
#include "app/strips/channel_strip.h"
#include "app/kit/console_transition.h"
#include "platform/desktop/reduce_motion.h"
#include "tests/app/console/console_fixture.h"

#include <QGraphicsOpacityEffect>

namespace quill::test {
namespace {

class Motion : public ConsoleFixture {
protected:
    void TearDown() override {
        desktop::ReduceMotion::setForTesting(false);
        ConsoleFixture::TearDown();
    }
    // Sets a transition's clock to this fraction of its duration.
    static void at(ConsoleTransition* t, double fraction) {
        t->animation()->setCurrentTime(int(std::round(fraction * t->animation()->duration())));
    }
    static double opacity(QWidget* w) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }
    void raiseAlert() {
        model->setDeviceAlert(DeviceAlert({CallModeNote{"headset", "Headset", "Low quality while in a call"}}, loop.uptime()));
    }
    static double eased(double t) { return ConsoleTransition::easeOut().valueForProgress(t); }

    // Gone is set up on the USB DAC and not running: it waits in the tray.
    void SetUp() override {
        ConsoleFixture::SetUp();
        open({route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kUSB, "USB DAC", "Radio"),
              route(kGone, kUSB, "USB DAC", "Gone")});
    }
    void start(int32_t pid, const char* bundleID, const char* name) {
        server->addProcess(processSpec(pid, bundleID, name, true, kSpeakers, 500));
        running->apps.push_back(app(pid, bundleID, name));
        model->refresh();
    }
    void stop(int32_t pid) {
        server->removeProcess(process(pid));
        std::erase_if(running->apps, [&](const RunningApplication& a) { return a.pid == pid; });
        model->refresh();
    }
    // Where a view stands in the console's content.
    QRectF frame(QWidget* w) const { return QRectF(w->mapTo(view->content(), QPoint(0, 0)), w->size()); }
    ChannelStrip* strip(const std::string& id) const {
        auto* strips = static_cast<StripsView*>(view->stripsView());
        for (StripGroup* g : {strips->playingGroup(), strips->openGroup()})
            for (ChannelStrip* s : g->strips())
                if (s->entry().id() == id) return s;
        return nullptr;
    }
    TrayIcon* icon(const std::string& id) const { return static_cast<NotRunningTray*>(view->notRunningTray())->icon(id); }
    // The flight of the view that arrives, and of the picture that leaves.
    static const Balloon::Flight* flight(const Balloon& b, const std::string& id, bool arriving) {
        for (const Balloon::Flight& f : b.flights())
            if (f.id == id && (f.view != nullptr) == arriving) return &f;
        return nullptr;
    }
    static void expectNear(const QRectF& a, const QRectF& b) {
        EXPECT_NEAR(a.x(), b.x(), 0.5);
        EXPECT_NEAR(a.y(), b.y(), 0.5);
        EXPECT_NEAR(a.width(), b.width(), 0.5);
        EXPECT_NEAR(a.height(), b.height(), 0.5);
    }
    // At rest: the layer hidden, every strip and tray icon shown.
    void expectAtRest() {
        Balloon* b = view->balloon();
        EXPECT_FALSE(b->transition()->running());
        EXPECT_TRUE(b->flights().empty());
        EXPECT_TRUE(b->isHidden());
        auto* strips = static_cast<StripsView*>(view->stripsView());
        for (StripGroup* g : {strips->playingGroup(), strips->openGroup()})
            for (ChannelStrip* s : g->strips()) EXPECT_FALSE(s->isHidden()) << s->entry().id();
        for (TrayIcon* i : static_cast<NotRunningTray*>(view->notRunningTray())->icons()) EXPECT_FALSE(i->isHidden());
    }

    static constexpr const char* kGone = "com.example.gone";
};

TEST_F(Motion, TheColumnSlidesDownAsTheBannerComesInAndUpAsItGoes) {
    MainView& v = console();
    ConsoleTransition* slide = v.columnTransition();
    DeviceAlertBanner* banner = v.deviceAlertBanner();
    const int busTop = v.outputBus()->y();
    const int headerBottom = v.headerBar()->geometry().bottom() + 1;
    EXPECT_EQ(busTop, headerBottom + 10);
    EXPECT_FALSE(slide->running());

    raiseAlert();
    ASSERT_TRUE(slide->running());
    ASSERT_TRUE(banner->isVisible());
    const int h = banner->height();
    ASSERT_GT(h, 20);
    EXPECT_GT(eased(0.5), 0.5) << "an ease-out is past half way at half time";
    struct Step { double time; double k; };
    for (const Step s : {Step{0, 0}, Step{0.5, eased(0.5)}}) {
        SCOPED_TRACE(s.time);
        at(slide, s.time);
        EXPECT_NEAR(v.outputBus()->y(), busTop + s.k * (h + 10), 1) << "the sections below slide down";
        EXPECT_NEAR(banner->y(), headerBottom + 10 - (1 - s.k) * h, 1) << "the banner comes down from under the header";
        EXPECT_NEAR(opacity(banner), s.k, 0.01);
    }
    at(slide, 1);
    EXPECT_FALSE(slide->running());
    EXPECT_EQ(v.outputBus()->y(), busTop + h + 10);
    EXPECT_EQ(banner->y(), headerBottom + 10);
    EXPECT_EQ(banner->graphicsEffect(), nullptr) << "no effect at rest";

    model->dismissDeviceAlert();
    ASSERT_TRUE(slide->running());
    EXPECT_TRUE(banner->isVisible()) << "it leaves with the column";
    EXPECT_TRUE(banner->leaving());
    ASSERT_NE(banner->dismissKey(), nullptr);
    EXPECT_FALSE(banner->dismissKey()->isEnabled()) << "a banner on its way out acts on nothing";
    at(slide, 0.5);
    EXPECT_NEAR(v.outputBus()->y(), busTop + (1 - eased(0.5)) * (h + 10), 1);
    EXPECT_NEAR(opacity(banner), 1 - eased(0.5), 0.01);
    EXPECT_NEAR(banner->y(), headerBottom + 10 - eased(0.5) * h, 1);
    at(slide, 1);
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(v.outputBus()->y(), busTop);
    EXPECT_FALSE(slide->running());
}

TEST_F(Motion, AnAlertThatGoesWhileItsBannerComesInLeavesFromWhereItStood) {
    MainView& v = console();
    ConsoleTransition* slide = v.columnTransition();
    DeviceAlertBanner* banner = v.deviceAlertBanner();
    const int busTop = v.outputBus()->y();
    raiseAlert();
    at(slide, 0.4);
    const int midBus = v.outputBus()->y();
    const double midOpacity = opacity(banner);
    ASSERT_GT(midBus, busTop);

    model->dismissDeviceAlert();
    at(slide, 0);
    EXPECT_EQ(v.outputBus()->y(), midBus) << "no jump";
    EXPECT_NEAR(opacity(banner), midOpacity, 0.01);
    at(slide, 1);
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(banner->graphicsEffect(), nullptr);
    EXPECT_EQ(v.outputBus()->y(), busTop);

    // And one that comes back while its banner leaves is fully in at the end.
    raiseAlert();
    at(slide, 1);
    model->dismissDeviceAlert();
    at(slide, 0.5);
    raiseAlert();
    EXPECT_FALSE(banner->leaving());
    at(slide, 1);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->graphicsEffect(), nullptr);
    EXPECT_EQ(v.outputBus()->y(), busTop + banner->height() + 10);
    ASSERT_NE(banner->dismissKey(), nullptr);
    EXPECT_TRUE(banner->dismissKey()->isEnabled());
}

TEST_F(Motion, UnderReduceMotionTheBannerAndTheDrawerOnlyFadeAndTheColumnDoesNotSlide) {
    desktop::ReduceMotion::setForTesting(true);
    MainView& v = console();
    ConsoleTransition* fade = v.columnTransition();
    const int busTop = v.outputBus()->y();
    DeviceAlertBanner* banner = v.deviceAlertBanner();
    struct Step { double time; double k; };
    const Step steps[] = {{0, 0}, {0.5, eased(0.5)}};

    // In: the room opens at once and the banner fades in where it will stay.
    raiseAlert();
    ASSERT_TRUE(fade->running());
    ASSERT_TRUE(banner->isVisible());
    const int h = banner->height();
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(fade, s.time);
        EXPECT_EQ(v.outputBus()->y(), busTop + h + 10) << "the sections below do not slide";
        EXPECT_EQ(banner->y(), busTop) << "the banner does not move";
        EXPECT_NEAR(opacity(banner), s.k, 0.01);
    }
    at(fade, 1);
    EXPECT_FALSE(fade->running());
    EXPECT_EQ(banner->graphicsEffect(), nullptr);
    EXPECT_EQ(v.outputBus()->y(), busTop + h + 10);

    // Out: it fades where it stands, keeping its room, which closes at once at the end.
    model->dismissDeviceAlert();
    ASSERT_TRUE(fade->running());
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(fade, s.time);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->y(), busTop);
        EXPECT_EQ(v.outputBus()->y(), busTop + h + 10);
        EXPECT_NEAR(opacity(banner), 1 - s.k, 0.01);
    }
    at(fade, 1);
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(banner->graphicsEffect(), nullptr);
    EXPECT_EQ(v.outputBus()->y(), busTop);

    // Gone while it fades in: it fades out from where it stood and leaves nothing behind.
    raiseAlert();
    at(fade, 0.4);
    const double mid = opacity(banner);
    model->dismissDeviceAlert();
    at(fade, 0);
    EXPECT_NEAR(opacity(banner), mid, 0.01);
    EXPECT_EQ(banner->y(), busTop);
    at(fade, 1);
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(v.outputBus()->y(), busTop);

    // The drawer fades in and out at its place by the trailing edge.
    ConsoleTransition* drawerFade = v.drawerTransition();
    model->setShowingEvents(true);
    QWidget* drawer = v.eventsDrawer();
    ASSERT_NE(drawer, nullptr);
    ASSERT_TRUE(drawerFade->running());
    const int right = v.width() - 34 - 20 - 1;
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(drawerFade, s.time);
        EXPECT_EQ(drawer->geometry().right(), right);
        EXPECT_NEAR(opacity(drawer), s.k, 0.01);
    }
    at(drawerFade, 1);
    EXPECT_EQ(drawer->geometry().right(), right);
    EXPECT_EQ(drawer->graphicsEffect(), nullptr);
    model->setShowingEvents(false);
    ASSERT_EQ(v.leavingDrawer(), drawer);
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(drawerFade, s.time);
        EXPECT_EQ(drawer->geometry().right(), right);
        EXPECT_NEAR(opacity(drawer), 1 - s.k, 0.01);
    }
    at(drawerFade, 1);
    EXPECT_FALSE(drawerFade->running());
    EXPECT_EQ(v.leavingDrawer(), nullptr);
}

TEST_F(Motion, AnAppThatStartsTravelsFromItsTrayIconIntoItsStripAndBackWhenItStops) {
    MainView& v = console();
    Balloon* b = v.balloon();
    ConsoleTransition* spring = b->transition();
    ASSERT_NE(icon(kGone), nullptr);
    const QRectF iconFrame = frame(icon(kGone));

    start(510, kGone, "Gone");
    ASSERT_TRUE(spring->running());
    ChannelStrip* s = strip(kGone);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(icon(kGone), nullptr);
    EXPECT_TRUE(s->isHidden()) << "the strip shows once it has arrived";
    EXPECT_TRUE(b->isVisible());
    const QRectF stripFrame = frame(s);
    const Balloon::Flight* in = flight(*b, kGone, true);
    const Balloon::Flight* out = flight(*b, kGone, false);
    ASSERT_TRUE(in && out);
    const double half = ConsoleTransition::spring().valueForProgress(0.5);
    struct Step { double time; double k; };
    for (const Step st : {Step{0, 0}, Step{0.5, half}}) {
        SCOPED_TRACE(st.time);
        at(spring, st.time);
        expectNear(b->frameNow(*in), ConsoleTransition::mix(iconFrame, stripFrame, st.k));
        expectNear(b->frameNow(*out), ConsoleTransition::mix(iconFrame, stripFrame, st.k));
        EXPECT_NEAR(b->opacityNow(*in), std::clamp(st.k, 0.0, 1.0), 1e-6);
        EXPECT_NEAR(b->opacityNow(*out), std::clamp(1 - st.k, 0.0, 1.0), 1e-6);
    }
    at(spring, 1);
    expectAtRest();
    EXPECT_EQ(frame(s), stripFrame);

    // It stops: the strip travels back into a tray icon.
    stop(510);
    ASSERT_TRUE(spring->running());
    ASSERT_NE(icon(kGone), nullptr);
    EXPECT_EQ(strip(kGone), nullptr);
    EXPECT_TRUE(icon(kGone)->isHidden());
    const QRectF backFrame = frame(icon(kGone));
    in = flight(*b, kGone, true);
    out = flight(*b, kGone, false);
    ASSERT_TRUE(in && out);
    at(spring, 0);
    expectNear(b->frameNow(*out), stripFrame);
    EXPECT_NEAR(b->opacityNow(*out), 1, 1e-6);
    at(spring, 0.5);
    expectNear(b->frameNow(*in), ConsoleTransition::mix(stripFrame, backFrame, half));
    at(spring, 1);
    expectAtRest();
}

TEST_F(Motion, AnAppThatStopsWhileTravellingInGoesBackFromWhereItStands) {
    MainView& v = console();
    Balloon* b = v.balloon();
    start(510, kGone, "Gone");
    at(b->transition(), 0.3);
    const QRectF midway = b->frameNow(*flight(*b, kGone, true));

    stop(510);
    ASSERT_TRUE(b->transition()->running());
    EXPECT_EQ(strip(kGone), nullptr);
    const Balloon::Flight* out = flight(*b, kGone, false);
    ASSERT_NE(out, nullptr);
    at(b->transition(), 0);
    expectNear(b->frameNow(*out), midway);
    at(b->transition(), 1);
    expectAtRest();
    ASSERT_NE(icon(kGone), nullptr);
    EXPECT_FALSE(icon(kGone)->isHidden());
}

TEST_F(Motion, AStripWithoutATrayIconGrowsFromItsBottomEdgeAndAnUnanimatedPublicationJustShowsIt) {
    MainView& v = console();
    Balloon* b = v.balloon();
    start(511, "org.example.new", "Newcomer");
    ChannelStrip* s = strip("org.example.new");
    ASSERT_NE(s, nullptr);
    const Balloon::Flight* in = flight(*b, "org.example.new", true);
    ASSERT_NE(in, nullptr);
    const QRectF to = frame(s);
    at(b->transition(), 0);
    const QRectF from = b->frameNow(*in);
    EXPECT_NEAR(from.height(), to.height() * Balloon::stripScale, 0.5);
    EXPECT_NEAR(from.width(), to.width() * Balloon::stripScale, 0.5);
    EXPECT_NEAR(from.bottom(), to.bottom(), 0.5);
    EXPECT_NEAR(from.center().x(), to.center().x(), 0.5);
    EXPECT_NEAR(b->opacityNow(*in), 0, 1e-6);
    at(b->transition(), 1);
    expectAtRest();

    // Under reduce motion the model publishes without animation: nothing travels.
    desktop::ReduceMotion::setForTesting(true);
    stop(511);
    start(510, kGone, "Gone");
    EXPECT_FALSE(b->transition()->running());
    ASSERT_NE(strip(kGone), nullptr);
    EXPECT_EQ(strip("org.example.new"), nullptr);
    expectAtRest();
}

TEST_F(Motion, TheEventsDrawerSlidesInFromTheTrailingEdgeAndOutAgainAndClosingItWhileItOpensTurnsItBack) {
    MainView& v = console();
    ConsoleTransition* slide = v.drawerTransition();
    model->setShowingEvents(true);
    QWidget* drawer = v.eventsDrawer();
    ASSERT_NE(drawer, nullptr);
    ASSERT_TRUE(slide->running());
    at(slide, 1);
    const QRect open = drawer->geometry();
    EXPECT_EQ(open.right(), v.width() - 34 - 20 - 1);
    EXPECT_EQ(drawer->graphicsEffect(), nullptr);

    model->setShowingEvents(false);
    EXPECT_EQ(v.eventsDrawer(), nullptr);
    ASSERT_EQ(v.leavingDrawer(), drawer) << "it leaves with its slide";
    EXPECT_FALSE(drawer->isEnabled());
    struct Step { double time; double k; };
    for (const Step st : {Step{0, 0}, Step{0.5, eased(0.5)}}) {
        SCOPED_TRACE(st.time);
        at(slide, st.time);
        EXPECT_NEAR(drawer->x(), open.x() + st.k * (v.width() - open.x()), 1);
        EXPECT_EQ(drawer->y(), open.y());
        EXPECT_NEAR(opacity(drawer), 1 - st.k, 0.01);
    }
    at(slide, 1);
    EXPECT_EQ(v.leavingDrawer(), nullptr);
    EXPECT_FALSE(slide->running());

    // Closed half way in, it goes back out from where it stood; opened again on its way out, it returns.
    model->setShowingEvents(true);
    QWidget* second = v.eventsDrawer();
    at(slide, 0.5);
    const int midX = second->x();
    EXPECT_GT(midX, open.x());
    model->setShowingEvents(false);
    at(slide, 0);
    EXPECT_EQ(second->x(), midX);
    at(slide, 0.5);
    model->setShowingEvents(true);
    EXPECT_EQ(v.eventsDrawer(), second);
    EXPECT_TRUE(second->isEnabled());
    at(slide, 1);
    EXPECT_EQ(second->geometry(), open);
    EXPECT_EQ(second->graphicsEffect(), nullptr);
    EXPECT_EQ(v.leavingDrawer(), nullptr);
}

TEST_F(Motion, TheStatusTextCrossFadesAndTheDisplayEasesToItsNewWidth) {
    MainView& v = console();
    StatusDisplayView* status = v.headerBar()->statusDisplay();
    ConsoleTransition* t = status->textTransition();
    const StatusDisplay before = status->status();
    const int widthBefore = status->sizeHint().width();
    model->setPaused(true);
    ASSERT_NE(status->status().text, before.text);
    ASSERT_TRUE(t->running());
    ASSERT_TRUE(status->fadingStatus());
    EXPECT_EQ(status->fadingStatus()->text, before.text);
    at(t, 1);
    const int widthAfter = status->sizeHint().width();
    ASSERT_NE(widthAfter, widthBefore);
    EXPECT_FALSE(status->fadingStatus()) << "only the new text at rest";

    const double half = ConsoleTransition::easeInOut().valueForProgress(0.5);
    model->setPaused(false);
    struct Step { double time; double k; };
    for (const Step s : {Step{0, 0}, Step{0.5, half}}) {
        SCOPED_TRACE(s.time);
        at(t, s.time);
        EXPECT_NEAR(t->progress(), s.k, 1e-6) << "the new text's opacity; the old one's is 1 less";
        EXPECT_NEAR(status->sizeHint().width(), ConsoleTransition::mix(widthAfter, widthBefore, s.k), 1);
    }
    at(t, 1);
    EXPECT_EQ(status->sizeHint().width(), widthBefore);
    EXPECT_FALSE(t->running());

    // Under reduce motion it still cross-fades, at its new width at once.
    desktop::ReduceMotion::setForTesting(true);
    model->setPaused(true);
    ASSERT_TRUE(t->running());
    at(t, 0.5);
    EXPECT_EQ(status->sizeHint().width(), widthAfter);
    at(t, 1);
    EXPECT_FALSE(status->fadingStatus());
}

TEST_F(Motion, TheSkyKeyCrossFadesTheOldLookIntoTheNewOne) {
    MainView& v = console();
    ASSERT_FALSE(model->sky());
    click(v.headerBar()->skyToggle());
    EXPECT_TRUE(model->sky());
    EXPECT_EQ(v.builtLookID(), "machined-light") << "the new look is built at once, under the old one's picture";
    QWidget* fade = v.lookFade();
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(fade->isVisible());
    EXPECT_EQ(fade->geometry(), v.rect());
    const QImage old = fade->grab().toImage();
    ConsoleTransition* t = v.lookTransition();
    ASSERT_TRUE(t->running());
    const double half = ConsoleTransition::easeInOut().valueForProgress(0.5);
    EXPECT_NEAR(half, 0.5, 0.01);
    struct Step { double time; double k; };
    for (const Step st : {Step{0, 0}, Step{0.5, half}}) {
        at(t, st.time);
        EXPECT_NEAR(t->progress(), st.k, 1e-6);
    }
    // The picture shows the night look: its ground is darker than the sky look's beneath it.
    at(t, 0);
    const QImage atStart = v.grab().toImage();
    const QPoint ground(300, 500);
    at(t, 1);
    EXPECT_EQ(v.lookFade(), nullptr);
    const QImage atEnd = v.grab().toImage();
    EXPECT_LT(qGray(atStart.pixel(ground)), qGray(atEnd.pixel(ground)));
    EXPECT_EQ(old.pixel(ground), atStart.pixel(ground));

    // Under reduce motion the key switches the look at once; the More menu's switch never fades.
    desktop::ReduceMotion::setForTesting(true);
    click(v.headerBar()->skyToggle());
    EXPECT_FALSE(model->sky());
    EXPECT_EQ(v.lookFade(), nullptr);
    desktop::ReduceMotion::setForTesting(false);
    model->setSky(true);
    EXPECT_EQ(v.lookFade(), nullptr);
}

}  // namespace
}  // namespace quill::test
