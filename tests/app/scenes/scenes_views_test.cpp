// The scenes menus and the scenes manager sheet, driven with QTest events over the real model.
#include "tests/app/scenes/scenes_fixture.h"

#include "app/scenes/scenes_menu.h"
#include "app/scenes/scenes_sheet.h"

#include "tests/support/watchdog.h"

#include <QAbstractButton>
#include <QHelpEvent>
#include <QToolTip>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include <sys/stat.h>
#include <unistd.h>

namespace quill::test {
namespace {

class SceneViews : public ScenesFixture {
protected:
    void SetUp() override {
        ScenesFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(1000, 900);
        window->show();
    }
    void TearDown() override {
        sheet.reset();
        window.reset();
        ScenesFixture::TearDown();
    }

    static QStringList texts(const QMenu& menu) {
        QStringList out;
        for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    static void pump() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    void openSheet() {
        sheet = std::make_unique<ScenesSheet>(*model, ThemeState::shared(), window.get());
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->show();
        pump();
    }

    QWidget* row(int i) const { return sheet->body()->findChild<QWidget*>(QStringLiteral("row:%1").arg(i)); }
    template <class T = QAbstractButton>
    T* part(int i, const char* name) const {
        QWidget* r = row(i);
        return r ? r->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QAbstractButton* footer(const char* name) const { return sheet->body()->findChild<QAbstractButton*>(QString::fromLatin1(name)); }

    static void click(QAbstractButton* b) {
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        pump();
    }

    static QAbstractButton* button(QMessageBox* box, const QString& title) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == title) return b;
        return nullptr;
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ScenesSheet> sheet;
};

TEST_F(SceneViews, MenuItemsListScenesWithShortcutsChecksAndTheRightTail) {
    SceneMenuItems header(*model, true), popover(*model, false);
    header.fill();
    popover.fill();
    EXPECT_EQ(texts(header), (QStringList{"No scenes yet", "-", "Save Current as Scene…", "Manage Scenes…"}));
    EXPECT_FALSE(header.actions()[0]->isEnabled());
    EXPECT_EQ(texts(popover), (QStringList{"No scenes yet", "-", "Save Current as Scene…"}));

    // Two scenes equal to the console, eight others, the tenth without a shortcut.
    std::vector<ConsoleScene> list = numbered(10);
    list[0].routes = settings().file().routes;
    list[3].routes = settings().file().routes;
    storeScenes(list);
    header.fill();
    const QStringList titles = texts(header);
    EXPECT_EQ(titles[0], "S1    Meta+Alt+1");
    EXPECT_EQ(titles[8], "S9    Meta+Alt+9");
    EXPECT_EQ(titles[9], "S10");
    EXPECT_EQ(titles.mid(10), (QStringList{"-", "Save Current as Scene…", "Manage Scenes…"}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(header.actions()[i]->isChecked(), i == 0 || i == 3) << i;
    EXPECT_EQ(header.actions()[0]->toolTip(), "Player, Radio");
    EXPECT_EQ(header.actions()[1]->toolTip(), "No apps routed");
    EXPECT_TRUE(header.toolTipsVisible());

    // Any change of the saved routes takes every check away.
    model->setVolume(0.5, entry(kPlayer));
    model->refresh();  // as the application's delegate asks after every change
    header.fill();
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(header.actions()[i]->isChecked()) << i;

    // Choosing a scene recalls it; "Manage Scenes…" asks for the sheet.
    header.actions()[3]->trigger();
    EXPECT_EQ(settings().file().routes, list[3].routes);
    EXPECT_EQ(announcer->said.back().first, "Scene S4 recalled, 2 apps");
    header.fill();
    header.actions().back()->trigger();
    EXPECT_TRUE(model->showingScenes());
}

// A scene's menu item carries the names of its applications in its tooltip: shown as text, never as
// markup (which would have the tooltip load the file an <img> names).
TEST_F(SceneViews, AMenuItemsTooltipShowsNamesAsText) {
    std::vector<ConsoleScene> list = numbered(1);
    AppRoutePreference hostile = settings().file().routes.front();
    hostile.displayName = "<img src=missing.png><b>Loud</b>";
    list[0].routes = {hostile};
    storeScenes(list);
    SceneMenuItems menu(*model, true);
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    QAction* item = menu.actions().front();
    ASSERT_EQ(item->toolTip().toStdString(), hostile.displayName);
    const QPoint at = menu.actionGeometry(item).center();
    QHelpEvent help(QEvent::ToolTip, at, menu.mapToGlobal(at));
    QApplication::sendEvent(&menu, &help);
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;img src=missing.png&gt;&lt;b&gt;Loud"))) << QToolTip::text().toStdString();
    QToolTip::hideText();
    menu.close();
}

TEST_F(SceneViews, TheHeaderKeyCarriesItsTextsAndFollowsTheLook) {
    ScenesMenu key(*model, ThemeState::shared(), window.get());
    EXPECT_EQ(key.toolTip(), "Scenes: save the whole console and recall it with a smooth ramp (Meta+Alt+1 … Meta+Alt+9)");
    EXPECT_EQ(key.accessibleName(), "Scenes");
    EXPECT_FALSE(key.porcelain());
    const QSize console = key.sizeHint();
    ThemeState::shared().setInterface(Interface::porcelain);
    EXPECT_TRUE(key.porcelain());
    EXPECT_NE(key.sizeHint(), console) << "the porcelain label is set differently";
    ThemeState::shared().setInterface(Interface::current);
    EXPECT_EQ(key.sizeHint(), console);
}

TEST_F(SceneViews, TheSheetListsRowsMarksTheConsoleAndMoves) {
    openSheet();
    EXPECT_EQ(sheet->size(), QSize(560, 520));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* empty = sheet->body()->findChild<QLabel*>(QStringLiteral("empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No scenes yet. Set the console up the way you like it, then choose Save Current as Scene.");
    EXPECT_FALSE(footer("export")->isEnabled());
    EXPECT_TRUE(footer("save")->isEnabled());
    EXPECT_TRUE(footer("import")->isEnabled());

    std::vector<ConsoleScene> list = numbered(10);
    list[1].routes = settings().file().routes;
    storeScenes(list);
    pump();
    EXPECT_TRUE(footer("export")->isEnabled());
    EXPECT_EQ(part<QLabel>(0, "shortcut")->text(), "Meta+Alt+1");
    EXPECT_EQ(part<QLabel>(8, "shortcut")->text(), "Meta+Alt+9");
    EXPECT_EQ(part<QLabel>(9, "shortcut")->text(), "");
    EXPECT_EQ(part<QLabel>(9, "shortcut")->accessibleName(), "No shortcut");
    EXPECT_EQ(part<QLabel>(2, "shortcut")->accessibleName(), "Shortcut Meta+Alt+3");
    EXPECT_NE(part<QWidget>(1, "badge"), nullptr);
    EXPECT_EQ(part<QWidget>(0, "badge"), nullptr);
    EXPECT_FALSE(part(0, "up")->isEnabled());
    EXPECT_TRUE(part(0, "down")->isEnabled());
    EXPECT_FALSE(part(9, "down")->isEnabled());
    EXPECT_EQ(part(2, "up")->accessibleName(), "Move S3 up");
    EXPECT_EQ(part(2, "delete")->accessibleName(), "Delete S3");

    // Down on the second row swaps it with the third; both show their new digits.
    click(part(1, "down"));
    EXPECT_EQ(storedNames()[1], "S3");
    EXPECT_EQ(part<QLabel>(1, "name")->text(), "S3");
    EXPECT_EQ(part<QLabel>(2, "name")->text(), "S2");
    EXPECT_NE(part<QWidget>(2, "badge"), nullptr) << "the badge moved with its scene";

    // Recall keeps the sheet open and moves the badge.
    click(part(0, "recall"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_NE(part<QWidget>(0, "badge"), nullptr);
    EXPECT_NE(part<QWidget>(1, "badge"), nullptr) << "another scene without routes equals it too";
    EXPECT_EQ(part<QWidget>(2, "badge"), nullptr) << "S2 holds the old console";
}

// The shortcut column shows the whole chord in both looks, and the symbol keys draw their glyphs in the
// key's own text colour, so they read on the key's face.
TEST_F(SceneViews, TheShortcutColumnShowsTheWholeChordAndTheSymbolKeysRead) {
    storeScenes(numbered(9));
    for (Interface look : {Interface::current, Interface::porcelain}) {
        ThemeState::shared().setInterface(look);
        for (bool sky : {false, true}) {
            ThemeState::shared().setSky(sky);
            openSheet();
            SCOPED_TRACE(std::string(look == Interface::porcelain ? "porcelain" : "machined") + (sky ? ", sky" : ", night"));
            for (int i : {0, 8}) {
                auto* shortcut = part<QLabel>(i, "shortcut");
                ASSERT_NE(shortcut, nullptr);
                EXPECT_GE(shortcut->width(), QFontMetrics(shortcut->font()).horizontalAdvance(shortcut->text()))
                    << shortcut->text().toStdString() << " is cut";
                EXPECT_GE(shortcut->width(), look == Interface::porcelain ? 36 : 34);
            }
            if (look == Interface::current) {
                for (const char* name : {"up", "down", "delete"}) {
                    auto* key = part<QPushButton>(1, name);
                    ASSERT_NE(key, nullptr) << name;
                    const QImage glyph = key->icon().pixmap(12, 12).toImage();
                    QColor ink;
                    for (int y = 0; y < glyph.height() && !ink.isValid(); ++y)
                        for (int x = 0; x < glyph.width(); ++x)
                            if (glyph.pixelColor(x, y).alpha() > 200) {
                                ink = glyph.pixelColor(x, y);
                                break;
                            }
                    ASSERT_TRUE(ink.isValid()) << name << " has a glyph";
                    const QColor face = key->palette().color(QPalette::Button);
                    EXPECT_GT(std::abs(ink.lightnessF() - face.lightnessF()), 0.4) << name << " reads on its face";
                }
            }
            sheet.reset();
        }
    }
    ThemeState::shared().setSky(false);
    ThemeState::shared().setInterface(Interface::current);
}

// Beside the chord column and the row's keys, a scene's name of a dozen letters shows whole in both
// looks, also on the console's scene with its badge.
TEST_F(SceneViews, ANameOfADozenLettersShowsWholeBesideItsBadge) {
    std::vector<ConsoleScene> list{scene("Morning news"), scene("Evening mix")};
    list[1].routes = settings().file().routes;
    storeScenes(list);
    for (Interface look : {Interface::current, Interface::porcelain}) {
        ThemeState::shared().setInterface(look);
        SCOPED_TRACE(look == Interface::porcelain ? "porcelain" : "machined");
        openSheet();
        ASSERT_NE(part<QWidget>(1, "badge"), nullptr);
        for (int i : {0, 1}) {
            auto* name = part<QLabel>(i, "name");
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text(), QString::fromStdString(list[size_t(i)].name)) << "cut";
        }
        sheet.reset();
    }
    ThemeState::shared().setInterface(Interface::current);
}

TEST_F(SceneViews, RenameCommitsRefusesWithTheAlertAndKeepsOneEditOpen) {
    storeScenes({scene("Work"), scene("Music")});
    openSheet();
    click(part(0, "rename"));
    auto* field = part<QLineEdit>(0, "nameField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Work");
    EXPECT_EQ(field->placeholderText(), "Name");
    EXPECT_EQ(part(0, "rename")->text(), "Save");
    EXPECT_EQ(part<QLineEdit>(1, "nameField"), nullptr);

    // A second rename drops the first without saving.
    field->selectAll();
    QTest::keyClicks(field, "Desk");
    click(part(1, "rename"));
    EXPECT_EQ(part<QLineEdit>(0, "nameField"), nullptr);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Work", "Music"}));
    field = part<QLineEdit>(1, "nameField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Music");

    // Another scene's name in other letter case is refused with the alert; the field stays open.
    field->selectAll();
    QTest::keyClicks(field, "WORK");
    QTest::keyClick(field, Qt::Key_Return);
    pump();
    ASSERT_NE(sheet->renameAlert(), nullptr);
    EXPECT_TRUE(sheet->renameFailed());
    EXPECT_EQ(sheet->renameAlert()->text(), "That name can't be used");
    EXPECT_EQ(sheet->renameAlert()->informativeText(), "Give the scene a name that no other scene has.");
    ASSERT_EQ(sheet->renameAlert()->buttons().size(), 1);
    click(button(sheet->renameAlert(), "OK"));
    EXPECT_FALSE(sheet->renameFailed());
    EXPECT_TRUE(sheet->isVisible()) << "Return went to the field, not to Done";
    field = part<QLineEdit>(1, "nameField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "WORK");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Work", "Music"}));

    // The row's "Save" commits; its own name in other case is fine.
    field->selectAll();
    QTest::keyClicks(field, "  MUSIC ");
    click(part(1, "rename"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Work", "MUSIC"}));
    EXPECT_EQ(part<QLineEdit>(1, "nameField"), nullptr);
    EXPECT_EQ(part(1, "rename")->text(), "Rename");
}

TEST_F(SceneViews, DeleteAsksFirstAndTheConsoleStays) {
    storeScenes({scene("Work", settings().file().routes), scene("Music")});
    openSheet();
    const auto routes = settings().file().routes;
    click(part(0, "delete"));
    QMessageBox* box = sheet->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(sheet->pendingDelete());
    EXPECT_EQ(box->text(), "Delete this scene?");
    EXPECT_EQ(box->informativeText(), "The console does not change. The scenes after it move up one shortcut.");
    click(button(box, "Cancel"));
    EXPECT_FALSE(sheet->pendingDelete());
    EXPECT_EQ(storedNames().size(), 2u);

    click(part(0, "delete"));
    box = sheet->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    click(button(box, "Delete “Work”"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Music"}));
    EXPECT_EQ(settings().file().routes, routes);
    EXPECT_EQ(part<QLabel>(0, "shortcut")->text(), "Meta+Alt+1");
    EXPECT_FALSE(part(0, "up")->isEnabled());
    EXPECT_FALSE(part(0, "down")->isEnabled()) << "a single scene moves nowhere";
}

TEST_F(SceneViews, TheSheetSwitchesLooksAtOnceAndKeepsItsFrameAndState) {
    storeScenes({scene("Work")});
    openSheet();
    click(part(0, "rename"));
    ASSERT_EQ(sheet->body()->objectName(), "classicScenes");
    ThemeState::shared().setInterface(Interface::porcelain);
    pump();
    EXPECT_EQ(sheet->body()->objectName(), "porcelainScenes");
    EXPECT_TRUE(sheet->porcelain());
    EXPECT_EQ(sheet->size(), QSize(560, 520));
    EXPECT_NE(part<QLineEdit>(0, "nameField"), nullptr) << "the edit carries over";
    EXPECT_EQ(part<QLabel>(0, "shortcut")->text(), "Meta+Alt+1");
    QTest::keyClick(part<QLineEdit>(0, "nameField"), Qt::Key_Return);
    pump();
    EXPECT_TRUE(sheet->isVisible()) << "Return in the field commits the name only";
    EXPECT_EQ(part<QLineEdit>(0, "nameField"), nullptr);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible()) << "Return is Done";
    ThemeState::shared().setInterface(Interface::current);
}

// Names that look like markup are shown as the characters they are, in both looks: in the rows, their
// tooltips, the delete confirmation and the scenes menu. Drawn as markup, the first would read /dev/zero
// without end and the second would wait on a named pipe for ever.
TEST_F(SceneViews, NamesThatLookLikeMarkupAreShownAsText) {
    const std::string fifo = "/tmp/q" + std::to_string(100000 + ::getpid() % 900000);
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> names = {"<img src=/dev/zero>", "<img src=" + fifo + ">", "<b>Rock & Roll</b>"};
    std::vector<ConsoleScene> list;
    for (const auto& n : names) list.push_back(scene(n));
    storeScenes(list);
    // Every label shows plain text, or text no guess takes for markup.
    auto expectNoMarkup = [](QWidget* root) {
        for (QLabel* label : root->findChildren<QLabel*>())
            EXPECT_TRUE(label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()))
                << label->objectName().toStdString() << ": " << label->text().toStdString();
    };
    for (Interface look : {Interface::current, Interface::porcelain}) {
        SCOPED_TRACE(toWord(look));
        ThemeState::shared().setInterface(look);
        Watchdog watchdog("the scenes sheet with markup names");
        openSheet();
        sheet->grab();
        expectNoMarkup(sheet.get());
        for (size_t i = 0; i < names.size(); ++i) {
            auto* name = part<QLabel>(int(i), "name");
            if (name == nullptr) continue;
            // The whole name, or its beginning and an ellipsis where the row is too narrow.
            QString shown = name->text();
            if (shown.endsWith(QChar(0x2026))) shown.chop(1);
            EXPECT_TRUE(QString::fromStdString(names[i]).startsWith(shown) && shown.size() > 3) << shown.toStdString();
        }
        // Tooltips that carry a name are escaped before Qt sees them.
        for (QWidget* w : sheet->findChildren<QWidget*>()) {
            if (!w->toolTip().contains(QLatin1Char('<')) || !w->isVisible()) continue;
            QHelpEvent help(QEvent::ToolTip, w->rect().center(), w->mapToGlobal(w->rect().center()));
            QApplication::sendEvent(w, &help);
            EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;"))) << QToolTip::text().toStdString();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->inherits("QTipLabel") && top->isVisible()) top->grab();
            QToolTip::hideText();
        }
        click(part(2, "delete"));
        QMessageBox* box = sheet->deleteConfirmation();
        ASSERT_NE(box, nullptr);
        box->grab();
        expectNoMarkup(box);
        EXPECT_NE(button(box, "Delete “<b>Rock && Roll</b>”"), nullptr) << "the & is not a shortcut letter";
        click(button(box, "Cancel"));
        sheet.reset();
    }
    ThemeState::shared().setInterface(Interface::current);
    SceneMenuItems menu(*model, true);
    menu.fill();
    QStringList shown;
    for (QAction* a : menu.actions()) shown << a->text();
    EXPECT_TRUE(shown.contains(SceneMenuItems::title(*model, stored()[2]).replace("&", "&&")));
    ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace quill::test
