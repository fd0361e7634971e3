// The main menu bar, its validation and Scenes menu; the status item with its menu and popover.
#include "tests/app/shell/shell_fixture.h"

#include "app/shell/menu_bar_mixer.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "tests/support/active_window.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QTest>

namespace quill::test {
namespace {

// Items are looked up by their visible text, the way a user finds them. item() needs a menu title
// that exists, and an item whose title changes has to be fetched before the change.
class Menus : public ShellFixture {
protected:
    QMenu* menu(const QString& title) {
        for (QAction* a : app().mainMenu()->actions())
            if (a->text() == title) return a->menu();
        return nullptr;
    }
    QAction* item(const QString& menuTitle, const QString& title) {
        for (QAction* a : menu(menuTitle)->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    // Opens the menu as the user would: validation runs first.
    void open(QMenu* m) { emit m->aboutToShow(); }
    // Replaces the saved scenes with "Scene 1" up to "Scene count", all holding the same routes;
    // by default they hold none.
    void saveScenes(int count, const std::vector<AppRoutePreference>& routes = {}) {
        std::vector<ConsoleScene> scenes;
        for (int i = 0; i < count; ++i) scenes.push_back(scene("Scene " + std::to_string(i + 1), routes));
        settings->setScenes(scenes);
        model().refreshScenes();
    }
};

TEST_F(Menus, TitlesAndChordsOfTheMainMenu) {
    launch({}, true);
    struct Row {
        const char* menu;
        const char* title;
        const char* keys;  // portable text; empty: no chord
    };
    // The Scenes menu has no rows here, because its items depend on the saved scenes; only its
    // place in the bar is checked. "About Quillotone" stands under two menus, so a row names its
    // menu as well.
    const Row rows[] = {
        {"Quillotone", "About Quillotone", ""}, {"Quillotone", "Open at Login", ""},
        {"Quillotone", "Guitar Strum on Launch", ""}, {"Quillotone", "Hide Quillotone", "Ctrl+H"},
        {"Quillotone", "Show All", ""},
        {"Quillotone", "Quit Quillotone", "Ctrl+Q"},
        {"File", "Set Up App…", "Ctrl+N"}, {"File", "Export Diagnostics…", ""}, {"File", "Close Window", "Ctrl+W"},
        {"Edit", "Undo", "Ctrl+Z"}, {"Edit", "Redo", "Ctrl+Shift+Z"}, {"Edit", "Undo History…", "Ctrl+Alt+Z"},
        {"Edit", "Cut", "Ctrl+X"}, {"Edit", "Copy", "Ctrl+C"}, {"Edit", "Paste", "Ctrl+V"}, {"Edit", "Select All", "Ctrl+A"},
        {"View", "Enter Full Screen", "Ctrl+Meta+F"}, {"View", "Show Events", "Ctrl+Alt+E"},
        {"View", "Narrow Strips", "Ctrl+Alt+N"},
        {"Window", "Minimize", "Ctrl+M"}, {"Window", "Zoom", ""}, {"Window", "Quillotone", "Ctrl+0"},
        {"Window", "Now Playing", "Ctrl+P"}, {"Window", "Visualizer", "Ctrl+Shift+V"},
        {"Help", "Quillotone Help", "Ctrl+?"}, {"Help", "Setup Guide…", ""}, {"Help", "About Quillotone", ""},
    };
    QStringList bar;
    for (QAction* a : app().mainMenu()->actions()) bar << a->text();
    EXPECT_EQ(bar, QStringList({"Quillotone", "File", "Edit", "View", "Scenes", "Window", "Help"}));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.menu) + " / " + r.title);
        QAction* a = item(r.menu, r.title);
        ASSERT_NE(a, nullptr);
        // An empty text gives an empty key sequence, which equals that of an item without a chord.
        EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromUtf8(r.keys)));
        if (*r.keys) {
            // Qt's default context would limit the chord to the window that holds the action.
            EXPECT_EQ(a->shortcutContext(), Qt::ApplicationShortcut) << "works in every window";
        }
    }
}

TEST_F(Menus, ValidationNamesUndoAndRedoAndFollowsTheModel) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    // The player has to be in playing() before front() is taken from it below.
    pump(0.5);
    QMenu* edit = menu("Edit");
    open(edit);
    // With no edit to name, the titles are the bare words and both items are disabled.
    EXPECT_EQ(edit->actions()[0]->text(), "Undo");
    EXPECT_FALSE(edit->actions()[0]->isEnabled());
    EXPECT_EQ(edit->actions()[1]->text(), "Redo");
    EXPECT_FALSE(edit->actions()[1]->isEnabled());

    // Moving the player to the speakers is an undoable edit, which gives the Undo item a name to
    // show.
    model().setOutput(std::string(kSpeakers), model().playing().front());
    open(edit);
    EXPECT_EQ(edit->actions()[0]->text().toStdString(), "Undo " + *model().undoState().undoName);
    EXPECT_TRUE(edit->actions()[0]->isEnabled());
    edit->actions()[0]->trigger();
    // Titles and enabled states are brought up to date when the menu opens, so it is opened again
    // after each change.
    open(edit);
    EXPECT_TRUE(edit->actions()[1]->isEnabled());
    EXPECT_TRUE(edit->actions()[1]->text().startsWith("Redo "));

    // The events item names what choosing it does; the check marks read the model.
    QAction* events = item("View", "Show Events");
    events->trigger();
    open(menu("View"));
    EXPECT_EQ(events->text(), "Hide Events");
    // The status changes behind the model's back; opening the menu has to pick it up.
    loginItem->current = LoginItem::Status::enabled;
    open(menu("Quillotone"));
    EXPECT_EQ(item("Quillotone", "Open at Login")->isChecked(), model().loginItemEnabled());
    EXPECT_TRUE(item("Quillotone", "Open at Login")->isChecked());
    EXPECT_TRUE(item("Quillotone", "Guitar Strum on Launch")->isChecked());
    // The check mark was on, so choosing the item stores false.
    item("Quillotone", "Guitar Strum on Launch")->trigger();
    EXPECT_EQ(preferences->boolValue("playsLaunchSound"), false);
}

TEST_F(Menus, TypingIsUndoneBeforeConsoleEdits) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.5);
    model().setOutput(std::string(kSpeakers), model().playing().front());
    // Taken after the console edit, so the comparison at the end shows that undoing the text left
    // this edit alone.
    const auto before = model().undoState();
    app().showWindow();
    auto* field = new QLineEdit(app().consoleWindow());
    field->show();
    field->setFocus();
    // The window must be active, or the application reports no focus widget and the undo would not
    // go to the field.
    ASSERT_TRUE(test::activate(app().consoleWindow()));
    QTest::keyClicks(field, "abc");
    ASSERT_EQ(QApplication::focusWidget(), field);
    open(menu("Edit"));
    EXPECT_EQ(menu("Edit")->actions()[0]->text(), "Undo Typing");
    app().undoConsole();
    // One undo removes all three letters, since the line edit groups consecutive typing into a
    // single step.
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(model().undoState(), before) << "the console edit is still there";
}

// Escape closes the Undo History panel, as it closes any panel; the menu item brings it back.
TEST_F(Menus, EscapeClosesUndoHistory) {
    launch({}, true);
    app().showUndoHistory();
    QWidget* panel = app().historyPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::activate(panel));
    QApplication::processEvents();
    ASSERT_TRUE(panel->isVisible());
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    // Escape only hides the panel. The pointer taken earlier stays valid, and showing it again
    // must not build a second one.
    app().showUndoHistory();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(app().historyPanel(), panel) << "the same panel";
}

TEST_F(Menus, ScenesMenuChordsCheckMarkExportAndStaleItems) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    QMenu* scenes = app().scenesMenu();
    open(scenes);
    EXPECT_EQ(scenes->actions()[0]->text(), "No Scenes Yet");
    QAction* exporting = scenes->actions().back();
    EXPECT_EQ(exporting->text(), "Export Scenes…");
    EXPECT_FALSE(exporting->isEnabled());

    // These twelve scenes have no routes while the player has one, so none of them matches the
    // current state yet.
    saveScenes(12);
    auto current = settings->file().routes;
    auto reordered = settings->file().scenes;
    reordered[1].routes = current;  // equal to the routes now: checked
    auto two = current;
    two.push_back(route(kBrowser, kSpeakers, "Speakers", "Browser"));
    // Scene 3 holds the current route plus one for the browser, in reverse order. Containing the
    // current routes is not enough for a check mark, so only Scene 2, at index 1, gets one.
    reordered[2].routes = {two[1], two[0]};
    settings->setScenes(reordered);
    open(scenes);
    int chords = 0;
    for (int i = 0; i < 12; ++i) {
        QAction* a = scenes->actions()[i];
        EXPECT_EQ(a->text().toStdString(), "Scene " + std::to_string(i + 1));
        // Only nine digits have chords: index 0 gets Meta+Alt+1 and index 8 gets Meta+Alt+9, while
        // scenes 10 to 12 have none.
        if (i < 9) {
            EXPECT_EQ(a->shortcut(), QKeySequence(QStringLiteral("Meta+Alt+%1").arg(i + 1)));
            ++chords;
        } else {
            EXPECT_TRUE(a->shortcut().isEmpty());
        }
        EXPECT_EQ(a->isChecked(), i == 1) << i;
    }
    EXPECT_EQ(chords, 9);
    QStringList tail;
    for (int i = 12; i < scenes->actions().size(); ++i)
        tail << (scenes->actions()[i]->isSeparator() ? "-" : scenes->actions()[i]->text());
    EXPECT_EQ(tail, QStringList({"-", "Save Current as Scene…", "Manage Scenes…", "-", "Import Scenes…", "Export Scenes…"}));
    EXPECT_TRUE(scenes->actions().back()->isEnabled());

    // A scene deleted while its item is shown: choosing the item does nothing.
    QAction* stale = scenes->actions()[2];
    auto kept = settings->file().scenes;
    kept.erase(kept.begin() + 2);
    settings->setScenes(kept);
    const auto routesBefore = settings->file().routes;
    stale->trigger();
    EXPECT_EQ(settings->file().routes, routesBefore);
    // An item whose data does not parse as an identifier must be ignored in the same way.
    QAction bogus;
    bogus.setData(QStringLiteral("not a uuid"));
    app().recallSceneItem(&bogus);
    EXPECT_EQ(settings->file().routes, routesBefore);
}

TEST_F(Menus, StatusItemTogglesThePopoverAndASecondaryClickShowsTheMenu) {
    launch({}, true);
    EXPECT_EQ(status->tooltip, "Quillotone");
    // The argument tells a secondary click from a primary one: false toggles the popover, true
    // shows the menu.
    app().statusItemClicked(false);
    ASSERT_TRUE(app().popoverShown());
    // The meters run only while some surface shows them, so closing the popover, the last one,
    // must stop them.
    EXPECT_TRUE(model().meters().isRunning());
    app().statusItemClicked(false);
    EXPECT_FALSE(app().popoverShown());
    EXPECT_FALSE(model().meters().isRunning()) << "the popover was the last surface";
    app().statusItemClicked(false);
    ASSERT_TRUE(app().popoverShown());

    app().statusItemClicked(true);
    EXPECT_FALSE(app().popoverShown()) << "a secondary click closes the popover first";
    ASSERT_EQ(status->menusShown.size(), 1u);
    EXPECT_EQ(status->menusShown[0], QStringList({"Open Quillotone", "Now Playing", "Visualizer", "-", "Pause Routing",
                                                  "Show Lock On", "-", "Scenes", "-", "Quit Quillotone"}));
    QMenu* m = app().statusMenu();
    EXPECT_EQ(m->actions()[0]->shortcut(), QKeySequence("Meta+Alt+Ctrl+O"));
    // Separators count as actions, which puts Scenes at index 7.
    QMenu* scenes = m->actions()[7]->menu();
    ASSERT_NE(scenes, nullptr);
    EXPECT_EQ(scenes->actions()[0]->text(), "No Scenes Yet");
    EXPECT_FALSE(scenes->actions()[0]->isEnabled());
    EXPECT_EQ(scenes->actions().back()->text(), "Save Current as Scene…");

    model().setPaused(true);
    app().statusItemClicked(true);
    // The second menu shown, at its fifth entry: the pause item names what choosing it would do
    // now.
    EXPECT_EQ(status->menusShown[1][4], "Resume Routing");
    app().statusItemClicked(false);
    EXPECT_TRUE(app().popoverShown()) << "the next primary click toggles the popover again";
}

TEST_F(Menus, ThePopoverButtonsOpenTheConsoleAndQuit) {
    launch({}, true);
    app().statusItemClicked(false);
    // The same mixer pointer serves both clicks, so the popover has to keep its mixer while
    // closed.
    MenuBarMixer* mixer = app().popover()->mixer();
    QTest::mouseClick(mixer->openKey(), Qt::LeftButton);
    EXPECT_FALSE(app().popoverShown());
    ASSERT_NE(app().consoleWindow(), nullptr);
    EXPECT_TRUE(app().consoleWindow()->isVisible());
    // The first button closed the popover, so it is opened again before the quit button can be
    // clicked.
    app().statusItemClicked(false);
    QTest::mouseClick(mixer->quitKey(), Qt::LeftButton);
    EXPECT_TRUE(app().quitting());
}

}  // namespace
}  // namespace quill::test
