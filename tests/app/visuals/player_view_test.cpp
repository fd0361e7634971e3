// The Now Playing view on a scripted feed: what it shows, where the style choice goes, and when its
// animation clock runs. The clock is driven by hand: no test waits for the timer.
#include "app/kit/paint.h"
#include "app/kit/state/theme_state.h"
#include "app/visuals/player_skins.h"
#include "app/visuals/player_view.h"
#include "app/visuals/porcelain_player_face.h"
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace quill {
namespace {

// Drives the player view from a scripted feed and a hand-set clock, and reads back its caption,
// skin, picker and timer. A change made through play() or setPaused() updates the feed and then
// emits changed(), and the tests expect the view to follow before the call returns. Style and
// interface choices travel through the preference store instead, whether a test writes them or a
// click does. The fixture hands the feed to the view and keeps a plain pointer to it, so the feed
// may be used only while the view lives. The last tests skip the view and call the face, the skin
// widget and the painters directly.
class ScriptedFeed final : public PlayerFeed {
public:
    // Changing this list directly sends no signal; the view learns of it at the next play() or
    // setPaused().
    std::vector<AppEntry> apps;
    std::map<std::string, float> levels;
    bool isPaused = false;
    std::vector<AppEntry> playing() const override { return apps; }
    bool paused() const override { return isPaused; }
    // Levels are keyed by bundle id, and an id without one reads as 0.
    float level(const AppEntry& e) const override {
        auto it = levels.find(e.identity.bundleID);
        return it == levels.end() ? 0.0f : it->second;
    }
    AppIcon icon(const AppEntry&) const override {
        AppIcon icon;
        icon.kind = AppIcon::Kind::demoTile;
        icon.symbol = "music.note";
        icon.red = 0.9;
        return icon;
    }
    // Appends without looking for an earlier entry: the same name played twice gives two entries
    // that share the newest level.
    void play(const std::string& name, float level) {
        apps.push_back(AppEntry(AppIdentity("org.example." + name, name), {}, true, true, true, {}));
        levels["org.example." + name] = level;
        // Emitted last, so a listener that reads the feed at once finds both the entry and its
        // level.
        emit changed();
    }
    void setPaused(bool p) {
        isPaused = p;
        emit changed();
    }
};

class PlayerViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::ReduceMotion::setForTesting(false);
        auto made = std::make_unique<ScriptedFeed>();
        // Taken before the move below, which leaves made empty.
        feed = made.get();
        view = std::make_unique<PlayerView>(std::move(made), theme, preferences);
        // The lambda reads now at each call, so a test moves time simply by assigning to it.
        view->setClock([this] { return now; });
        // The view must be shown: isVisible() on the segments is false inside a hidden window, and
        // the animation clock runs only while the view is visible.
        view->show();
    }
    void TearDown() override {
        // Destroys the view ahead of the theme and the preferences it was given; feed dangles from
        // here on.
        view.reset();
        // The setting is process-wide, so a test that turned it on must not pass it to the next
        // one.
        desktop::ReduceMotion::setForTesting(false);
    }
    // The view reacts to the stored word itself, so face() can be used straight after this call.
    // It counts as one write in preferences.
    void porcelain() { preferences.setString("interface", "porcelain"); }

    // Declared before theme, which is built from it. Being separate from preferences, it keeps
    // theme writes out of the write counts checked below.
    desktop::MemoryPreferenceStore themeStore;
    ThemeState theme{themeStore};
    desktop::MemoryPreferenceStore preferences;
    // In seconds, and deliberately large, so the skins are driven with times of realistic size.
    double now = 8.1e8;
    // Not owned: the view holds the feed, and this is valid until view.reset().
    ScriptedFeed* feed = nullptr;
    std::unique_ptr<PlayerView> view;
};

TEST_F(PlayerViewTest, NothingPlayingShowsTheRestingGramophone) {
    EXPECT_EQ(view->inputs().caption, "Nothing is playing");
    EXPECT_EQ(view->skin()->style(), PlayerStyle::gramophone);
    EXPECT_EQ(view->skin()->level(), 0);
    EXPECT_FALSE(view->skin()->playing());
    EXPECT_EQ(view->skin()->title(), "No tape");
    EXPECT_FALSE(view->skin()->hasIcon());
    EXPECT_FALSE(view->animating());
    EXPECT_FALSE(view->porcelain());
    // Showing the default style must not store it.
    EXPECT_FALSE(preferences.contains("playerStyle"));
}

TEST_F(PlayerViewTest, ShowsTheLoudestApplicationWithItsIconAndName) {
    feed->play("Radio", 0.2f);
    // The louder application comes second, so picking the first entry would fail here.
    feed->play("Music", 0.6f);
    EXPECT_EQ(view->inputs().caption, "Now playing: Music");
    // The level starts as a float and is held as a double, so it is compared as a float again.
    EXPECT_FLOAT_EQ(float(view->skin()->level()), 0.6f);
    EXPECT_TRUE(view->skin()->playing());
    EXPECT_EQ(view->skin()->title(), "Music");
    EXPECT_TRUE(view->skin()->hasIcon());
    EXPECT_TRUE(view->animating());
}

TEST_F(PlayerViewTest, ALongNameInTheClassicCaptionIsCutAtItsEnd) {
    // The cut depends on the width, so the size is fixed before the caption is read.
    view->resize(PlayerView::viewWidth, PlayerView::viewHeight);
    feed->play("Music", 0.6f);
    EXPECT_EQ(view->classicCaption(), "Now playing: Music");
    // Needed because the feed appends: without it Music would stay listed. No signal goes out
    // until the play() below.
    feed->apps.clear();
    feed->play("A very long application name that the window cannot hold on one line at all", 0.9f);
    const QString shown = view->classicCaption();
    EXPECT_TRUE(shown.startsWith("Now playing: A very long")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The cut text, ellipsis included, has to fit the view's width less 40, measured in the
    // 12-point demi-bold font. A change to the caption's font has to be repeated here.
    EXPECT_LE(QFontMetricsF(KitFonts::system(12, QFont::DemiBold)).horizontalAdvance(shown), PlayerView::viewWidth - 40);
}

TEST_F(PlayerViewTest, ClickingASegmentStoresItsWord) {
    auto* segments = view->segments();
    ASSERT_TRUE(segments->isVisible());
    EXPECT_EQ(segments->accessibleName(), "Style");
    EXPECT_EQ(segments->selected(), 0);  // the default word
    // Clicks the centre of the segment's own rectangle, so the hit test is covered as well as the
    // handler. The stored word, the selected segment and the skin are all expected to change
    // within the click.
    QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(2).center());
    EXPECT_EQ(preferences.string("playerStyle"), "CD");
    EXPECT_EQ(segments->selected(), 2);
    EXPECT_EQ(view->skin()->style(), PlayerStyle::cd);
    QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(3).center());
    EXPECT_EQ(preferences.string("playerStyle"), "Laser Disc");
    EXPECT_EQ(view->skin()->style(), PlayerStyle::laserDisc);
}

TEST_F(PlayerViewTest, AWordThatNamesNoStyleDrawsTheGramophoneAndStaysStored) {
    // Starts from a valid word that is not the default, so drawing the gramophone afterwards is a
    // real change of skin.
    preferences.setString("playerStyle", "Cassette");
    EXPECT_EQ(view->skin()->style(), PlayerStyle::cassette);
    preferences.setString("playerStyle", "cd");
    const int writes = preferences.writeCount();
    EXPECT_EQ(view->skin()->style(), PlayerStyle::gramophone);
    // The skin falls back but the picker does not: -1 means no segment is selected, so the user is
    // not told that Gramophone was chosen.
    EXPECT_EQ(view->segments()->selected(), -1);
    porcelain();
    ASSERT_TRUE(view->porcelain());
    for (auto* key : view->face()->picker()->keys()) EXPECT_FALSE(key->selected()) << key->text().toStdString();
    EXPECT_EQ(view->skin()->style(), PlayerStyle::gramophone);
    EXPECT_EQ(preferences.string("playerStyle"), "cd");
    EXPECT_EQ(preferences.writeCount(), writes + 1);  // only the interface word
}

TEST_F(PlayerViewTest, PorcelainKeysWriteTheExactWord) {
    // With this word the gramophone is already drawn but not stored, so the first key press must
    // write "Gramophone" even though the skin's style stays the same.
    preferences.setString("playerStyle", "cd");
    porcelain();
    auto* face = view->face();
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(view->segments()->isVisible());
    EXPECT_EQ(face->size(), QSize(440, 420));
    EXPECT_EQ(face->picker()->accessibleName(), "Style");
    const auto& keys = face->picker()->keys();
    // The loop indexes words and allCases by key, so the count has to be right first.
    ASSERT_EQ(keys.size(), 4u);
    const char* words[] = {"Gramophone", "Cassette", "CD", "Laser Disc"};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i]->text().toStdString(), words[i]);
        QTest::mouseClick(keys[i], Qt::LeftButton);
        EXPECT_EQ(preferences.string("playerStyle"), words[i]);
        // Ties the order of the keys to the order of allCases; reordering one without the other
        // fails here.
        EXPECT_EQ(view->skin()->style(), PlayerStyles::allCases[i]);
        // Selection is exclusive: after a press, exactly the pressed key is selected.
        for (size_t j = 0; j < keys.size(); ++j) EXPECT_EQ(keys[j]->selected(), i == j);
    }
    // Pressing the selected key writes the same word again.
    const int writes = preferences.writeCount();
    // A key is not a toggle: a second press must leave it selected.
    QTest::mouseClick(keys[3], Qt::LeftButton);
    EXPECT_EQ(preferences.writeCount(), writes + 1);
    EXPECT_TRUE(keys[3]->selected());
    // The keyboard presses keys too.
    keys[1]->setFocus();
    // Space goes to the key just given the focus and must end in the same stored word as a click.
    QTest::keyClick(keys[1], Qt::Key_Space);
    EXPECT_EQ(preferences.string("playerStyle"), "Cassette");
}

TEST_F(PlayerViewTest, PorcelainFaceHostsTheSameSkinAt88PercentAndSwapsBack) {
    feed->play("Music", 0.3f);
    preferences.setString("playerStyle", "Cassette");
    porcelain();
    auto* face = view->face();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(view->skin()->parentWidget(), face);
    EXPECT_DOUBLE_EQ(view->skin()->scale(), 0.88);
    EXPECT_EQ(face->caption(), "Now playing: Music");
    // frameRect() is in the skin's own coordinates; adding the skin's position puts it in the
    // face's, where panelRect() lies.
    const QRectF frame = view->skin()->frameRect().translated(view->skin()->pos());
    // The unscaled frame is 380 by 300, so 0.88 of it is 334.4 by 264.
    EXPECT_NEAR(frame.width(), 334.4, 1e-9);
    EXPECT_NEAR(frame.height(), 264, 1e-9);
    // The tolerance of 1 allows for the widget's position being in whole pixels while the scaled
    // frame is not.
    EXPECT_NEAR(frame.top(), face->panelRect().top() + 8, 1);
    EXPECT_TRUE(face->panelRect().contains(frame));
    // Lacquer at night, porcelain in the sky look.
    EXPECT_TRUE(face->ink().lacquer);
    theme.setSky(true);
    EXPECT_FALSE(face->ink().lacquer);
    // Back in the classic look the style is still the cassette, because the choice lives in the
    // preference store and not in either picker.
    preferences.setString("interface", "current");
    EXPECT_FALSE(view->porcelain());
    EXPECT_EQ(view->skin()->parentWidget(), view.get());
    EXPECT_DOUBLE_EQ(view->skin()->scale(), 1);
    EXPECT_EQ(view->skin()->style(), PlayerStyle::cassette);
    EXPECT_TRUE(view->segments()->isVisible());
    EXPECT_EQ(view->segments()->selected(), 1);
}

TEST_F(PlayerViewTest, ClockRunsOnlyWhilePlayingMotionAllowedAndVisible) {
    EXPECT_FALSE(view->animating());
    feed->play("Music", 0.4f);
    ASSERT_TRUE(view->animating());
    // 1000 / 15 is 66.67 ms, rounded up: an interval of 66 would run slightly faster than 15
    // frames a second.
    EXPECT_EQ(view->animationTimer().interval(), 67);  // 1/15 s, never faster
    EXPECT_DOUBLE_EQ(view->frameTime(), now);
    // Each tick takes the clock's time.
    now += 1.0 / 15;
    // Called by hand in place of the timer, so no event loop has to run.
    view->tick();
    EXPECT_DOUBLE_EQ(view->skin()->time(), now);

    struct Stop {
        const char* what;
        std::function<void()> stop;
        std::function<void()> resume;
    };
    // Each row undoes its own stop, which matters because the next row expects to start from a
    // running view. The reduce-motion row also calls tick() to stop and refresh() to resume; the
    // others make a single call.
    const Stop stops[] = {
        {"paused", [&] { feed->setPaused(true); }, [&] { feed->setPaused(false); }},
        {"reduce motion", [&] { desktop::ReduceMotion::setForTesting(true); view->tick(); },
         [&] { desktop::ReduceMotion::setForTesting(false); view->refresh(); }},
        {"minimised", [&] { view->setWindowVisible(false); }, [&] { view->setWindowVisible(true); }},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.what);
        // Read before the stop, while the clock still stands at the last frame's time.
        const double stoppedAt = view->frameTime();
        s.stop();
        EXPECT_FALSE(view->animating());
        // Stopped, the frame stays where it was.
        now += 5;
        // A late tick after the stop must not move the frame, although the clock is 5 s further
        // on.
        view->tick();
        EXPECT_DOUBLE_EQ(view->frameTime(), stoppedAt);
        // Resumed, it shows the pose for now, not for where it stopped.
        now += 7.25;
        s.resume();
        EXPECT_TRUE(view->animating());
        // now is 12.25 s past the stop by this point. The frame must jump to it, not carry on from
        // stoppedAt.
        EXPECT_DOUBLE_EQ(view->frameTime(), now);
        EXPECT_DOUBLE_EQ(view->skin()->time(), now);
    }
    // Paused routing keeps the caption but stops playing.
    feed->setPaused(true);
    EXPECT_EQ(view->inputs().caption, "Now playing: Music");
    EXPECT_FALSE(view->skin()->playing());
}

TEST_F(PlayerViewTest, SilentApplicationsStillAnimate) {
    // Level 0 is still playing: what starts the clock is an entry in the list, not sound. The tie
    // goes to the first entry.
    feed->play("Quiet", 0);
    feed->play("Also quiet", 0);
    EXPECT_EQ(view->inputs().caption, "Now playing: Quiet");
    EXPECT_TRUE(view->skin()->playing());
    EXPECT_TRUE(view->animating());
}

// The style picker is a control above the skin: the gramophone's notes, which rise beyond the frame,
// pass behind it in both looks and never over it.
TEST_F(PlayerViewTest, TheNotesPassBehindTheStylePicker) {
    feed->play("Music", 0.6f);
    // The classic look comes first because porcelain() is not undone within the loop.
    for (bool porcelainLook : {false, true}) {
        SCOPED_TRACE(porcelainLook ? "porcelain" : "classic");
        if (porcelainLook) porcelain();
        // Fetched after the look has changed, since the switch gives the skin another parent.
        PlayerSkinView* skin = view->skin();
        QWidget* picker = porcelainLook ? static_cast<QWidget*>(view->face()->picker()) : view->segments();
        ASSERT_EQ(picker->parentWidget(), skin->parentWidget());
        // Subtracting the skin's position converts the picker's rectangle to skin coordinates.
        // That holds only for siblings, which the ASSERT above makes sure of.
        const QRect pickerOnSkin = picker->geometry().translated(-skin->pos());
        // Without this overlap the mask check below would pass without proving anything.
        ASSERT_TRUE(skin->rect().intersects(pickerOnSkin)) << "the notes' room reaches the picker";
        EXPECT_FALSE(skin->mask().intersects(pickerOnSkin)) << "the skin draws nothing where the picker is";
        // Guards against an empty mask, which is what Qt returns when none is set: it intersects
        // nothing, so the check above would pass by itself.
        EXPECT_TRUE(skin->mask().contains(skin->frameRect().center().toPoint()));
        // Qt keeps child widgets in stacking order in this list, so a later index means nearer the
        // front.
        const auto siblings = skin->parentWidget()->children();
        EXPECT_GT(siblings.indexOf(picker), siblings.indexOf(skin)) << "the picker lies above the skin";
    }
}

TEST(PorcelainPlayerFaceTest, KeyAndCaptionColoursFollowTheInk) {
    const PorcelainInk paper = PorcelainInk::make(true), lacquer = PorcelainInk::make(false);
    EXPECT_EQ(PorcelainPlayerFace::captionColor(paper), QColor(20, 20, 20));
    EXPECT_EQ(PorcelainPlayerFace::captionColor(lacquer), QColor(244, 239, 230));
    EXPECT_EQ(PorcelainStyleKey::labelColor(paper, false), QColor(20, 20, 20));
    EXPECT_EQ(PorcelainStyleKey::labelColor(lacquer, false), QColor(244, 239, 230));
    // On paper the fill and the unselected label are the same 20, 20, 20, so text on the fill
    // needs the light selected colour. Lacquer goes the other way: dark text on a gold fill.
    EXPECT_EQ(PorcelainStyleKey::labelColor(paper, true), QColor(243, 226, 196));
    EXPECT_EQ(PorcelainStyleKey::labelColor(lacquer, true), QColor(11, 11, 11));
    EXPECT_EQ(PorcelainStyleKey::fillColor(paper), QColor(20, 20, 20));
    EXPECT_EQ(PorcelainStyleKey::fillColor(lacquer), QColor(201, 164, 106));
}

TEST(PorcelainPlayerFaceTest, LongCaptionsShrinkTo70PercentThenAreCut) {
    const double width = 400;
    const auto shortOne = PorcelainPlayerFace::fitCaption("Now playing: Music", width);
    EXPECT_EQ(shortOne.text, "Now playing: Music");
    // The size of a caption that fits is the baseline for the shrinking checked below.
    const double full = shortOne.font.pointSizeF();
    // Eighty wide letters do not fit even at 70 percent, so both steps apply: the font stops at
    // its smallest size, then the text is cut.
    const auto longOne = PorcelainPlayerFace::fitCaption("Now playing: " + QString(80, QChar('W')), width);
    EXPECT_NEAR(longOne.font.pointSizeF() / full, 0.7, 0.01);
    EXPECT_TRUE(longOne.text.endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetricsF(longOne.font).horizontalAdvance(longOne.text), width);
    // The case in between: a little too wide at full size, so the font shrinks but no letter is
    // lost.
    const auto slightly = PorcelainPlayerFace::fitCaption("Now playing: " + QString(24, QChar('n')), width);
    EXPECT_FALSE(slightly.text.endsWith(QChar(0x2026)));
    EXPECT_LT(slightly.font.pointSizeF(), full);
}

TEST(PlayerSkinViewTest, NeedlesShowTheFirstLevelAtOnceAndEaseToEachNewOne) {
    double t = 100;
    PlayerSkinView skin;
    // The easing runs on this clock, not on the frame time given to setFrame, so only a change of
    // t moves the needles.
    skin.setSteadyClockForTesting([&] { return t; });
    skin.setStyle(PlayerStyle::cassette);
    // The first level has no earlier pose to ease from, so the needles jump to it: 0.625 is full
    // scale, 45 and 43.2.
    skin.setFrame(5, 0.625, true, "Music", QImage());
    EXPECT_DOUBLE_EQ(skin.needles().left, 45);
    EXPECT_DOUBLE_EQ(skin.needles().right, 43.2);
    skin.setFrame(5.1, 0.3125, true, "Music", QImage());
    // The new target is 0, but t has not moved yet, so the needle still stands at 45.
    EXPECT_DOUBLE_EQ(skin.needles().left, 45);
    t += 0.06;
    EXPECT_GT(skin.needles().left, 0);
    EXPECT_LT(skin.needles().left, 22.5);  // ease-out: more than half the way at half the time
    // The 0.96 ratio holds during the movement too, not just at its ends.
    EXPECT_DOUBLE_EQ(skin.needles().right, skin.needles().left * 0.96);
    // Makes 0.13 s in all, just past the 0.12 s the movement takes.
    t += 0.07;
    EXPECT_DOUBLE_EQ(skin.needles().left, 0);
    EXPECT_DOUBLE_EQ(skin.needles().right, 0);
    // Stopping does not move them: they follow the level alone.
    skin.setFrame(5.2, 0.3125, false, "Music", QImage());
    EXPECT_DOUBLE_EQ(skin.needles().left, 0);
}

// The notes rise beyond the skin's frame, and only while playing.
TEST(PlayerSkinsTest, GramophoneNotesRiseAboveTheFrameWhilePlaying) {
    // Counts the pixels with any ink well above the frame. The image is taller and wider than the
    // frame so that drawing beyond it is not clipped away.
    auto inkAbove = [](bool playing) {
        QImage image(440, 420, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.translate(30, 100);  // the frame starts 100 points down
        PlayerSkinInputs in;
        // At time 0 the notes are already spread along their path, one at phase 0 and the next at
        // 1/3, so a single frame is enough.
        in.time = 0;
        in.playing = playing;
        PlayerSkins::paint(p, PlayerStyle::gramophone, in);
        // Ends painting before the pixels are read.
        p.end();
        int marked = 0;
        // The horn reaches 5 points above the frame; only the notes rise further.
        for (int y = 0; y < 85; ++y)
            for (int x = 0; x < image.width(); ++x) marked += qAlpha(image.pixel(x, y)) > 0;
        return marked;
    };
    EXPECT_GT(inkAbove(true), 20);
    EXPECT_EQ(inkAbove(false), 0);
}

TEST(PlayerSkinsTest, LaserDiscLampLightsOnlyWhilePlaying) {
    // Every skin paints; the lamp's green shows only while playing.
    auto greenPixels = [](bool playing) {
        // The image is exactly the size of the unscaled frame, so no translation is needed.
        QImage image(380, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        PlayerSkinInputs in;
        in.time = 90;
        in.playing = playing;
        PlayerSkins::paint(p, PlayerStyle::laserDisc, in);
        p.end();
        int n = 0;
        // Searches only the lower 120 rows, which leaves any green higher up out of the count.
        for (int y = 180; y < 300; ++y)
            for (int x = 0; x < 380; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The comparison adds 1 for a pixel that is clearly green: strong in green and
                // limited in both red and blue, so white or grey parts do not count.
                n += c.green() > 150 && c.red() < 120 && c.blue() < 140;
            }
        return n;
    };
    EXPECT_GT(greenPixels(true), 20);
    EXPECT_EQ(greenPixels(false), 0);
}

}  // namespace
}  // namespace quill
