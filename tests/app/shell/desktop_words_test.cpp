// What the program says on this desktop: no window, menu, tooltip, help page, notice, log line or report
// names another platform's system, computer, settings or key symbols; and without a status-icon tray the
// mixer is reached from the Window menu and a global chord, and a login start shows the console.
#include "tests/app/shell/shell_fixture.h"

#include "app/console/banners.h"
#include "app/console/body_pieces.h"
#include "app/console/help_sheet.h"
#include "app/setup/setup_guide_controller.h"
#include "app/setup/setup_guide_model.h"
#include "core/manager/route_manager.h"
#include "core/route/route_error.h"
#include "core/rules/platform_words.h"
#include "tests/support/foreign_words.h"
#include "core/state/event_log.h"
#include "core/state/settings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <set>

namespace quill::test {
namespace {

// Every text a widget tree shows or reads out: titles, labels, button and menu texts, tooltips,
// accessible names and descriptions, placeholders and list items, down every submenu.
class TextWalk {
public:
    void widget(QWidget* w) {
        if (!w || !seen_.insert(w).second) return;
        for (const QString& t : {w->windowTitle(), w->toolTip(), w->statusTip(), w->whatsThis(), w->accessibleName(),
                                 w->accessibleDescription()})
            add(t);
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
        if (auto* field = qobject_cast<QLineEdit*>(w)) add(field->placeholderText());
        if (auto* box = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < box->count(); ++i) add(box->itemText(i));
        if (auto* view = dynamic_cast<TextView*>(w)) add(view->text());
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            emit menu->aboutToShow();  // menus fill and validate their items as they open
            add(menu->title());
        }
        for (QAction* a : w->actions()) action(a);
        if (auto* bar = qobject_cast<QMenuBar*>(w))
            for (QAction* a : bar->actions()) action(a);
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) widget(child);
    }
    void action(QAction* a) {
        add(a->text());
        add(a->toolTip());
        add(a->shortcut().toString(QKeySequence::NativeText));
        if (a->menu()) widget(a->menu());
    }
    void everyWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) widget(w);
        seen_.clear();  // a later pass sees what changed since
    }
    void add(const QString& text) { add(text.toStdString()); }
    void add(const std::string& text) {
        if (text.empty()) return;
        ++count_;
        if (ForeignWords::find(text)) offending_.insert(text);
    }
    const std::set<std::string>& offending() const { return offending_; }
    int count() const { return count_; }

private:
    std::set<QWidget*> seen_;
    std::set<std::string> offending_;
    int count_ = 0;
};

class DesktopWords : public ShellFixture {};

TEST_F(DesktopWords, NoTextTheProgramShowsNamesAnotherPlatform) {
    ownersWindows = true;
    AppRoutePreference player = route(kPlayer, kUSB, "USB DAC");
    launch({player});
    pump(2.3);  // past the splash: the console is up
    ASSERT_NE(app().consoleWindow(), nullptr);
    settings->setScenes({scene("Work", {player})});
    model().refreshScenes();
    // A linked strip and a refused tap bring their own texts: link help and the permission notice.
    ASSERT_FALSE(model().playing().empty());
    model().setLink(2, model().playing().front());
    server->setTapPermission(hal::TapPermission::refused);
    model().report(RouteError::tapDenied(hal::kPermissionsError), kPlayer);
    ASSERT_TRUE(model().notice() && model().notice()->needsPermission);

    TextWalk walk;
    walk.everyWindow();
    // Each sheet, panel, popover and menu in turn, as the user opens them.
    const std::function<void()> steps[] = {
        [&] { app().showHelp(); },
        [&] { model().setShowingHelp(false); app().manageScenes(); },
        [&] { model().setShowingScenes(false); app().toggleEvents(); },
        [&] { app().showAddApp(); },
        [&] { model().setShowingAdd(false); app().showPlayer(); },
        [&] { app().showUndoHistory(); },
        [&] { app().showAbout(); },
        [&] { app().statusItemClicked(false); },
        [&] {
            QMenu menu;
            app().buildStatusMenu(&menu);
            walk.widget(&menu);
        },
        [&] { app().showSetupGuide(); },
    };
    for (const auto& step : steps) {
        step();
        pump(0.1);
        walk.everyWindow();
    }
    // Every page of the guide.
    auto& guide = static_cast<SetupGuideOwner&>(app().setupGuide()).controller();
    for (Onboarding::Step step : Onboarding::allSteps) {
        guide.model()->go(step);
        pump(0.3);
        walk.everyWindow();
    }
    const PlatformWords::Desktop desktop{};
    for (const HelpSection& section : HelpContent::sections(desktop)) {
        walk.add(section.title);
        walk.add(section.body);
    }
    walk.add(model().summary());
    walk.add(model().diagnosticsReport());
    for (const LoggedEvent& event : app().manager().recentEvents()) walk.add(EventLog::line(event));
    for (const std::string& line : logLines()) walk.add(line);

    EXPECT_GT(walk.count(), 500) << "the walk reached the windows";
    for (const std::string& text : walk.offending()) ADD_FAILURE() << text;
}

// The simulated server, scripted to refuse taps, is a server that can refuse: routing an application
// brings up the permission notice with its Open Settings key, in this desktop's words.
TEST_F(DesktopWords, ARefusedTapOnTheSimulatedServerShowsTheNoticeAndItsSettingsKey) {
    server->setTapPermission(hal::TapPermission::refused);
    launch({route(kPlayer, kUSB, "USB DAC")});
    pump(2.5);
    ASSERT_TRUE(model().notice());
    EXPECT_TRUE(model().notice()->needsPermission);
    EXPECT_EQ(ForeignWords::find(model().notice()->text), std::nullopt) << model().notice()->text;
    ASSERT_NE(app().consoleWindow(), nullptr);
    auto* banner = app().consoleWindow()->findChild<NoticeBanner*>();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->openSettingsKey()->isVisible());
    EXPECT_EQ(banner->openSettingsKey()->text(), "Open Settings");
}

TEST_F(DesktopWords, WithoutATrayTheWindowMenuAndAChordOpenTheMixerAtThePointer) {
    if (QGuiApplication::platformName() == "offscreen") {
        EXPECT_FALSE(TrayStatusItem().available()) << "the offscreen platform shows no status icons";
    }
    trayAvailable = false;
    launch({}, false, true);
    EXPECT_FALSE(app().hasTray());
    EXPECT_EQ(status->installs, 0) << "no icon where none can show";
    EXPECT_TRUE(loggedContaining("no tray for a status icon here"));

    QMenu* window = nullptr;
    for (QAction* a : app().mainMenu()->actions())
        if (a->text() == "Window") window = a->menu();
    ASSERT_NE(window, nullptr);
    QAction* mixer = nullptr;
    for (QAction* a : window->actions())
        if (a->text() == AppDelegate::mixerItemTitle) mixer = a;
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->shortcut(), QKeySequence(QStringLiteral("Meta+Ctrl+Alt+M")));

    QCursor::setPos(300, 300);
    mixer->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(app().popoverShown());
    EXPECT_TRUE(app().surfaceShowsModel());
    mixer->trigger();
    EXPECT_FALSE(app().popoverShown()) << "the item closes what it opened";

    // The global chord: M with the letters' modifiers, grabbed besides the fourteen others.
    uint32_t id = 0;
    for (const auto& [grabbedID, chord] : keys->grabbed)
        if (chord.first == 46) id = grabbedID;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(keys->grabbed.at(id).second, 0x1900u);
    EXPECT_EQ(keys->grabbed.size(), 15u);
    keys->pressed(id);
    QApplication::processEvents();
    EXPECT_TRUE(app().popoverShown());
    keys->pressed(id);
    EXPECT_FALSE(app().popoverShown());

    // No chord collides with another: the global grabs and every menu's key equivalents.
    std::set<std::pair<uint32_t, uint32_t>> grabs;
    for (const auto& [grabbedID, chord] : keys->grabbed) EXPECT_TRUE(grabs.insert(chord).second);
    std::set<QKeySequence> chords;
    for (QAction* top : app().mainMenu()->actions())
        if (QMenu* menu = top->menu())
            for (QAction* a : menu->actions()) {
                if (!a->shortcut().isEmpty()) {
                    EXPECT_TRUE(chords.insert(a->shortcut()).second) << a->text().toStdString();
                }
            }
}

TEST_F(DesktopWords, ALoginStartWithoutATrayShowsTheConsoleAndWithOneItDoesNot) {
    for (bool tray : {false, true}) {
        SCOPED_TRACE(tray);
        trayAvailable = tray;
        launch({}, true);
        pump(2.5);
        EXPECT_EQ(app().consoleWindow() != nullptr && app().consoleWindow()->isVisible(), !tray);
        EXPECT_EQ(app().splash().window(), nullptr) << "a login start still skips the splash";
        QMenu* window = nullptr;
        for (QAction* a : app().mainMenu()->actions())
            if (a->text() == "Window") window = a->menu();
        bool item = false;
        for (QAction* a : window->actions()) item = item || a->text() == AppDelegate::mixerItemTitle;
        EXPECT_EQ(item, !tray) << "with a tray the status item is the way in, as before";
        delegate_.reset();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace quill::test
