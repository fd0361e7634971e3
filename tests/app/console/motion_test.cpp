// The console in motion, each transition stepped on its own animation clock: the column's slide with
// the device alert banner coming down and going up, interrupted half way; under reduce motion the banner
// and the drawer only fade and the rest ends at once; nothing is left running or half-visible at rest.
#include "app/console/balloon.h"
#include "app/console/banners.h"
#include "app/console/header_bar.h"
#include "app/console/not_running_tray.h"
#include "app/console/strips_view.h"
#include "app/strips/channel_strip.h"
#include "app/strips/scribble_strip.h"
#include "platform/dispatch/dispatch.h"
#include "app/kit/console_transition.h"
#include "platform/desktop/reduce_motion.h"
#include "tests/app/console/console_fixture.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>

#include <functional>
#include <map>
#include <memory>

namespace quill::test {
namespace {

// Steps the console's transitions by hand: a change to the model or the simulated server starts
// one, at() sets its clock, and the helpers read frames and opacities at that moment. Setting the
// clock to the end finishes the transition, after which the tests look for leftovers such as
// opacity effects, hidden views or flights. Strips and tray icons travel as flights in a Balloon
// layer while the real views, already laid out at their destination, stay hidden. Flights exist
// only during a transition, so they are looked up again after each new change. Reduce motion is a
// static setting shared by all tests.
class Motion : public ConsoleFixture {
protected:
    void TearDown() override {
        // Reset here and not at the end of a test body, because a failed ASSERT leaves the body
        // early and the static setting would carry over into the next test.
        desktop::ReduceMotion::setForTesting(false);
        ConsoleFixture::TearDown();
    }
    // Sets a transition's clock to this fraction of its duration.
    static void at(ConsoleTransition* t, double fraction) {
        // The clock takes whole milliseconds, hence the rounding: 0.3 of a 250 ms transition is 75
        // ms. A fraction of 1 reaches the end, where Qt stops the animation by itself.
        t->animation()->setCurrentTime(int(std::round(fraction * t->animation()->duration())));
    }
    static double opacity(QWidget* w) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        // No effect counts as fully opaque, because the transitions remove their effect once they
        // are done.
        return effect ? effect->opacity() : 1.0;
    }
    void raiseAlert() {
        model->setDeviceAlert(DeviceAlert({CallModeNote{"headset", "Headset", "Low quality while in a call"}}, loop.uptime()));
    }
    // Expected positions are computed with the transition's own curve, so the tests hold the
    // geometry to the curve without fixing its shape.
    static double eased(double t) { return ConsoleTransition::easeOut().valueForProgress(t); }

    // Gone is set up on the USB DAC and not running: it waits in the tray.
    void SetUp() override {
        ConsoleFixture::SetUp();
        open({route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kUSB, "USB DAC", "Radio"),
              route(kGone, kUSB, "USB DAC", "Gone")});
    }
    void start(int32_t pid, const char* bundleID, const char* name) {
        // The simulated server and the list of running applications are both updated before the
        // refresh, so the model sees the new app whole in a single pass.
        server->addProcess(processSpec(pid, bundleID, name, true, kSpeakers, 500));
        running->apps.push_back(app(pid, bundleID, name));
        model->refresh();
    }
    void stop(int32_t pid) {
        server->removeProcess(process(pid));
        // The app must leave both lists before the refresh, or the model would find it in one and
        // not in the other.
        std::erase_if(running->apps, [&](const RunningApplication& a) { return a.pid == pid; });
        model->refresh();
    }
    // Where a view stands in the console's content.
    QRectF frame(QWidget* w) const { return QRectF(w->mapTo(view->content(), QPoint(0, 0)), w->size()); }
    // Searches both groups, since an app may stand in either. Null means the app has no strip,
    // which the tests use to show that a strip has gone.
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
        // One id can have two flights at once, as when a strip grows while its tray icon shrinks.
        // A flight that carries a view is the arriving one; a leaving one has only its picture.
        // The result must be read before the transition ends, when the list is emptied.
        for (const Balloon::Flight& f : b.flights())
            if (f.id == id && (f.view != nullptr) == arriving) return &f;
        return nullptr;
    }
    // Flights move through fractions of a pixel while widgets stand on whole ones, so each side
    // gets half a pixel of tolerance.
    static void expectNear(const QRectF& a, const QRectF& b) {
        EXPECT_NEAR(a.x(), b.x(), 0.5);
        EXPECT_NEAR(a.y(), b.y(), 0.5);
        EXPECT_NEAR(a.width(), b.width(), 0.5);
        EXPECT_NEAR(a.height(), b.height(), 0.5);
    }
    // At rest: the layer hidden, every strip and tray icon shown.
    void expectAtRest() {
        // A view is hidden while its picture travels, so a strip or icon still hidden after the
        // end would be missing from the console for good; that is why each one is checked.
        Balloon* b = view->balloon();
        EXPECT_FALSE(b->transition()->running());
        EXPECT_TRUE(b->flights().empty());
        EXPECT_TRUE(b->isHidden());
        auto* strips = static_cast<StripsView*>(view->stripsView());
        for (StripGroup* g : {strips->playingGroup(), strips->openGroup()})
            for (ChannelStrip* s : g->strips()) EXPECT_FALSE(s->isHidden()) << s->entry().id();
        for (TrayIcon* i : static_cast<NotRunningTray*>(view->notRunningTray())->icons()) EXPECT_FALSE(i->isHidden());
    }

    // The console with four strips playing: Basil, Mango (pid 521), Player, Radio; nothing moving.
    Balloon* fourPlaying() {
        Balloon* b = console().balloon();
        start(520, "org.example.basil", "Basil");
        start(521, "org.example.mango", "Mango");
        // Both starts set strips moving; finishing here lets the tests that follow read resting
        // frames and see only the movement they cause.
        b->transition()->finish();
        return b;
    }

    static constexpr const char* kGone = "com.example.gone";
    static constexpr const char* kPlayerID = "com.example.player";  // the player's entry, by its lower-case id
};

TEST_F(Motion, TheColumnSlidesDownAsTheBannerComesInAndUpAsItGoes) {
    MainView& v = console();
    ConsoleTransition* slide = v.columnTransition();
    DeviceAlertBanner* banner = v.deviceAlertBanner();
    const int busTop = v.outputBus()->y();
    // QRect::bottom() is the last row inside the rectangle: a header 50 px high at y 0 has its
    // bottom at 49, and the added 1 gives the first row beneath it.
    const int headerBottom = v.headerBar()->geometry().bottom() + 1;
    EXPECT_EQ(busTop, headerBottom + 10);
    EXPECT_FALSE(slide->running());

    raiseAlert();
    ASSERT_TRUE(slide->running());
    ASSERT_TRUE(banner->isVisible());
    const int h = banner->height();
    // With a banner of almost no height the column would hardly move, and the checks within 1 px
    // would prove nothing.
    ASSERT_GT(h, 20);
    EXPECT_GT(eased(0.5), 0.5) << "an ease-out is past half way at half time";
    struct Step { double time; double k; };
    // The column travels the banner's height plus the 10 px gap, the banner only its own height.
    // With h at 40 and k at 0.5 the bus stands 25 px below its old place and the banner 20 px
    // above its final one.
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

    // Dismissing starts the same transition again from 0, so on the way out k counts what has been
    // given back: the bus keeps 1 - k of its offset and the banner keeps 1 - k of its opacity.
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
    // The banner widget stays in the view and is only hidden, so the same pointer serves for the
    // next alert.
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
    // The half-way values are measured and not computed, since the next leg has to start from
    // exactly what was on screen.
    const int midBus = v.outputBus()->y();
    const double midOpacity = opacity(banner);
    ASSERT_GT(midBus, busTop);

    model->dismissDeviceAlert();
    // Time 0 of the new leg. Had it started from the fully open column, the bus would jump down
    // here by the part of the slide not yet made.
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
    // The banner turns round in the middle of leaving. It must stop counting as leaving at once,
    // and its dismiss key, disabled on the way out, has to work again at the end.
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
    // Also the banner's own resting place: without a banner the bus stands 10 px beneath the
    // header, exactly where a banner goes when it comes in.
    const int busTop = v.outputBus()->y();
    DeviceAlertBanner* banner = v.deviceAlertBanner();
    struct Step { double time; double k; };
    // Used in both directions: the opacity is k on the way in and 1 - k on the way out.
    const Step steps[] = {{0, 0}, {0.5, eased(0.5)}};

    // In: the room opens at once and the banner fades in where it will stay.
    raiseAlert();
    ASSERT_TRUE(fade->running());
    ASSERT_TRUE(banner->isVisible());
    const int h = banner->height();
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(fade, s.time);
        // An exact comparison, unlike in the sliding test: the offset is already whole at time 0
        // and does not depend on k.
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
    // The bus stays down through the whole fade. Closing the room earlier would put the sections
    // on top of a banner that is still visible.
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
    // The fade out has to begin at this opacity; beginning at 1 would make the banner flash up
    // before it goes.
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
    // QRect::right() is the last column inside, hence the final 1. In a view 1000 px wide the
    // drawer's last column is 945, and it has to stay there throughout the fade.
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
    // Once it is closed the view no longer offers it as the events drawer but keeps the same
    // widget as the leaving one until the fade is over.
    ASSERT_EQ(v.leavingDrawer(), drawer);
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(drawerFade, s.time);
        EXPECT_EQ(drawer->geometry().right(), right);
        EXPECT_NEAR(opacity(drawer), 1 - s.k, 0.01);
    }
    at(drawerFade, 1);
    EXPECT_FALSE(drawerFade->running());
    // The view has let go of the drawer here, so the pointer taken above is not used after this.
    EXPECT_EQ(v.leavingDrawer(), nullptr);
}

TEST_F(Motion, AnAppThatStartsGrowsOutOfItsTrayIconsSlotAndShrinksBackIntoItWhenItStops) {
    MainView& v = console();
    Balloon* b = v.balloon();
    ConsoleTransition* spring = b->transition();
    ASSERT_NE(icon(kGone), nullptr);
    // Taken before the app starts, because the tray icon is gone as soon as the model publishes
    // the change.
    const QRectF iconFrame = frame(icon(kGone));

    start(510, kGone, "Gone");
    ASSERT_TRUE(spring->running());
    ChannelStrip* s = strip(kGone);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(icon(kGone), nullptr);
    EXPECT_TRUE(s->isHidden()) << "the strip shows once it has arrived";
    EXPECT_TRUE(b->isVisible());
    // The strip is hidden but already laid out, so its frame is the destination of the flight.
    const QRectF stripFrame = frame(s);
    const Balloon::Flight* in = flight(*b, kGone, true);
    const Balloon::Flight* out = flight(*b, kGone, false);
    ASSERT_TRUE(in && out);
    at(spring, 0);
    const QRectF start = b->frameNow(*in);
    EXPECT_NEAR(start.center().x(), iconFrame.center().x(), 0.5) << "it starts in the icon's slot";
    EXPECT_NEAR(start.center().y(), iconFrame.center().y(), 0.5);
    // The strip is scaled as a whole and not squeezed into the icon's square: a strip of 100 by
    // 400 that starts 40 px high starts 10 px wide.
    EXPECT_NEAR(start.width() / start.height(), stripFrame.width() / stripFrame.height(), 0.01) << "in its own shape";
    EXPECT_LE(start.height(), iconFrame.height() + 0.5);
    EXPECT_NEAR(b->opacityNow(*in), 0, 1e-6);
    expectNear(b->frameNow(*out), iconFrame);
    at(spring, 0.2);
    const QRectF midway = b->frameNow(*in);
    EXPECT_GT(midway.height(), start.height());
    EXPECT_GT(b->opacityNow(*in), 0.5);
    EXPECT_NEAR(b->frameNow(*out).center().x(), iconFrame.center().x(), 0.5) << "the icon shrinks where it stands";
    EXPECT_LT(b->frameNow(*out).width(), iconFrame.width());
    at(spring, 1);
    expectAtRest();
    // Showing the real strip must not move it; it stands exactly where the picture was heading.
    EXPECT_EQ(frame(s), stripFrame);

    // It stops: the strip shrinks into the icon's slot while the icon grows in it.
    stop(510);
    ASSERT_TRUE(spring->running());
    ASSERT_NE(icon(kGone), nullptr);
    EXPECT_EQ(strip(kGone), nullptr);
    EXPECT_TRUE(icon(kGone)->isHidden());
    // The icon returns as part of a new tray layout, so its slot is read afresh; it is hidden
    // during the flight, but its geometry already holds.
    const QRectF slot = frame(icon(kGone));
    in = flight(*b, kGone, true);
    // Both flights are looked up again, since those of the start ended with that transition.
    out = flight(*b, kGone, false);
    ASSERT_TRUE(in && out);
    at(spring, 0);
    // The roles are now reversed: the strip's picture leaves from its full frame at full opacity,
    // and the icon begins at the shrunk form of its slot.
    expectNear(b->frameNow(*out), stripFrame);
    EXPECT_NEAR(b->opacityNow(*out), 1, 1e-6);
    expectNear(b->frameNow(*in), Balloon::shrunk(slot, Balloon::Kind::trayIcon));
    at(spring, 1);
    expectAtRest();
    EXPECT_EQ(frame(icon(kGone)), slot);
}

TEST_F(Motion, ATrayIconArrivesInItsOwnSlotOnAClearGround) {
    MainView& v = console();
    Balloon* b = v.balloon();
    start(510, kGone, "Gone");
    // Ends the arrival first, so the stop begins from rest and the icon's flight is not the
    // continuation of an interrupted one.
    b->transition()->finish();
    stop(510);
    TrayIcon* arrived = icon(kGone);
    ASSERT_NE(arrived, nullptr);
    const Balloon::Flight* in = flight(*b, kGone, true);
    ASSERT_NE(in, nullptr);
    const QRectF slot = frame(arrived);
    const QImage picture = in->picture.toImage();
    ASSERT_FALSE(picture.isNull());
    // A picture that had caught the ground behind the icon would be opaque in its corners and
    // would travel as a visible square.
    for (QPoint corner : {QPoint(0, 0), QPoint(picture.width() - 1, 0), QPoint(0, picture.height() - 1),
                          QPoint(picture.width() - 1, picture.height() - 1)})
        EXPECT_EQ(qAlpha(picture.pixel(corner)), 0) << "no square behind the icon";
    // Where the icon's own pixels lie in its picture.
    int left = picture.width(), right = -1;
    // Finds the first and last columns with any paint. A fully transparent picture leaves left at
    // the width and right at -1, which the assertion below catches.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) > 0) left = std::min(left, x), right = std::max(right, x);
    ASSERT_LT(left, right);
    // Kept as fractions of the width, so they hold at any scale the picture is drawn in. Paint in
    // columns 6 to 53 of 60 gives 0.1 and 0.9, the added 1 counting the last column in full.
    const double from = double(left) / picture.width(), to = double(right + 1) / picture.width();
    const int duration = b->transition()->animation()->duration();
    // Sampled all the way through and not just at the ends, because the spring overshoots in
    // between. Only the painted columns are held to the slot; the picture's clear margin may reach
    // past it.
    for (int ms = 0; ms <= duration; ms += 10) {
        SCOPED_TRACE(ms);
        b->transition()->animation()->setCurrentTime(ms);
        const QRectF r = b->frameNow(*in);
        EXPECT_NEAR(r.center().x(), slot.center().x(), 0.5) << "about its centre, in one slot";
        EXPECT_NEAR(r.center().y(), slot.center().y(), 0.5);
        EXPECT_GE(r.left() + from * r.width(), slot.left() - 0.5);
        EXPECT_LE(r.left() + to * r.width(), slot.right() + 1.5);
    }
    // The loop stops at the last multiple of 10 ms, which need not be the end, so the transition
    // is finished here.
    at(b->transition(), 1);
    expectAtRest();
}

TEST_F(Motion, AnAppQuittingInTheMiddleOfAGroupSlidesItsNeighboursIntoItsRoomAndOneArrivingMakesRoom) {
    Balloon* b = fourPlaying();
    // The two strips that follow Mango; they close up when it quits and move back when it returns,
    // while Basil, before it, stays.
    const std::vector<std::string> right = {kPlayerID, kRadio};
    std::map<std::string, QRectF> before;
    for (const std::string& id : right) before[id] = frame(strip(id));
    const QRectF leftFrame = frame(strip("org.example.basil"));

    // Quitting has to come first: Mango is playing at the start, and the second pass brings it
    // back into the room the first one closed.
    for (const bool arriving : {false, true}) {
        SCOPED_TRACE(arriving ? "arriving" : "quitting");
        if (arriving) {
            for (const std::string& id : right) before[id] = frame(strip(id));
            start(521, "org.example.mango", "Mango");
        } else {
            stop(521);
        }
        ASSERT_TRUE(b->transition()->running());
        std::map<std::string, QRectF> after;
        for (const std::string& id : right) {
            // The layout jumps to its final state at once, so the real strips give the end of the
            // travel while their hidden state shows that the pictures do the moving.
            after[id] = frame(strip(id));
            EXPECT_NE(after[id].x(), before[id].x()) << id;
            EXPECT_TRUE(strip(id)->isHidden()) << id << ": its picture moves";
        }
        EXPECT_EQ(flight(*b, "org.example.basil", true), nullptr) << "a strip that stays in place does not move";
        EXPECT_EQ(frame(strip("org.example.basil")), leftFrame);
        at(b->transition(), 0);
        // A neighbour counts as arriving although it was there before, because its flight carries
        // a view; it starts from the strip's old frame.
        for (const std::string& id : right) expectNear(b->frameNow(*flight(*b, id, true)), before[id]);
        // Half way through the travel (the spring's peak comes later, at 0.38 s).
        b->transition()->animation()->setCurrentTime(150);
        for (const std::string& id : right) {
            const double x = b->frameNow(*flight(*b, id, true)).x();
            // Taking the smaller and the larger of the two ends lets one check serve both passes,
            // in which the strips move in opposite directions.
            EXPECT_GT(x, std::min(before[id].x(), after[id].x()) + 1) << id << " is on its way";
            EXPECT_LT(x, std::max(before[id].x(), after[id].x()) + 1) << id;
        }
        at(b->transition(), 1);
        expectAtRest();
        for (const std::string& id : right) EXPECT_EQ(frame(strip(id)), after[id]);
    }

    // Under reduce motion everything is in place at once.
    desktop::ReduceMotion::setForTesting(true);
    stop(521);
    EXPECT_FALSE(b->transition()->running());
    expectAtRest();
}

// The springs held to their own numbers: an underdamped spring let go from rest overshoots by
// exp(-ζπ/√(1-ζ²)) at response / (2√(1-ζ²)) seconds. Each row drives a real view on its own clock and
// reads how far along its travel it stands.
TEST_F(Motion, EachSpringOvershootsAsItsResponseAndDampingSay) {
    Balloon* b = fourPlaying();
    ChannelStrip* player = strip(kPlayerID);
    TrayIcon* tray = icon(kGone);
    ASSERT_TRUE(player && tray);
    ScribbleStrip* scribble = player->scribble()->strip();

    // Each row: how to let it go, then where it stands (0 → 1) a number of seconds later.
    struct Row {
        const char* what;
        double response, damping;
        // Run once before any sample, so the captured start and end are filled in before the row
        // divides by the distance between them.
        std::function<void()> let;
        std::function<double(double)> at;
    };
    // Declared outside the rows because a row's two functions share them by reference: one writes
    // them, the other reads them.
    QRectF from, to;
    double popFrom = 1;
    const Row rows[] = {
        {"a strip sliding into the room of one that quit", 0.6, 0.62,
         [&] {
             // The order matters: the old frame is read before the app quits and the new one
             // after, as the layout changes within stop().
             from = frame(player);
             stop(521);
             to = frame(player);
         },
         [&](double s) {
             b->transition()->animation()->setCurrentTime(int(std::round(s * 1000)));
             // When the spring ends its flight is removed, so later samples read the strip itself,
             // which stands at the end of the travel and gives 1.
             const Balloon::Flight* f = flight(*b, kPlayerID, true);
             return ((f ? b->frameNow(*f) : frame(player)).x() - from.x()) / (to.x() - from.x());
         }},
        {"a tray icon under the pointer", 0.3, 0.55,
         [&] {
             // The hover is caused by an event sent straight to the icon, so the real pointer
             // plays no part.
             QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), tray->mapToGlobal(QPointF(5, 5)));
             QApplication::sendEvent(tray, &enter);
         },
         [&](double s) {
             tray->hoverTransition()->animation()->setCurrentTime(int(std::round(s * 1000)));
             // Maps the scale from 1 up to hoverScale onto 0 to 1, so this row can be compared
             // with the same formula as the others.
             return (tray->scale() - 1) / (TrayIcon::hoverScale - 1);
         }},
        {"a strip's icon popping out", 0.25, 0.45, [&] { player->scribble()->setPop(true); },
         [&, t0 = std::make_shared<double>(-1)](double s) {
             // The pop follows the dispatch clock, which is only moved forward here. The first
             // sample fixes the starting time, and later ones advance by what is left: from 0.002
             // to 0.004 s is 2 ms. The start is held by a shared pointer, so copies of the
             // function use one value.
             if (*t0 < 0) *t0 = dispatch::uptime();
             loop.advance(*t0 + s - dispatch::uptime());
             // The icon settles at a scale of 1.14, which this turns into 1.
             return (scribble->iconScale() - 1) / 0.14;
         }},
        {"and going back", 0.35, 0.7,
         [&] {
             // Depends on the row before it, which left the icon popped out. Two seconds let it
             // settle, and the size it really has becomes the start of the way back.
             loop.advance(2);
             popFrom = scribble->iconScale();
             player->scribble()->setPop(false);
         },
         [&, t0 = std::make_shared<double>(-1)](double s) {
             if (*t0 < 0) *t0 = dispatch::uptime();
             loop.advance(*t0 + s - dispatch::uptime());
             return (popFrom - scribble->iconScale()) / (popFrom - 1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.let();
        double peak = 0, when = 0;
        // Steps of 2 ms find the peak well within the 6 ms allowed below, and one second covers
        // the latest of the peaks, at about 0.38 s.
        for (int ms = 0; ms <= 1000; ms += 2) {
            const double x = row.at(ms / 1000.0);
            if (x > peak) peak = x, when = ms / 1000.0;
        }
        const double swing = std::sqrt(1 - row.damping * row.damping);
        // For the first row the swing is √(1 - 0.62²) ≈ 0.785, which gives an overshoot of about
        // 0.083 and a peak at 0.6 / 1.569 ≈ 0.38 s. The hover row gives about 0.126 at 0.18 s.
        EXPECT_NEAR(peak - 1, std::exp(-row.damping * M_PI / swing), 0.005) << "the overshoot";
        EXPECT_NEAR(when, row.response / (2 * swing), 0.006) << "the time of the peak";
        // Later than the last sample of the loop, since the rows on the dispatch clock cannot be
        // read backwards.
        EXPECT_NEAR(row.at(1.2), 1, 0.002) << "settled";
    }
}

TEST_F(Motion, AnAppThatStopsWhileTravellingInGoesBackFromWhereItStands) {
    MainView& v = console();
    Balloon* b = v.balloon();
    start(510, kGone, "Gone");
    at(b->transition(), 0.3);
    // Copied as a rectangle, because the flight it comes from is replaced as soon as the app
    // stops.
    const QRectF midway = b->frameNow(*flight(*b, kGone, true));

    stop(510);
    ASSERT_TRUE(b->transition()->running());
    EXPECT_EQ(strip(kGone), nullptr);
    const Balloon::Flight* out = flight(*b, kGone, false);
    ASSERT_NE(out, nullptr);
    at(b->transition(), 0);
    // The leaving picture takes over the frame the arriving one had reached; starting from the
    // strip's full frame would make it jump.
    expectNear(b->frameNow(*out), midway);
    at(b->transition(), 1);
    expectAtRest();
    ASSERT_NE(icon(kGone), nullptr);
    EXPECT_FALSE(icon(kGone)->isHidden());
}

TEST_F(Motion, AStripWithoutATrayIconGrowsFromItsBottomEdgeAndAnUnanimatedPublicationJustShowsIt) {
    MainView& v = console();
    Balloon* b = v.balloon();
    // This app was not set up in advance and has no icon in the tray, so there is no slot for its
    // strip to grow out of.
    start(511, "org.example.new", "Newcomer");
    ChannelStrip* s = strip("org.example.new");
    ASSERT_NE(s, nullptr);
    const Balloon::Flight* in = flight(*b, "org.example.new", true);
    ASSERT_NE(in, nullptr);
    const QRectF to = frame(s);
    at(b->transition(), 0);
    const QRectF from = b->frameNow(*in);
    // Both sides shrink by the same factor, with the bottom edge and the horizontal centre held.
    // Were the scale 0.8, a strip 400 px high would start 320 px high with its top 80 px lower.
    EXPECT_NEAR(from.height(), to.height() * Balloon::stripScale, 0.5);
    EXPECT_NEAR(from.width(), to.width() * Balloon::stripScale, 0.5);
    EXPECT_NEAR(from.bottom(), to.bottom(), 0.5);
    EXPECT_NEAR(from.center().x(), to.center().x(), 0.5);
    EXPECT_NEAR(b->opacityNow(*in), 0, 1e-6);
    at(b->transition(), 1);
    expectAtRest();

    // Under reduce motion the model publishes without animation: nothing travels.
    desktop::ReduceMotion::setForTesting(true);
    // One strip leaves and another comes whose icon was waiting in the tray, which would set off
    // flights in both directions if motion were allowed.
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
    // The view drops it as the events drawer at once, though the widget is still sliding, and
    // disables it so that it takes no input on the way.
    EXPECT_EQ(v.eventsDrawer(), nullptr);
    ASSERT_EQ(v.leavingDrawer(), drawer) << "it leaves with its slide";
    EXPECT_FALSE(drawer->isEnabled());
    struct Step { double time; double k; };
    for (const Step st : {Step{0, 0}, Step{0.5, eased(0.5)}}) {
        SCOPED_TRACE(st.time);
        at(slide, st.time);
        // It travels until its left edge reaches the view's right edge, so it ends wholly outside.
        // Opened at 600 in a view 1000 px wide, it stands at 800 when k is 0.5.
        EXPECT_NEAR(drawer->x(), open.x() + st.k * (v.width() - open.x()), 1);
        EXPECT_EQ(drawer->y(), open.y());
        EXPECT_NEAR(opacity(drawer), 1 - st.k, 0.01);
    }
    at(slide, 1);
    EXPECT_EQ(v.leavingDrawer(), nullptr);
    EXPECT_FALSE(slide->running());

    // Closed half way in, it goes back out from where it stood; opened again on its way out, it returns.
    model->setShowingEvents(true);
    // Asked for again, because the view let go of the first drawer when its slide ended.
    QWidget* second = v.eventsDrawer();
    at(slide, 0.5);
    const int midX = second->x();
    EXPECT_GT(midX, open.x());
    model->setShowingEvents(false);
    at(slide, 0);
    EXPECT_EQ(second->x(), midX);
    at(slide, 0.5);
    model->setShowingEvents(true);
    // Reopening takes back the widget that is still leaving and enables it again; a second drawer
    // would leave two on screen at once.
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
    // Copied before the change, to be compared with the text that the display keeps fading out.
    const StatusDisplay before = status->status();
    const int widthBefore = status->sizeHint().width();
    model->setPaused(true);
    ASSERT_NE(status->status().text, before.text);
    ASSERT_TRUE(t->running());
    ASSERT_TRUE(status->fadingStatus());
    EXPECT_EQ(status->fadingStatus()->text, before.text);
    at(t, 1);
    const int widthAfter = status->sizeHint().width();
    // Equal widths would let the easing checks below pass without any change of size.
    ASSERT_NE(widthAfter, widthBefore);
    EXPECT_FALSE(status->fadingStatus()) << "only the new text at rest";

    const double half = ConsoleTransition::easeInOut().valueForProgress(0.5);
    model->setPaused(false);
    struct Step { double time; double k; };
    // Stepped on the way back, because only now are both resting widths known; the display goes
    // from widthAfter at k = 0 to widthBefore at k = 1.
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
    // Already the final width half way through the fade: reduce motion takes away the resizing but
    // leaves the change of opacity.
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
    // Grabbed from the covering widget alone, to be compared below with the whole view at the
    // start of the fade.
    const QImage old = fade->grab().toImage();
    ConsoleTransition* t = v.lookTransition();
    ASSERT_TRUE(t->running());
    const double half = ConsoleTransition::easeInOut().valueForProgress(0.5);
    // This curve is even about its middle, unlike the ease-out of the column, which is past half
    // way at half time.
    EXPECT_NEAR(half, 0.5, 0.01);
    struct Step { double time; double k; };
    for (const Step st : {Step{0, 0}, Step{0.5, half}}) {
        at(t, st.time);
        EXPECT_NEAR(t->progress(), st.k, 1e-6);
    }
    // The picture shows the night look: its ground is darker than the sky look's beneath it.
    at(t, 0);
    const QImage atStart = v.grab().toImage();
    // One point is read in all three pictures, so the differences come from the look and not from
    // the place.
    const QPoint ground(300, 500);
    at(t, 1);
    EXPECT_EQ(v.lookFade(), nullptr);
    const QImage atEnd = v.grab().toImage();
    EXPECT_LT(qGray(atStart.pixel(ground)), qGray(atEnd.pixel(ground)));
    // At time 0 the view shows exactly the old picture at this point, so the new look already
    // built beneath does not show through.
    EXPECT_EQ(old.pixel(ground), atStart.pixel(ground));

    // Under reduce motion the key switches the look at once; the More menu's switch never fades.
    desktop::ReduceMotion::setForTesting(true);
    click(v.headerBar()->skyToggle());
    EXPECT_FALSE(model->sky());
    EXPECT_EQ(v.lookFade(), nullptr);
    desktop::ReduceMotion::setForTesting(false);
    model->setSky(true);
    // Motion is allowed again here, so the missing fade comes from the way the look was switched:
    // a change made on the model does not start one, a click on the key does.
    EXPECT_EQ(v.lookFade(), nullptr);
}

}  // namespace
}  // namespace quill::test
