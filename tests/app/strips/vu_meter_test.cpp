// The needle meter: the level-to-needle law, the dial's geometry and printed labels, the needle's swing
// under virtual time (and its jump under reduce motion), the two looks, what is drawn again when, and
// what assistive technology reads.
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/meter_store.h"
#include "app/strips/strip_meters.h"
#include "app/strips/vu_meter.h"
#include "app/kit/frame_clock.h"
#include "app/visuals/porcelain_visual_tokens.h"
#include "platform/desktop/reduce_motion.h"
#include "tests/app/strips/strip_fixture.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QPainter>
#include <QApplication>
#include <QPaintEvent>
#include <QTest>
#include <cmath>

namespace quill::test {
namespace {

TEST(VUNeedle, PositionOfALevel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float minus3dB = float(std::pow(10.0, -3.0 / 20));
    const float minus13dB = float(std::pow(10.0, -13.0 / 20));
    struct Case {
        float level;
        double position;
    } cases[] = {
        {0, 0},         {-1, 0},          {nan, 0},     {0.0001f, 0}, {0.00001f, 0}, {0.1f, 0.0375},
        {0.5f, 0.4987}, {minus3dB, 0.75}, {minus13dB, 0.125},         {1, 1},        {2, 1},
        {std::numeric_limits<float>::infinity(), 1},
    };
    for (const Case& c : cases) EXPECT_NEAR(VUMeter::needlePosition(c.level), c.position, 1e-4) << c.level;
}

TEST(VUNeedle, AnglesTurnsAndPoints) {
    const VUGeometry g{QSizeF(200, 100)};
    EXPECT_EQ(g.pivot(), QPointF(100, 95));
    EXPECT_DOUBLE_EQ(g.radius(), 75);
    struct Case {
        double t;
        double degrees;  // of the angle, -90 straight up
        double turn;     // of the needle from upright
    } cases[] = {{0, -140.4, -50.4}, {0.75, -64.8, 25.2}, {1, -39.6, 50.4}, {-0.5, -140.4, -50.4}, {7, -39.6, 50.4}};
    for (const Case& c : cases) {
        EXPECT_NEAR(VUGeometry::angle(c.t) * 180 / M_PI, c.degrees, 1e-9) << c.t;
        EXPECT_NEAR(VUGeometry::needleTurn(c.t) * 180 / M_PI, c.turn, 1e-9) << c.t;
        const QPointF p = g.point(c.t, 75);
        EXPECT_NEAR(p.x(), 100 + 75 * std::cos(c.degrees * M_PI / 180), 1e-9) << c.t;
        EXPECT_NEAR(p.y(), 95 + 75 * std::sin(c.degrees * M_PI / 180), 1e-9) << c.t;
    }
    EXPECT_EQ(VUGeometry::angle(std::nan("")), VUGeometry::startAngle);
    // The needle reaches 4 points past the arc; the printed arcs are 40-segment polylines.
    const QPainterPath needle = VUNeedle::path(QSizeF(200, 100));
    EXPECT_EQ(needle.elementAt(1).y, 95 - 79);
    const QPainterPath arc = g.arc(0.75, 1, 75);
    EXPECT_EQ(arc.elementCount(), 41);
    EXPECT_EQ(arc.pointAtPercent(0), g.point(0.75, 75));
    EXPECT_EQ(arc.currentPosition(), g.point(1, 75));
}

TEST(VUScale, LabelsBySize) {
    struct Case {
        double height;
        double size;
        QStringList labels;
    } cases[] = {
        {90, 9, {"-20", "-7", "-3", "0", "+3"}},
        {133, 9, {"-20", "-7", "-3", "0", "+3"}},
        {134, 9, {"-20", "-10", "-7", "-5", "-3", "-1", "0", "+1", "+3"}},
        {300, 18, {"-20", "-10", "-7", "-5", "-3", "-1", "0", "+1", "+3"}},
        {158, 9.5, {"-20", "-10", "-7", "-5", "-3", "-1", "0", "+1", "+3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VUScale::labelSize(c.height), c.size) << c.height;
        EXPECT_EQ(VUScale::shownLabels(c.height), c.labels) << c.height;
    }
}

class Meter : public StripFixture {
protected:
    void TearDown() override {
        desktop::ReduceMotion::setForTesting(false);
        ThemeState::shared().setSky(false);
        ThemeState::shared().setInterface(Interface::current);
        StripFixture::TearDown();
    }
    VUMeter* make(const QString& caption = QStringLiteral("L")) {
        auto* meter = new VUMeter(0, ConsoleMetrics::base, 12, caption, host.get());
        meter->setGeometry(0, 0, 200, 120);
        meter->show();
        return meter;
    }
    static QColor pixel(VUMeter* meter, QPoint at) { return meter->grab().toImage().pixelColor(at); }
};

TEST_F(Meter, NeedleEasesToANewLevelOrJumpsUnderReduceMotion) {
    VUMeter* meter = make();
    meter->setLevel(1);
    EXPECT_EQ(meter->targetPosition(), 1);
    EXPECT_EQ(meter->shownPosition(), 0) << "the swing starts where the needle was";
    loop.advance(0.11);
    EXPECT_GT(meter->shownPosition(), 0.5) << "eases out: more than half the way at half the time";
    EXPECT_LT(meter->shownPosition(), 1);
    // A new level mid-swing starts from where the needle is now.
    const double mid = meter->shownPosition();
    meter->setLevel(0);
    EXPECT_NEAR(meter->shownPosition(), mid, 1e-9);
    loop.advance(VUMeter::animationSeconds);
    EXPECT_EQ(meter->shownPosition(), 0);

    desktop::ReduceMotion::setForTesting(true);
    meter->setLevel(0.5f);
    EXPECT_NEAR(meter->shownPosition(), 0.4987, 1e-4) << "jumps";
    EXPECT_FALSE(meter->animating());
}

TEST_F(Meter, LooksAndCornerRadius) {
    VUMeter* meter = make();
    InterfaceThemeRoot::install(host.get());
    struct Case {
        bool porcelain, sky;
        double radius, width;
        QColor ink;
        QPointF offset;
        double blur;
    } cases[] = {
        {false, false, 12, 2.5, VUMeter::needleInk, QPointF(0, 2), 3},
        {false, true, 12, 2.5, VUMeter::needleInk, QPointF(0, 2), 3},
        {true, false, 4, 2, PorcelainVisualTokens::lacquer().text, QPointF(1, -1), 2},
        {true, true, 4, 2, PorcelainVisualTokens::porcelain().text, QPointF(1, -1), 2},
    };
    for (const Case& c : cases) {
        ThemeState::shared().setInterface(c.porcelain ? Interface::porcelain : Interface::current);
        ThemeState::shared().setSky(c.sky);
        EXPECT_EQ(meter->porcelain(), c.porcelain);
        EXPECT_EQ(meter->drawnCornerRadius(), c.radius) << c.porcelain;
        const VUMeter::NeedleStyle style = VUMeter::needleStyle(c.sky, c.porcelain);
        EXPECT_EQ(style.width, c.width);
        EXPECT_EQ(style.ink, c.ink);
        EXPECT_EQ(style.offset, c.offset) << "porcelain falls up and right, the console's down";
        EXPECT_EQ(style.blur, c.blur);
    }
    EXPECT_EQ(VUMeter::needleStyle(false, false).shadow, QColor(0, 0, 0, 89));
    EXPECT_EQ(VUMeter::needleStyle(true, true).shadow, PorcelainVisualTokens::porcelain().shadow);
}

TEST_F(Meter, DialIsDrawnOncePerLookAndSizeAndTheSkySwitchRetintsIt) {
    VUMeter* meter = make();
    const QPoint glass(100, 12);  // the face above the scale: only the glass tint differs
    const QColor night = pixel(meter, glass);
    const int first = meter->dialRenders();
    for (float level : {0.2f, 0.7f, 1.0f}) {
        meter->setLevel(level);
        loop.advance(0.3);
        meter->grab();
    }
    EXPECT_EQ(meter->dialRenders(), first) << "levels move only the needle";

    ThemeState::shared().setSky(true);
    const QColor sky = pixel(meter, glass);
    EXPECT_EQ(meter->dialRenders(), first + 1);
    EXPECT_NE(night, sky) << "the glass follows the accent";
    meter->resize(240, 150);
    meter->grab();
    EXPECT_EQ(meter->dialRenders(), first + 2);
}

// Records the regions a widget is asked to repaint.
struct PaintRegions : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

TEST_F(Meter, ALevelChangeRepaintsOnlyTheNeedlesBand) {
    desktop::ReduceMotion::setForTesting(true);
    VUMeter* meter = make();
    meter->resize(460, 90);
    // Nothing else moves: the needle's repaint is not held for a frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FrameClock::shared().running(); }, 5000));
    QApplication::processEvents();
    PaintRegions painted;
    meter->installEventFilter(&painted);
    meter->setLevel(0.1f);
    QApplication::processEvents();
    meter->setLevel(1.0f);
    QApplication::processEvents();
    ASSERT_EQ(painted.regions.size(), 2u);
    const QRect band = painted.regions.back().boundingRect();
    EXPECT_TRUE(band.contains(meter->needleBounds(VUMeter::needlePosition(0.1f)) & meter->rect())) << "the old needle is wiped";
    EXPECT_TRUE(band.contains(meter->needleBounds(1) & meter->rect())) << "the new one drawn whole";
    EXPECT_LT(band.width() * band.height(), meter->width() * meter->height() / 3);
}

TEST_F(Meter, ReadOutAsOneLevel) {
    VUMeter* meter = make();
    VUMeter* plain = make(QString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(meter);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), "VU meter L");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(plain)->text(QAccessible::Name), "VU meter");
    EXPECT_EQ(a->text(QAccessible::Value), "silent");
    meter->setLevel(0.8f);
    EXPECT_EQ(a->text(QAccessible::Value), "-2 decibels, in the red");
    EXPECT_EQ(a->childCount(), 0);
}

TEST_F(Meter, MasterMeterFollowsTheMasterReading) {
    MeterStore meters(manager, 9);
    MasterMeter master(meters, 120, host.get());
    master.setGeometry(0, 0, 420, 120);
    master.show();
    for (int i = 0; i < 40; ++i) {
        loop.advance(0.05);
        meters.tick();
    }
    ASSERT_GT(meters.master().left, 0.0001f);
    EXPECT_EQ(master.dial(0)->level(), meters.master().left);
    EXPECT_EQ(master.dial(1)->level(), meters.master().right);
    EXPECT_EQ(master.dial(1)->caption(), "R");
    EXPECT_EQ(master.dial(0)->cornerRadius(), 12);
    EXPECT_EQ(master.dial(1)->geometry().left() - master.dial(0)->geometry().right() - 1, 12) << "pt(12) apart";
}

// The needle's ballistics held to their own numbers: it eases out over 0.22 s from where it stands to
// each reading's place on the scale, whatever the frames; a reading every 50 ms, as the meter store
// sends them, read every 10 ms. Under reduce motion it stands at each reading at once.
TEST_F(Meter, TheNeedleSwingsToEachReadingAsItsBallisticsSayAndJumpsUnderReduceMotion) {
    // Levels at points of the printed scale (VU = dBFS + 3), with the places the marks give them.
    struct Reading {
        double vu, place;
    };
    const Reading readings[] = {{3, 1}, {-20, 0}, {-7, 2 / 8.0}, {0, 6 / 8.0}, {-8.5, 1.5 / 8}, {-1, 5 / 8.0},
                                {-10, 1 / 8.0}, {1, 7 / 8.0}, {-5, 3 / 8.0}, {-3, 4 / 8.0}};
    const auto level = [](double vu) { return float(std::pow(10.0, (vu - 3) / 20)); };
    // The needle's turn from upright at a place: 50.4 degrees either side.
    const auto turn = [](double place) { return (-50.4 + 100.8 * place) * M_PI / 180; };
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduce motion" : "moving");
        desktop::ReduceMotion::setForTesting(reduced);
        VUMeter* meter = make();
        double from = 0, to = 0, since = 0;
        for (int tick = 0; tick < 40; ++tick) {
            const double t = tick * 0.01;
            if (tick % 5 == 0) {
                // A new reading: the swing starts from where the needle stands.
                const Reading& r = readings[(tick / 5) % std::size(readings)];
                const double k = std::min((t - since) / 0.22, 1.0);
                from = reduced ? r.place : from + (to - from) * (1 - (1 - k) * (1 - k));
                to = r.place;
                since = t;
                meter->setLevel(level(r.vu));
            }
            const double k = std::min((t - since) / 0.22, 1.0);
            const double place = reduced ? to : from + (to - from) * (1 - (1 - k) * (1 - k));
            EXPECT_NEAR(VUGeometry::needleTurn(meter->shownPosition()), turn(place), 1e-6) << "at " << t << " s";
            loop.advance(0.01);
        }
        delete meter;
    }
}

// What the meter shows now against the same meter drawn afresh, without its pictures: the pixels of the
// needle's band that differ plainly.
int differingPixels(VUMeter* meter) {
    const QImage shown = meter->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage fresh(shown.size(), QImage::Format_ARGB32_Premultiplied);
    fresh.setDevicePixelRatio(shown.devicePixelRatio());
    fresh.fill(Qt::transparent);
    {
        QPainter p(&fresh);
        meter->paintMeter(p, QRectF(meter->rect()), meter->shownPosition(), false);
    }
    const QRect band = meter->needleBounds(meter->shownPosition()) & meter->rect();
    int differ = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) {
            const QColor a = shown.pixelColor(x, y), b = fresh.pixelColor(x, y);
            differ += std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}) > 40;
        }
    return differ;
}

// A switch of look while the needle stands still: the needle and the cap drawn afterwards are the new
// look's (the pictures kept of the old look's are not used for it), in each switch of either switch.
TEST_F(Meter, ALookSwitchDrawsTheNewLooksNeedleAndCap) {
    desktop::ReduceMotion::setForTesting(true);
    InterfaceThemeRoot::install(host.get());
    VUMeter* meter = make();
    meter->setLevel(float(std::pow(10.0, -3.0 / 20)));  // -3 dBFS: three quarters of the scale
    ASSERT_NEAR(meter->shownPosition(), 0.75, 1e-6);
    struct Look {
        Interface interface;
        bool sky;
    } looks[] = {{Interface::current, false}, {Interface::porcelain, false}, {Interface::porcelain, true},
                 {Interface::current, true}, {Interface::current, false}};
    for (const Look& look : looks) {
        ThemeState::shared().setInterface(look.interface);
        ThemeState::shared().setSky(look.sky);
        SCOPED_TRACE(std::string(look.interface == Interface::porcelain ? "porcelain" : "machined") + (look.sky ? ", sky" : ", night"));
        ASSERT_EQ(meter->porcelain(), look.interface == Interface::porcelain);
        const int differ = differingPixels(meter);
        EXPECT_LT(differ, 60) << "of the needle's band";
    }
}

// While a needle swings the console draws one frame every frame interval, not as often as it can.
TEST_F(Meter, AMovingNeedleIsDrawnAtTheFrameRateNoFaster) {
    VUMeter* meter = make();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FrameClock::shared().running(); }, 5000));
    meter->setLevel(1.0f);  // the swing lasts while virtual time stands still
    const long long before = FrameClock::shared().frames();
    QElapsedTimer clock;
    clock.start();
    // Fifteen frames, half a second's worth: they come (at least three a second, however loaded the
    // machine), and no sooner than one frame interval apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FrameClock::shared().frames() - before >= 15; }, 5000)) << "the needle moves";
    const double elapsed = double(clock.elapsed());
    const long long frames = FrameClock::shared().frames() - before;
    ASSERT_TRUE(meter->animating());
    EXPECT_LE(frames, elapsed / (FrameClock::intervalMilliseconds - 3) + 2)
        << frames << " frames in " << elapsed << " ms: at most one frame per interval";
    loop.advance(VUMeter::animationSeconds);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FrameClock::shared().running(); }, 5000));
}

TEST_F(Meter, ANeedleAtRestAsksForNoFrames) {
    VUMeter* left = make();
    VUMeter* right = make(QStringLiteral("R"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FrameClock::shared().running(); }, 5000));
    const long long before = FrameClock::shared().frames();
    left->setLevel(0.5f);
    right->setLevel(0.2f);
    EXPECT_TRUE(FrameClock::shared().running());
    loop.advance(0.1);
    // Frames are served while the needles swing (waited for, not timed: a loaded machine serves them later).
    EXPECT_TRUE(QTest::qWaitFor([&] { return FrameClock::shared().frames() - before >= 2; }, 5000));
    EXPECT_TRUE(FrameClock::shared().running()) << "mid-swing";
    loop.advance(VUMeter::animationSeconds);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FrameClock::shared().running(); }, 5000));
    left->setLevel(0.5f);
    right->setLevel(0.2f);
    EXPECT_FALSE(FrameClock::shared().running()) << "the same reading moves nothing";
}

}  // namespace
}  // namespace quill::test
