// The ways back to a minimised or hidden console: the global chord, the mixer's "Open Quillotone", the
// Window menu, a second launch and the window manager's own restore each show the console with its
// meters running. And the menu chords act whether or not their menu was opened since the last change.
#include "tests/app/shell/shell_fixture.h"

#include "app/shell/menu_bar_mixer.h"
#include "core/state/settings.h"
#include "platform/desktop/preference_store.h"
#include "tests/support/active_window.h"

#include <QMenuBar>
#include <QTest>

namespace quill::test {
namespace {

class Restore : public ShellFixture {
protected:
    QAction* item(const QString& menuTitle, const QString& title) {
        for (QAction* m : app().mainMenu()->actions())
            if (m->text() == menuTitle)
                for (QAction* a : m->menu()->actions())
                    if (a->text() == title) return a;
        return nullptr;
    }
    ConsoleWindow* console() { return app().consoleWindow(); }
    uint32_t grabbedID(uint32_t code) const {
        for (const auto& [id, grab] : keys->grabbed)
            if (grab.first == code) return id;
        return 0;
    }
    // The console is on screen, in front, with its tracker up and the meters running.
    void expectShownAndLive() {
        ASSERT_NE(console(), nullptr);
        EXPECT_TRUE(console()->isVisible());
        EXPECT_FALSE(console()->isMinimized());
        EXPECT_FALSE(WindowVisibility::applicationHidden());
        EXPECT_TRUE(app().consoleVisibility()->visible());
        EXPECT_TRUE(model().meters().isRunning());
    }
};

// Ctrl+M and Ctrl+H, each followed by every way back.
TEST_F(Restore, EveryWayBackShowsTheConsoleWithLiveMeters) {
    struct Away {
        const char* name;
        const char* item;  // the menu item of the chord
    };
    const Away aways[] = {{"minimised (Ctrl+M)", "Minimize"}, {"hidden (Ctrl+H)", "Hide Quillotone"}};
    struct Way {
        const char* name;
        std::function<void()> back;
    };
    const Way ways[] = {
        {"Meta+Ctrl+Alt+O", [&] { keys->pressed(grabbedID(31)); }},  // the O key's X keycode
        {"the mixer's Open Quillotone",
         [&] {
             app().statusItemClicked(false);
             ASSERT_NE(app().popover(), nullptr);
             app().popover()->mixer()->openKey()->click();
         }},
        {"Window > Quillotone", [&] { item("Window", "Quillotone")->trigger(); }},
        {"a second launch", [&] { app().showRequested(); }},
        {"the window manager's restore",
         [&] { console()->setWindowState(console()->windowState() & ~Qt::WindowMinimized); }},
    };
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.5);
    for (const Away& away : aways) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(away.name) + ", back by " + way.name);
            app().showWindow();
            QApplication::processEvents();
            ASSERT_TRUE(test::activate(console()));
            item(away.name[0] == 'm' ? "Window" : "Quillotone", away.item)->trigger();
            QApplication::processEvents();
            ASSERT_TRUE(console()->isMinimized());
            EXPECT_FALSE(app().consoleVisibility()->visible());
            pump(1.1);  // the housekeeping tick sees nothing on screen
            EXPECT_FALSE(model().meters().isRunning());
            way.back();
            QApplication::processEvents();
            pump(1.1);
            expectShownAndLive();
        }
    }
}

// A maximised console is given back maximised, whichever way it went.
TEST_F(Restore, AMaximisedConsoleComesBackMaximised) {
    launch({}, true);
    app().showWindow();
    console()->showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(console()->isMaximized());
    for (const char* away : {"minimised", "hidden"}) {
        SCOPED_TRACE(away);
        ASSERT_TRUE(test::activate(console()));
        if (away[0] == 'm') app().minimizeWindow();
        else app().hideApplication();
        QApplication::processEvents();
        ASSERT_TRUE(console()->isMinimized());
        app().showRequested();
        QApplication::processEvents();
        expectShownAndLive();
        EXPECT_TRUE(console()->isMaximized());
    }
}

// A minimise the window manager reports just after a show request (it was asked for before the request
// reached the program) loses to the request; one asked for after it, or reported later, is the user's.
TEST_F(Restore, AShowRequestWinsOverAMinimiseReportedRightAfterIt) {
    launch({}, true);
    app().showWindow();
    QApplication::processEvents();
    pump(1.0);
    app().showRequested();
    console()->setWindowState(console()->windowState() | Qt::WindowMinimized);  // as the window manager reports it
    QApplication::processEvents();
    expectShownAndLive();
    EXPECT_TRUE(loggedContaining("shown again"));

    app().showRequested();
    ASSERT_TRUE(test::activate(console()));
    app().minimizeWindow();  // the user's Ctrl+M after it
    QApplication::processEvents();
    EXPECT_TRUE(console()->isMinimized());

    app().showRequested();
    QApplication::processEvents();
    pump(AppDelegate::showWinsSeconds + 0.1);
    console()->setWindowState(console()->windowState() | Qt::WindowMinimized);  // the taskbar, later
    QApplication::processEvents();
    EXPECT_TRUE(console()->isMinimized());
}

// On a screen smaller than the console's minimum the console opens inside the screen's available area,
// its minimum giving way (the strips scroll); a frame saved on a larger screen is moved and shrunk into
// the screen it comes back on.
TEST_F(Restore, TheConsoleFitsTheScreenItOpensOn) {
    screen = QRect(0, 0, 1366, 768);
    launch({}, true);
    app().showWindow();
    QApplication::processEvents();
    EXPECT_TRUE(screen.contains(console()->geometry())) << console()->geometry().top();
    EXPECT_EQ(console()->size(), QSize(1180, 768));
    EXPECT_EQ(console()->minimumSize(), QSize(940, 768));
    EXPECT_EQ(console()->content()->minimumSize(), QSize(940, 768));
    delegate_.reset();

    // Saved on a 1920 x 1200 screen near its right and bottom edges.
    preferences->set(FrameAutosave::key(ConsoleWindow::autosaveName), desktop::PreferenceValue::array({600, 150, 1300, 1000}));
    struct Case {
        QRect screen;
        QRect frame;
    } cases[] = {
        {QRect(0, 0, 1400, 1000), QRect(100, 0, 1300, 1000)},
        {QRect(0, 0, 1366, 768), QRect(66, 0, 1300, 768)},
        {QRect(0, 28, 1920, 1172), QRect(600, 150, 1300, 1000)},  // fits: kept as saved
        {QRect(1920, 0, 1024, 768), QRect(1920, 0, 1024, 768)},    // the saved frame's screen is gone
    };
    for (const Case& c : cases) {
        screen = c.screen;
        preferences->set(FrameAutosave::key(ConsoleWindow::autosaveName), desktop::PreferenceValue::array({600, 150, 1300, 1000}));
        launch({}, true);
        app().showWindow();
        QApplication::processEvents();
        EXPECT_EQ(console()->geometry(), c.frame) << "on " << c.screen.width() << "x" << c.screen.height();
        delegate_.reset();
    }
}

TEST_F(Restore, ShowAllBringsBackOnlyWhatHideTookAway) {
    launch({}, true);
    app().showWindow();
    app().showPlayer();
    QApplication::processEvents();
    app().playerPanel()->showMinimized();  // the user's own minimising
    QApplication::processEvents();
    app().hideApplication();
    QApplication::processEvents();
    EXPECT_TRUE(console()->isMinimized());
    app().unhideApplication();
    QApplication::processEvents();
    expectShownAndLive();
    EXPECT_TRUE(app().playerPanel()->isMinimized()) << "minimised before the hide, it stays so";
}

// The Edit menu was looked at while there was nothing to undo; the chords still act on the next edit.
TEST_F(Restore, UndoAndRedoChordsActRightAfterAnEditWithNoMenuOpened) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.5);
    app().showWindow();
    QApplication::processEvents();
    ASSERT_TRUE(test::activate(console()));
    QMenu* edit = nullptr;
    for (QAction* m : app().mainMenu()->actions())
        if (m->text() == "Edit") edit = m->menu();
    ASSERT_NE(edit, nullptr);
    emit edit->aboutToShow();
    EXPECT_FALSE(item("Edit", "Undo")->isEnabled()) << "nothing to undo while the menu shows";
    emit edit->aboutToHide();

    const auto before = settings->file().routes;
    model().setOutput(std::string(kSpeakers), model().playing().front());
    const auto edited = settings->file().routes;
    ASSERT_NE(edited, before);
    QTest::keyClick(console(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(settings->file().routes, before) << "Ctrl+Z undid the edit";
    QTest::keyClick(console(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(settings->file().routes, edited) << "Ctrl+Shift+Z redid it";
    QTest::keyClick(console(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(settings->file().routes, edited) << "with nothing to redo the chord does nothing";
}

}  // namespace
}  // namespace quill::test
