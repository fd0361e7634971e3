// Meters, the red-zone glow and clip lamp, chrome values, labels, the theme root and tooltips.
#include "app/kit/chrome.h"
#include "app/kit/meters.h"
#include "app/kit/paint.h"
#include "app/kit/plain_text.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "tests/app/kit/kit_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

using namespace quill;

namespace {

using KitPiecesTest = test::KitTest;

int litCount(float level, int segments) {
    int lit = 0;
    for (int i = 0; i < SegmentScale::count(segments); ++i) lit += SegmentScale::lit(level, i, segments) ? 1 : 0;
    return lit;
}

TEST_F(KitPiecesTest, SegmentScaleLightsFromMinus48ToZeroDecibels) {
    struct Case { float level; int segments; int lit; };
    const std::vector<Case> cases{
        {1.0f, 12, 12}, {0.0f, 12, 0}, {0.005f, 12, 1}, {-1.0f, 12, 0}, {std::nanf(""), 12, 0},
        {0.5f, 12, 10},  // -6 dB: up to -8.7 dB lit
        {1.0f, 1, 2}, {1.0f, 0, 2}, {0.005f, -5, 1},  // fewer than 2 segments count as 2
    };
    for (const auto& c : cases) EXPECT_EQ(litCount(c.level, c.segments), c.lit) << c.level << " / " << c.segments;

    // Painting with too few segments draws two and divides by nothing.
    QImage image(20, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    SegmentMeter::paint(p, QRectF(0, 0, 20, 100), 1.0f, 1);
    SegmentMeter::paint(p, QRectF(0, 0, 20, 100), 1.0f, 0);
    StereoSegmentMeter::paint(p, QRectF(0, 0, 20, 100), 1.0f, 0.5f, 1);
    p.end();
    EXPECT_NE(image.pixel(10, 10), 0u);

    SegmentMeter meter;
    meter.setLevel(0.5f);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&meter);
    EXPECT_EQ(a->text(QAccessible::Name), "Level");
    EXPECT_EQ(a->text(QAccessible::Value), "-6 decibels");
    EXPECT_EQ(a->childCount(), 0);
    StereoSegmentMeter stereo;
    stereo.setLevels(1.0f, 0.0f);
    a = QAccessible::queryAccessibleInterface(&stereo);
    EXPECT_EQ(a->text(QAccessible::Name), "Level, left and right");
    EXPECT_EQ(a->text(QAccessible::Value), "0 decibels, in the red, silent");
}

TEST_F(KitPiecesTest, ClickOnTheClipLampClearsIt) {
    QWidget strip;
    strip.resize(120, 200);
    auto* meter = new StereoSegmentMeter(&strip);
    meter->setGeometry(40, 20, 20, 150);
    int cleared = 0;
    auto* glow = new RedZoneGlow(meter, 4, [&] { ++cleared; });
    strip.show();
    EXPECT_EQ(glow->geometry(), QRect(20, 0, 60, 190));
    EXPECT_TRUE(glow->testAttribute(Qt::WA_TransparentForMouseEvents));

    MeterGlow state;
    state.update(0.97f, 1.0);
    glow->setGlow(state);
    ASSERT_TRUE(glow->clipLamp()->isVisible());
    EXPECT_EQ(glow->clipLamp()->geometry(), QRect(44, 20, 16, 16));
    EXPECT_EQ(glow->clipLamp()->accessibleName(), "Clipped");
    QTest::mouseClick(glow->clipLamp(), Qt::LeftButton);
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(glow->glow().clipped);
    EXPECT_FALSE(glow->clipLamp()->isVisible());
    EXPECT_TRUE(glow->glow().hot);  // only the latch was cleared

    // Under reduce motion a fading glow is fully on until it is gone.
    state.update(0.5f, 1.2);
    glow->setGlow(state);
    EXPECT_NEAR(glow->strength(), 0.5f, 1e-6);
    desktop::ReduceMotion::setForTesting(true);
    EXPECT_EQ(glow->strength(), 1.0f);
    state.update(0.5f, 1.5);
    glow->setGlow(state);
    EXPECT_EQ(glow->strength(), 0.0f);
}

TEST_F(KitPiecesTest, MetersAndGlowRepaintOnlyWhenTheirPictureChanges) {
    QWidget strip;
    strip.resize(120, 200);
    auto* meter = new StereoSegmentMeter(&strip);
    meter->setGeometry(40, 20, 20, 150);
    auto* mono = new SegmentMeter(&strip);
    mono->setGeometry(80, 20, 20, 150);
    auto* glow = new RedZoneGlow(meter, 4);
    strip.show();
    struct Paints : QObject {
        std::map<QObject*, int> count;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++count[o];
            return false;
        }
    } paints;
    for (QWidget* w : std::initializer_list<QWidget*>{meter, mono, glow}) w->installEventFilter(&paints);
    MeterGlow hot;
    struct Case {
        const char* change;
        std::function<void()> apply;
        QWidget* redrawn;  // drawn again (with what lies under or over it), or nothing is
    };
    const Case cases[] = {
        {"stereo levels", [&] { meter->setLevels(0.5f, 0.25f); }, meter},
        {"stereo levels lighting the same segments", [&] { meter->setLevels(0.51f, 0.26f); }, nullptr},
        {"one side down a segment", [&] { meter->setLevels(0.51f, 0.1f); }, meter},
        {"a mono level", [&] { mono->setLevel(0.5f); }, mono},
        {"a mono level lighting the same segments", [&] { mono->setLevel(0.49f); }, nullptr},
        {"a hot glow", [&] { hot.update(0.9f, 1.0); glow->setGlow(hot); }, glow},
        {"still hot a tick later", [&] { hot.update(0.8f, 1.05); glow->setGlow(hot); }, nullptr},
        {"fading", [&] { hot.update(0.1f, 1.25); glow->setGlow(hot); }, glow},
        {"gone and at rest", [&] { hot.update(0, 2); glow->setGlow(hot); }, glow},
        {"at rest a tick later", [&] { hot.update(0, 2.05); glow->setGlow(hot); }, nullptr},
    };
    for (const Case& c : cases) {
        QApplication::processEvents();
        paints.count.clear();
        c.apply();
        QApplication::processEvents();
        if (c.redrawn) {
            EXPECT_GT(paints.count[c.redrawn], 0) << c.change;
        } else {
            for (QWidget* w : std::initializer_list<QWidget*>{meter, mono, glow})
                EXPECT_EQ(paints.count[w], 0) << c.change << ", " << w->metaObject()->className();
        }
    }
    EXPECT_EQ(meter->left(), 0.51f);
    EXPECT_EQ(meter->right(), 0.1f);
}

// The blur as a Gaussian of three box passes, one line and one channel at a time: each output is the
// sum of the 2r + 1 inputs around it, zero beyond the edges, divided by 2r + 1 and rounded down.
void referenceBoxPass(QImage& image, int r, bool horizontal) {
    const int n = horizontal ? image.width() : image.height();
    const int lines = horizontal ? image.height() : image.width();
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uint8_t* {
            return horizontal ? image.scanLine(l) + i * 4 : image.scanLine(i) + l * 4;
        };
        std::vector<uint8_t> line(size_t(n) * 4);
        for (int i = 0; i < n; ++i) std::memcpy(&line[size_t(i) * 4], at(i), 4);
        for (int ch = 0; ch < 4; ++ch) {
            for (int i = 0; i < n; ++i) {
                int sum = 0;
                for (int j = i - r; j <= i + r; ++j) sum += (j >= 0 && j < n) ? line[size_t(j) * 4 + ch] : 0;
                at(i)[ch] = uint8_t(sum / (2 * r + 1));
            }
        }
    }
}

TEST_F(KitPiecesTest, BlurMatchesThreeBoxPassesExactly) {
    struct Case { int w, h; double radius; int r; QRectF spot; };
    // r is the box half-width the radius gives: round(sqrt(radius^2 + 1)), less one, halved. Without a
    // spot the picture reaches every edge; a spot is all that is drawn, with clear room around it.
    const std::vector<Case> cases{{37, 23, 6, 2, {}}, {64, 9, 12, 5, {}}, {5, 40, 24, 11, {}}, {3, 3, 20, 9, {}},
                                  {90, 70, 9, 4, {}}, {9, 300, 260, 129, {}}, {160, 90, 6, 2, {100.5, 8, 6, 3}},
                                  {160, 90, 6, 2, {0, 84, 3, 6}}, {60, 200, 12, 5, {20, 150, 1, 1}}};
    for (const Case& c : cases) {
        QImage image(c.w, c.h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            if (c.spot.isEmpty()) {
                p.fillRect(QRectF(c.w * 0.3, c.h * 0.2, c.w * 0.4, c.h * 0.5), QColor(200, 40, 90, 230));
                p.setPen(QPen(QColor(20, 220, 120, 255), 2.5));
                p.drawEllipse(QRectF(1.5, 1.5, c.w - 3, c.h - 3));
            } else {
                p.fillRect(c.spot, QColor(250, 250, 250, 255));
            }
        }
        QImage expected = image.copy();
        for (int pass = 0; pass < 3; ++pass) {
            referenceBoxPass(expected, c.r, true);
            referenceBoxPass(expected, c.r, false);
        }
        Effects::blurImage(image, c.radius);
        EXPECT_TRUE(image == expected) << c.w << " x " << c.h << ", radius " << c.radius;
    }
}

TEST_F(KitPiecesTest, MusicChassisLook) {
    struct Case { bool sky; float left, right, beat; bool inset; double width, blur, leading, trailing, gold, halo, goldOpacity; };
    const std::vector<Case> cases{
        // At rest: rim glow 5 wide, blur 5, 0.55 at night and 0.45 in the sky look; shadows 9 and 24.
        {false, 0, 0, 0, false, 5, 5, 0.55, 0.55, 9, 24, 0.55},
        {true, 0, 0, 0, false, 5, 5, 0.45, 0.45, 9, 24, 0.55},
        // Left 1, right 0, no beat, night: E = 0.5.
        {false, 1, 0, 0, false, 8, 7, 1.0, 0.55, 12, 29, 0.7},
        {false, 1, 0, 0, true, 8, 7, 1.0, 0.55, 12, 29, 0.0},
    };
    for (const auto& c : cases) {
        Console::setSky(c.sky);
        const auto look = MusicChassisLook::derive(c.left, c.right, c.beat, 85, 0, c.inset);
        EXPECT_DOUBLE_EQ(look.rimWidth, c.width);
        EXPECT_DOUBLE_EQ(look.rimBlur, c.blur);
        EXPECT_NEAR(look.rimLeading, c.leading, 1e-12);
        EXPECT_NEAR(look.rimTrailing, c.trailing, 1e-12);
        EXPECT_DOUBLE_EQ(look.goldShadowRadius, c.gold);
        EXPECT_DOUBLE_EQ(look.haloShadowRadius, c.halo);
        EXPECT_NEAR(look.goldShadowOpacity, c.goldOpacity, 1e-12);
        EXPECT_EQ(look.gold, Console::gold());
        EXPECT_NEAR(look.lineLeading, c.left > 0 ? 0.98 : 0.95, 1e-12);
    }
    // An active driver replaces both gold and halo by its hue's colour.
    const auto active = MusicChassisLook::derive(0.2f, 0.2f, 0, 200, 1, false);
    EXPECT_EQ(active.gold, MusicGlowDriver::color(200));
    EXPECT_EQ(active.halo, MusicGlowDriver::color(200));

    // A chassis without a driver stays at rest.
    ChassisBackground chassis;
    EXPECT_EQ(chassis.music(), &MusicGlowDriver::idle());
    EXPECT_EQ(chassis.look().active, 0);
}

// A chassis glowing with the music draws its picture anew on every frame, each with other glow shadows;
// none of those frames' blurred images is kept (each is as large as the window).
TEST_F(KitPiecesTest, AGlowingChassisKeepsNoImageForEachFrame) {
    Effects::clearCache();
    QImage target(420, 320, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&target);
    const QRectF rect(10, 10, 400, 300);
    ChassisBackground::paint(p, rect, false, {});
    const size_t atRest = Effects::keptBytes();
    for (int frame = 1; frame <= 8; ++frame) {
        const float level = float(frame) / 8;
        ChassisBackground::paint(p, rect, false, {level, level / 2, level, 40.0 * frame, 1.0});
    }
    EXPECT_EQ(Effects::keptBytes(), atRest);
    Effects::clearCache();
}

TEST_F(KitPiecesTest, LabelsTrackAndShout) {
    struct Case { QFont font; double tracking; };
    const std::vector<Case> cases{
        {SectionLabel::font(9), 1.08}, {PorcelainSectionLabel::font(11), 3.52}, {PorcelainWordmark::font(20), 3.6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.font.letterSpacingType(), QFont::AbsoluteSpacing);
        EXPECT_NEAR(c.font.letterSpacing(), c.tracking, 0.01);  // kept in 1/64 points
    }
    EXPECT_EQ(SectionLabel::shown("Bass mId"), "BASS MID");
    // No script face is installed here: the wordmark is the heavy italic system face.
    const QFont mark = Wordmark::font(30);
    EXPECT_TRUE(mark.italic());
    EXPECT_EQ(mark.weight(), QFont::Black);

    // The switching label grows to the porcelain size in porcelain.
    ConsoleSectionLabel label("Bass");
    const QSize machined = label.sizeHint();
    ThemeState::shared().setInterface(Interface::porcelain);
    EXPECT_GT(label.sizeHint().width(), machined.width());
}

TEST_F(KitPiecesTest, ThemeRootCarriesTheVisualisersPorcelainFlag) {
    QWidget window;
    auto* inner = new QWidget(new QWidget(&window));
    EXPECT_FALSE(InterfaceThemeRoot::visualsPorcelain(inner));
    InterfaceThemeRoot* root = interfaceTheme(&window);
    EXPECT_EQ(interfaceTheme(&window), root);  // once per window
    ThemeState::shared().setInterface(Interface::porcelain);
    EXPECT_TRUE(InterfaceThemeRoot::visualsPorcelain(inner));
    ThemeState::shared().setInterface(Interface::current);
    EXPECT_FALSE(InterfaceThemeRoot::visualsPorcelain(inner));
}

// A tooltip keeps a readable line: a sentence stays on one line, a long text wraps into a few wide lines,
// never into a narrow box of four or five; what looks like markup stays text.
TEST(ToolTips, ASentenceStaysOnOneLineAndALongTextKeepsWideLines) {
    PlainText::installToolTips();
    QWidget widget;
    widget.resize(200, 40);
    widget.show();
    const auto shown = [&](const QString& tip) -> QLabel* {
        QToolTip::hideText();
        widget.setToolTip(tip);
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), widget.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&widget, &help);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("qtooltip_label") && w->isVisible()) return qobject_cast<QLabel*>(w);
        return nullptr;
    };
    QLabel* label = shown(QStringLiteral("Visualizer off. Click to open it (Ctrl+Shift+V); it costs nothing while off."));
    ASSERT_NE(label, nullptr);
    const int line = label->fontMetrics().lineSpacing();
    EXPECT_LT(label->height(), 2 * line) << "one line";
    label = shown(QStringLiteral("Open the setup guide: it opens the desktop's sound settings where there are any and notices by "
                                 "itself when Quillotone may hear the other apps, then plays a test chime on the speaker you "
                                 "pick. <b>Nothing</b> is recorded."));
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->height(), 5 * line) << "three or four lines";
    EXPECT_GT(label->width(), 30 * label->fontMetrics().averageCharWidth()) << "wide lines";
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;Nothing"))) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

}  // namespace
