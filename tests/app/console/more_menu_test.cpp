// The More menu on the simulated world: its items in order, what is enabled when, the pickers and the
// duck depth it marks, and items acting on the model.
#include "app/console/about_panel.h"
#include "app/console/header_bar.h"
#include "app/console/more_menu.h"
#include "tests/app/console/console_fixture.h"

#include <QMenu>

namespace quill::test {
namespace {

// Checks the More menu by building it afresh from the model and looking items up by the text they
// show. A test changes the model and reads an item's enabled or marked state, or triggers an item
// and reads the model back. The helpers hold no menu between calls, so a lookup made after a model
// change sees the menu as it would open then. Pickers are items with a submenu, whose options are
// that submenu's actions.
class More : public ConsoleFixture {
protected:
    // The console is built on the first call, so a test can start from the menu or the model
    // without opening a view itself.
    MoreMenu& menuKey() {
        if (!view) console();
        return *view->headerBar()->moreMenu();
    }
    // The item of the freshly built menu with this text (a submenu's action for a picker).
    QAction* item(const QString& text) {
        for (QAction* a : menuKey().buildMenu()->actions())
            if (a->text() == text) return a;
        // A null result is meaningful: the ducking test uses it to prove that an item is absent.
        return nullptr;
    }
    // The marked option of a picker.
    QString marked(const QString& picker) {
        QAction* a = item(picker);
        // A missing picker gives a text of its own, while a picker with no option checked gives an
        // empty string, so a failed comparison tells the two apart.
        if (!a || !a->menu()) return QStringLiteral("<no picker>");
        for (QAction* o : a->menu()->actions())
            if (o->isChecked()) return o->text();
        return QString();
    }
    std::vector<QString> options(const QString& picker) {
        std::vector<QString> out;
        if (QAction* a = item(picker))
            for (QAction* o : a->menu()->actions()) out.push_back(o->text());
        return out;
    }
};

TEST_F(More, TheItemsInOrder) {
    std::vector<QString> texts;
    // Separators are written as "---" so that their place in the order is compared along with the
    // items.
    for (QAction* a : menuKey().buildMenu()->actions()) texts.push_back(a->isSeparator() ? QStringLiteral("---") : a->text());
    const std::vector<QString> expected{
        "Open at Login", "Guitar Strum on Launch", "Sky Look", "Interface", "Narrow Strips",
        "Remember Solo After Quitting", "Sync Speakers Automatically", "Route Clock", "Show Lock (Meta+Ctrl+Alt+L)",
        "Set All Outputs to 48 kHz", "Reset Counters", "Hold Computer Output on Built-in Speakers", "Everything Else Plays On",
        "Clock Master", "---", "Show Apps Taken Off the Console", "Show Events", "Export Diagnostics\u2026",
        "Calibrate Speakers\u2026", "Auto-Duck for Calls", "Duck Depth", "Help", "Setup Guide\u2026", "About Quillotone"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(menuKey().toolTip(), "More");
    EXPECT_EQ(options("Interface"), (std::vector<QString>{"Console", "Porcelain"}));
    EXPECT_EQ(options("Route Clock"), (std::vector<QString>{"Automatic (recommended)", "Correct to speaker (smooth drift)",
                                                           "Fixed ratio (no drift correction)"}));
    // The labels use the minus sign U+2212, not a hyphen; a lookup or comparison with "-6 dB"
    // would not match.
    EXPECT_EQ(options("Duck Depth"), (std::vector<QString>{"\u22126 dB", "\u221212 dB", "\u221218 dB"}));
    const auto everything = options("Everything Else Plays On");
    // Stops the test before the indexing below could read past the end of a short list.
    ASSERT_GE(everything.size(), 4u);
    EXPECT_EQ(everything[0], "Previous Computer Output");
    EXPECT_EQ(everything[1], "Built-in Speakers");
    // From the third option on, the names come from the model, so the expected text is read from
    // there instead of being written out.
    EXPECT_EQ(everything[2], QString::fromStdString(model->outputs()[0].name));
    EXPECT_EQ(options("Clock Master").front(), "Automatic (Built-in)");
}

TEST_F(More, EnablingUnderShowLockAndWithoutTheHeldOutput) {
    // The first two fields are set on the model, the other three are the expected enabled states.
    // The rows amount to: the rate item needs show lock off, "Everything Else Plays On" needs the
    // held output, and "Clock Master" needs both conditions, so it is enabled in the first row
    // alone.
    struct Case { bool showLock, anchor; bool rate, everything, clock; };
    const Case cases[] = {
        {false, true, true, true, true},
        {true, true, false, true, false},
        {false, false, true, false, false},
        {true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "show lock " << c.showLock << ", held " << c.anchor);
        model->setShowLock(c.showLock);
        model->setAnchorOutput(c.anchor);
        EXPECT_EQ(item("Set All Outputs to 48 kHz")->isEnabled(), c.rate);
        EXPECT_EQ(item("Everything Else Plays On")->isEnabled(), c.everything);
        EXPECT_EQ(item("Clock Master")->isEnabled(), c.clock);
        EXPECT_TRUE(item("Reset Counters")->isEnabled());
    }
    // Disabled pickers still mark the stored choice.
    model->setAnchorOutput(true);
    // The choice is made while the held output is on, and only then is that output switched off,
    // so the mark read next has to come from the stored value of a disabled picker.
    model->setEverythingElse("anchor");
    model->setAnchorOutput(false);
    EXPECT_EQ(marked("Everything Else Plays On"), "Built-in Speakers");
    model->setAnchorOutput(true);
    model->setShowLock(false);
}

TEST_F(More, DuckDepthMarksTheNearestOptionAndChoosingSetsIt) {
    // 9 lies 3 away from both 6 and 12, and 15 lies 3 away from both 12 and 18: a tie goes to the
    // smaller depth. 3 and 30 lie outside the options and go to the nearest end, 6 and 18.
    EXPECT_EQ(MoreMenu::shownDuckDepth(9), 6);
    EXPECT_EQ(MoreMenu::shownDuckDepth(15), 12);
    EXPECT_EQ(MoreMenu::shownDuckDepth(3), 6);
    EXPECT_EQ(MoreMenu::shownDuckDepth(30), 18);
    // The picker is enabled only with ducking on, which the assertion before the trigger depends
    // on.
    model->setDuckEnabled(true);
    const std::pair<float, QString> cases[] = {{9, "\u22126 dB"}, {15, "\u221212 dB"}, {3, "\u22126 dB"}, {30, "\u221218 dB"}};
    for (const auto& [depth, shown] : cases) {
        model->setDuckDepth(depth);
        EXPECT_EQ(marked("Duck Depth"), shown) << depth;
    }
    // The last case stored 30 and the menu marked 18 for it; the model must still hold 30, since
    // only choosing an option writes a depth.
    EXPECT_EQ(model->duckSettings().depthDB, 30) << "showing never changes the stored depth";
    QAction* picker = item("Duck Depth");
    ASSERT_TRUE(picker->isEnabled());
    // Index 1 is the 12 dB option, so the stored 30 is replaced by exactly 12.
    picker->menu()->actions()[1]->trigger();
    EXPECT_EQ(model->duckSettings().depthDB, 12);
    model->setDuckEnabled(false);
    EXPECT_FALSE(item("Duck Depth")->isEnabled());
}

TEST_F(More, DuckingNowShowsOnlyWhileACallDucks) {
    EXPECT_EQ(item("Ducking now"), nullptr);
    model->setDuckEnabled(true);
    model->setCallApp(true, stranger(kCall, "Call"));
    server->setProcessOutput(process(504), true);
    // Time has to run before the model reacts to the sound. The assertion after it makes sure the
    // call really ducks, so a missing item points to the menu and not to the set-up.
    settle(1.0);
    ASSERT_TRUE(model->isDucking());
    QAction* ducking = item("Ducking now");
    ASSERT_NE(ducking, nullptr);
    EXPECT_FALSE(ducking->isEnabled()) << "a line of text, never clickable";
    server->setProcessOutput(process(504), false);
    settle(4.0);
    ASSERT_FALSE(model->isDucking());
    EXPECT_EQ(item("Ducking now"), nullptr);
}

TEST_F(More, ItemsActOnTheModel) {
    item("Narrow Strips")->trigger();
    EXPECT_TRUE(model->compactStrips());
    item("Remember Solo After Quitting")->trigger();
    EXPECT_TRUE(model->rememberSolo());
    // Index 2 is the fixed ratio, the last of the three options checked in the order test.
    item("Route Clock")->menu()->actions()[2]->trigger();
    EXPECT_EQ(model->routeClock(), RouteClockMode::fixed);
    EXPECT_EQ(marked("Route Clock"), "Fixed ratio (no drift correction)");
    item("Interface")->menu()->actions()[1]->trigger();
    EXPECT_EQ(ThemeState::shared().interface(), Interface::porcelain);
    // The theme state has changed already; pending events are run before the view is asked which
    // look it has built.
    QApplication::processEvents();
    EXPECT_EQ(view->builtLookID(), "porcelain-dark");

    // With nothing taken off the console the item is disabled, so an entry is hidden first to give
    // it something to bring back.
    EXPECT_FALSE(item("Show Apps Taken Off the Console")->isEnabled());
    model->hide(entry(kRadio));
    ASSERT_FALSE(model->hiddenIDs().empty());
    item("Show Apps Taken Off the Console")->trigger();
    EXPECT_TRUE(model->hiddenIDs().empty());

    item("Show Events")->trigger();
    EXPECT_TRUE(model->showingEvents());
    // The item's text follows the state, so once events are showing it must be looked up under its
    // new name.
    ASSERT_NE(item("Hide Events"), nullptr);
    item("Hide Events")->trigger();
    EXPECT_FALSE(model->showingEvents());

    item("Calibrate Speakers\u2026")->trigger();
    EXPECT_TRUE(model->showingCalibration());
    item("Help")->trigger();
    EXPECT_TRUE(model->showingHelp());

    item("Setup Guide\u2026")->trigger();  // no hook: nothing happens
    int guides = 0;
    model->openSetupGuide = [&] { ++guides; };
    item("Setup Guide\u2026")->trigger();
    // Exactly one call: the trigger made before the hook was set is not kept and delivered later.
    EXPECT_EQ(guides, 1);

    item("About Quillotone")->trigger();
    ASSERT_NE(AboutPanel::current(), nullptr);
    EXPECT_TRUE(AboutPanel::current()->isVisible());
    // The panel is reached through a static accessor and not through the view, so the test closes
    // it itself rather than leave it open.
    AboutPanel::current()->close();
}

}  // namespace
}  // namespace quill::test
