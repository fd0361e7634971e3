// The console in motion, each transition stepped on its own animation clock: the column's slide with
// the device alert banner coming down and going up, interrupted half way; reduce motion ends each at
// once; nothing is left running or half-visible at rest.
#include "app/console/banners.h"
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

TEST_F(Motion, UnderReduceMotionTheColumnAndBannerEndAtOnce) {
    desktop::ReduceMotion::setForTesting(true);
    MainView& v = console();
    const int busTop = v.outputBus()->y();
    DeviceAlertBanner* banner = v.deviceAlertBanner();
    raiseAlert();
    EXPECT_FALSE(v.columnTransition()->running());
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->graphicsEffect(), nullptr);
    EXPECT_EQ(v.outputBus()->y(), busTop + banner->height() + 10);
    EXPECT_EQ(banner->y(), busTop);
    model->dismissDeviceAlert();
    EXPECT_FALSE(v.columnTransition()->running());
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(v.outputBus()->y(), busTop);
}

}  // namespace
}  // namespace quill::test
