// The menu-bar mixer: its rules and texts, the level bar, list heights, both looks followed live, the
// row faders dragged with the mouse and an output chosen from a row's menu heard there.
#include "tests/app/shell/shell_fixture.h"

#include "app/kit/state/fader_law.h"
#include "app/kit/state/console_palette.h"
#include "app/shell/menu_bar_mixer.h"
#include "core/state/settings.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <cmath>

namespace quill::test {
namespace {

// Gives the tests two helpers on top of the shell fixture: one brings up the popover and hands
// back its mixer, the other finds a row by its application.
class Mixer : public ShellFixture {
protected:
    // Goes the user's way, by a click on the status item, and handles the events this posts before
    // it reaches for the popover. The mixer returned still belongs to that popover.
    MenuBarMixer& open() {
        app().statusItemClicked(false);
        QApplication::processEvents();
        return *app().popover()->mixer();
    }
    // Searches the rows as they stand now and gives null when the application has none. The tests
    // call it again after each change rather than keep a pointer, so they still hold if the rows
    // were rebuilt.
    MixerRow* row(MenuBarMixer& mixer, const std::string& id) {
        for (auto* r : mixer.rows())
            if (r->entry().identity.bundleID == id) return r;
        return nullptr;
    }
};

TEST(MenuBarLevelRules, ThresholdsRolesAndLitSegments) {
    // Eight segments divide the 48 dB below full scale into seven equal steps of 48/7 = 6.857143
    // dB, so threshold n is -48 + n * 6.857143: n = 1 gives -41.142857 and n = 7 gives 0.
    const double thresholds[] = {-48, -41.142857, -34.285714, -27.428571, -20.571429, -13.714286, -6.857143, 0};
    for (int n = 0; n < 8; ++n) EXPECT_NEAR(MenuBarLevel::threshold(n, 8), thresholds[n], 1e-5);
    EXPECT_EQ(MenuBarLevel::role(7, 8), MenuBarLevel::Role::danger);
    EXPECT_EQ(MenuBarLevel::role(6, 8), MenuBarLevel::Role::warn);
    EXPECT_EQ(MenuBarLevel::role(5, 8), MenuBarLevel::Role::ok);
    struct Case {
        float level;
        int lit;
    };
    // Exactly -48 dB as a float (20 log10 of it is -48.0000004) lights the first segment; the float below
    // it does not. Exactly -6.857143 dB lights the seventh.
    const float minus48 = float(std::pow(10.0, -48.0 / 20));
    // A level lights each segment whose threshold it reaches: 0.5 is -6.02 dB, above -6.857 but
    // below 0, so seven light. 0.00398 is about -48.002 dB and lights none, while 0.0039811 is
    // just above -48 and lights one. Zero and negative levels have no decibel value and must stay
    // dark; 2.0 is over full scale and stops at eight.
    const Case cases[] = {{0.0f, 0},     {-1.0f, 0}, {1.0f, 8},
                          {0.5f, 7},     {0.00398f, 0}, {0.0039811f, 1},
                          {2.0f, 8},     {minus48, 1}, {std::nextafter(minus48, 0.0f), 0},
                          {float(std::pow(10.0, MenuBarLevel::threshold(6, 8) / 20)), 7}};
    for (const auto& c : cases) {
        int lit = 0;
        for (int n = 0; n < 8; ++n) lit += MenuBarLevel::lit(c.level, n, 8);
        EXPECT_EQ(lit, c.lit) << c.level;
    }
}

TEST(MenuBarMixerRules, ListHeights) {
    // The machined list is 66 high for one row and grows by 72 a row; the porcelain one starts at
    // 70 and grows by 71. Both reach 354 at five rows and stay there for a sixth. Entry 0 only
    // lets n index the table directly, as the loop starts at 1.
    const int machined[] = {0, 66, 138, 210, 282, 354, 354};
    const int porcelain[] = {0, 70, 141, 212, 283, 354, 354};
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(MenuBarMixerLogic::listHeight(n, false), machined[n]) << n;
        EXPECT_EQ(MenuBarMixerLogic::listHeight(n, true), porcelain[n]) << n;
    }
}

TEST_F(Mixer, RowsTextsAndLampsFollowTheModel) {
    // The player plays and is routed; the browser is open and silent with a saved route; a third open
    // application without one gets no row.
    RunningApplication stray;
    stray.pid = 503;
    stray.bundleID = "com.example.stray";
    stray.localizedName = "Stray";
    running->apps.push_back(stray);
    launch({route(kPlayer, kUSB, "USB DAC"), route(kBrowser, kSpeakers, "Speakers", "Browser")}, true);
    pump(0.5);
    MenuBarMixer& mixer = open();
    pump(0.3);
    ASSERT_EQ(mixer.rows().size(), 2u);
    EXPECT_EQ(mixer.rows()[0]->entry().identity.bundleID, kPlayer) << "playing first";
    EXPECT_EQ(mixer.rows()[1]->entry().identity.bundleID, kBrowser);
    // 138 is the machined height for two rows, so the stray application has added no space either.
    EXPECT_EQ(mixer.list()->height(), 138);
    EXPECT_EQ(mixer.headingText(), "Playing now");
    EXPECT_EQ(mixer.pauseKey()->text(), "Pause Routing");
    EXPECT_EQ(mixer.scenesMenu()->text(), "Scenes");
    EXPECT_FALSE(mixer.warning()->isVisible());
    MixerRow* player = row(mixer, kPlayer);
    EXPECT_TRUE(player->live());
    EXPECT_TRUE(player->lampOn());
    EXPECT_EQ(player->lampColour(), Console::green());
    EXPECT_EQ(player->outputMenu()->toolTip(), "Choose where Player plays");

    // The scene is made from the very routes now saved, so it matches the present state and the
    // menu shows its name instead of the plain "Scenes".
    settings->setScenes({scene("Now", settings->file().routes)});
    model().refreshScenes();
    EXPECT_EQ(mixer.scenesMenu()->text(), "Scene: Now");
    QTest::mouseClick(mixer.pauseKey(), Qt::LeftButton);
    EXPECT_TRUE(model().paused());
    EXPECT_EQ(mixer.headingText(), "Routing paused");
    EXPECT_EQ(mixer.pauseKey()->text(), "Resume Routing");
    // Pausing leaves the row in the list: it stops being live and its lamp turns from green to
    // cyan.
    EXPECT_FALSE(row(mixer, kPlayer)->live());
    EXPECT_EQ(row(mixer, kPlayer)->lampColour(), Console::cyan());

    model().setNotice(Notice("refused", true));
    EXPECT_TRUE(mixer.warning()->isVisible());
    model().setNotice(std::nullopt);
    EXPECT_FALSE(mixer.warning()->isVisible());
}

// A row's output name shows whole where the row has room for it, in both looks: "System Default" with
// the default output's name is not cut in the middle.
TEST_F(Mixer, AnOutputNameShowsWholeWhereTheRowHasRoom) {
    launch({route(kPlayer, std::string(AppRoutePreference::systemDefaultUID), "System Default")}, true);
    pump(0.5);
    for (const bool porcelain : {false, true}) {
        SCOPED_TRACE(porcelain ? "porcelain" : "machined");
        // The preference is written before the popover opens, so this covers a mixer that comes up
        // in the look; the change while open has its own test.
        desktop::Preferences::standard().set("interface", porcelain ? "porcelain" : "current");
        MenuBarMixer& mixer = open();
        pump(0.3);
        ASSERT_EQ(mixer.porcelain(), porcelain);
        MenuBarOutputMenu* menu = row(mixer, kPlayer)->outputMenu();
        ASSERT_TRUE(menu->text().startsWith(QStringLiteral("System Default ("))) << menu->text().toStdString();
        // The widget must be at least as wide as the text drawn in its own font, since a narrower
        // one would have to shorten it.
        EXPECT_GE(menu->width(), QFontMetrics(menu->font()).horizontalAdvance(menu->text()))
            << menu->text().toStdString() << " is cut";
        // Closed so that the next pass opens the popover anew under the other preference.
        app().popover()->close();
        QApplication::processEvents();
    }
    // Takes the key out again so that the chosen look does not outlast this test.
    desktop::Preferences::standard().remove("interface");
}

TEST_F(Mixer, NothingPlayingShowsThePlaceholder) {
    // The first process of the small world stops sending output, and the server is made from that
    // world before launch. With no saved routes either, no application qualifies for a row.
    hal::WorldSpec quiet = smallWorld();
    quiet.processes[0].runningOutput = false;
    makeServer(quiet);
    launch({}, true);
    pump(0.3);
    MenuBarMixer& mixer = open();
    EXPECT_TRUE(mixer.rows().empty());
    EXPECT_TRUE(mixer.emptyLabel()->isVisible());
    EXPECT_FALSE(mixer.list()->isVisible());
    auto* label = mixer.emptyLabel()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), MenuBarMixerLogic::emptyText);
}

TEST_F(Mixer, TheLookFollowsTheInterfacePreferenceWhileOpen) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.3);
    MenuBarMixer& mixer = open();
    auto& store = desktop::Preferences::standard();
    struct Case {
        // An empty value stands for a missing key: the loop removes the preference instead of
        // setting it.
        std::optional<desktop::PreferenceValue> value;
        bool porcelain;
    };
    // Only the exact text "porcelain" selects that look. A capital letter, a number or a missing
    // key falls back to the machined one. The second "porcelain" comes just before the removal so
    // that the removal has a look to change.
    const Case cases[] = {{desktop::PreferenceValue("porcelain"), true}, {desktop::PreferenceValue("current"), false},
                          {desktop::PreferenceValue("Porcelain"), false}, {desktop::PreferenceValue(1), false},
                          {desktop::PreferenceValue("porcelain"), true}, {std::nullopt, false}};
    for (const auto& c : cases) {
        if (c.value) store.set("interface", *c.value);
        else store.remove("interface");
        // No events are handled between the store's change and these checks, so the mixer must
        // have changed its look and height by the time set or remove returns. 70 and 66 are the
        // one-row heights.
        EXPECT_EQ(mixer.porcelain(), c.porcelain);
        EXPECT_EQ(mixer.list()->height(), c.porcelain ? 70 : 66);
        EXPECT_EQ(mixer.width(), 340);
    }
}

TEST_F(Mixer, FaderDragsSetTheVolume) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.3);
    MenuBarMixer& mixer = open();
    MixerRow* player = row(mixer, kPlayer);
    ASSERT_NE(player, nullptr);
    MixerFader* fader = player->fader();
    // Unity gain sits at three quarters of the travel, which leaves the top quarter for boost.
    EXPECT_DOUBLE_EQ(fader->position(), 0.75);
    struct Case {
        double position;
        double gain;
        double tolerance;
    };
    // 1.2 and -0.2 lie beyond the ends and must be held to them: the top is about +12 dB, a gain
    // of 3.98, and the bottom is exactly 0, hence no tolerance. The inner positions get some, as
    // the mouse lands on whole pixels.
    const Case cases[] = {{1.2, 3.98, 0.01}, {0.75, 1.0, 0.02}, {0.375, 0.25, 0.01}, {-0.2, 0.0, 0.0}};
    for (const auto& c : cases) {
        // Every drag starts at the middle, wherever the last one left the fader. The gain must
        // follow from where the pointer ends, not from how far it moved.
        const QPoint start(int(std::lround(fader->xAt(0.5))), fader->height() / 2);
        // The end point is extended along the line from xAt(0) to xAt(1), so positions outside 0
        // to 1 become points past the track without asking xAt for them.
        const QPoint end(int(std::lround(fader->xAt(0) + c.position * (fader->xAt(1) - fader->xAt(0)))), fader->height() / 2);
        QTest::mousePress(fader, Qt::LeftButton, {}, start);
        QTest::mouseMove(fader, end);
        QTest::mouseRelease(fader, Qt::LeftButton, {}, end);
        EXPECT_NEAR(settings->file().routes.at(0).volume, c.gain, c.tolerance) << c.position;
    }
    // A volume changed elsewhere moves the fader when the model republishes it.
    model().refresh();
    // The last drag ended below the bottom, so the model must start from 0 here; otherwise the
    // later move to 1.0 would prove nothing.
    ASSERT_DOUBLE_EQ(model().playing().front().volume(), 0.0);
    model().setVolume(1.0, model().playing().front());
    pump(0.3);
    model().refresh();
    ASSERT_NE(row(mixer, kPlayer), nullptr);
    EXPECT_DOUBLE_EQ(model().playing().front().volume(), 1.0);
    EXPECT_DOUBLE_EQ(row(mixer, kPlayer)->entry().volume(), 1.0);
    EXPECT_DOUBLE_EQ(row(mixer, kPlayer)->fader()->position(), 0.75);
}

TEST_F(Mixer, AnOutputChosenInARowsMenuIsHeardThere) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.5);
    ASSERT_GT(tone(kUSB), 0.05f);
    MenuBarMixer& mixer = open();
    MenuBarOutputMenu* menu = row(mixer, kPlayer)->outputMenu();
    // Fills the menu with the present outputs without popping it up, which would need a user to
    // close it.
    menu->rebuild();
    QStringList titles;
    QAction* phones = nullptr;
    for (QAction* a : menu->menu()->actions()) {
        // Each entry becomes one string, "-" for a separator and a trailing "*" for a ticked item,
        // so that order, grouping and tick are compared at once.
        titles << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
        if (a->text() == "Phones") phones = a;
    }
    EXPECT_EQ(titles, QStringList({"System Default", "-", "Phones", "Speakers", "USB DAC*"}));
    ASSERT_NE(phones, nullptr);
    phones->trigger();
    // Time for the new route to take effect and for the tone to fade from the old output. Both are
    // measured, so a sound that played on in two places would fail.
    pump(0.6);
    EXPECT_GT(tone(kPhones), 0.05f);
    EXPECT_LT(tone(kUSB), 0.01f);
    EXPECT_EQ(row(mixer, kPlayer)->outputMenu()->text(), "Phones");

    // "System Default": back where the system sends it.
    menu = row(mixer, kPlayer)->outputMenu();
    menu->rebuild();
    // The first action is "System Default", as the list of titles above established. In this world
    // the system's default output is the speakers, so the tone must turn up there.
    menu->menu()->actions()[0]->trigger();
    pump(0.6);
    EXPECT_GT(tone(kSpeakers), 0.05f);
    EXPECT_LT(tone(kPhones), 0.01f);
}

TEST_F(Mixer, TheMuteKeyMutesTheApplication) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.3);
    MenuBarMixer& mixer = open();
    QTest::mouseClick(row(mixer, kPlayer)->muteKey(), Qt::LeftButton);
    pump(0.3);
    // The mute is checked twice: first as the model reports it after a refresh, then as silence at
    // the output the application is routed to.
    model().refresh();
    EXPECT_TRUE(model().playing().front().muted());
    pump(0.5);
    EXPECT_LT(tone(kUSB), 0.01f);
}

}  // namespace
}  // namespace quill::test
