// The main menu bar, its validation, the Scenes menus and the status menu.
#include "app/shell/app_delegate.h"
#include "app/kit/plain_text.h"

#include "app/model/audio_model.h"
#include "app/shell/shell_windows.h"
#include "app/shell/window_visibility.h"
#include "core/manager/route_manager.h"
#include "core/state/scene_book.h"
#include "core/state/settings.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace quill {
namespace {

// Name of the dynamic property that holds an item's rule for validateMenuItem. An action that
// never got one reads back as an empty string, which the code below takes as "no check needed".
constexpr const char* validationKey = "validation";

QKeySequence keys(const char* text) { return QKeySequence(QString::fromLatin1(text)); }

// The focused text field's undo or redo, when it has one to offer.
bool textCan(bool redo) {
    // With nothing focused this is null, qobject_cast of null is null too, and the answer falls
    // through to false.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return redo ? line->isRedoAvailable() : line->isUndoAvailable();
    QTextDocument* document = nullptr;
    if (auto* text = qobject_cast<QTextEdit*>(focus)) document = text->document();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) document = plain->document();
    return document && (redo ? document->isRedoAvailable() : document->isUndoAvailable());
}

// The slot is looked up by its bare name at run time, so a focused widget without such a slot just
// ignores the command. A misspelt name fails the same way, without a compile error.
void sendToFocus(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

// Builds an item and returns it, so that callers can go on to make it checkable or let it repeat.
// heldChords_ must be set before the first item with a key is added, as it is used unchecked. A
// null validation leaves the item without a rule: its action then runs on every trigger.
QAction* AppDelegate::addItem(QMenu* menu, const QString& title, const QKeySequence& key, std::function<void()> action,
                              const char* validation) {
    auto* item = menu->addAction(title);
    if (!key.isEmpty()) {
        item->setShortcut(key);
        // The chords work in every window of the program.
        item->setShortcutContext(Qt::ApplicationShortcut);
        // A held chord acts once (the edit commands repeat, as in a text field): repeats of a held key
        // would minimise or hide a window just shown again.
        item->setAutoRepeat(false);
        heldChords_->watch(item);
    }
    if (validation) item->setProperty(validationKey, QString::fromLatin1(validation));
    connect(item, &QAction::triggered, this, [this, item, action = std::move(action)] {
        // A chord arrives whether or not its menu was opened since the last change: it is checked now.
        if (!item->property(validationKey).toString().isEmpty() && !validateMenuItem(item)) return;
        // For a checkable item Qt has already flipped the mark when triggered arrives; the
        // validation above has put it back to the model's state. The action therefore changes the
        // model, and the mark follows at the next validation.
        if (action) action();
    });
    return item;
}

// Needs scenesMenu_ and heldChords_ to exist already. Which items appear is settled here once;
// their titles, marks and enabling are brought up to date each time a menu opens.
void AppDelegate::installMainMenu() {
    auto* bar = new QMenuBar();
    bar->setObjectName("mainMenu");
    QPointer<AppDelegate> self(this);
    auto call = [self](void (AppDelegate::*op)()) {
        return [self, op] {
            if (self) (self.data()->*op)();
        };
    };

    QMenu* app = bar->addMenu(QStringLiteral("Quillotone"));
    addItem(app, "About Quillotone", {}, call(&AppDelegate::showAbout));
    app->addSeparator();
    addItem(app, "Open at Login", {}, call(&AppDelegate::toggleLaunchAtLogin), "login")->setCheckable(true);
    addItem(app, "Guitar Strum on Launch", {}, call(&AppDelegate::toggleLaunchSound), "sound")->setCheckable(true);
    app->addSeparator();
    addItem(app, "Hide Quillotone", keys("Ctrl+H"), call(&AppDelegate::hideApplication));
    // No "Hide Others": one program cannot hide the others' windows on this desktop.
    addItem(app, "Show All", {}, call(&AppDelegate::unhideApplication));
    app->addSeparator();
    addItem(app, "Quit Quillotone", keys("Ctrl+Q"), [self] { if (self) self->requestQuit(); });

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    addItem(file, "Set Up App…", keys("Ctrl+N"), call(&AppDelegate::showAddApp));
    addItem(file, "Export Diagnostics…", {}, call(&AppDelegate::exportDiagnostics));
    file->addSeparator();
    // Acts on whichever window of the program is active, not on the console in particular, and
    // does nothing when none is.
    addItem(file, "Close Window", keys("Ctrl+W"), [] {
        if (QWidget* w = QApplication::activeWindow()) w->close();
    });

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    addItem(edit, "Undo", keys("Ctrl+Z"), call(&AppDelegate::undoConsole), "undo")->setAutoRepeat(true);
    addItem(edit, "Redo", keys("Shift+Ctrl+Z"), call(&AppDelegate::redoConsole), "redo")->setAutoRepeat(true);
    addItem(edit, "Undo History…", keys("Alt+Ctrl+Z"), call(&AppDelegate::showUndoHistory));
    edit->addSeparator();
    // The clipboard items carry no rule, so they stay enabled and leave it to the focused widget
    // whether there is anything to do.
    addItem(edit, "Cut", keys("Ctrl+X"), [] { sendToFocus("cut"); });
    addItem(edit, "Copy", keys("Ctrl+C"), [] { sendToFocus("copy"); });
    addItem(edit, "Paste", keys("Ctrl+V"), [] { sendToFocus("paste"); })->setAutoRepeat(true);
    addItem(edit, "Select All", keys("Ctrl+A"), [] { sendToFocus("selectAll"); });

    QMenu* view = bar->addMenu(QStringLiteral("View"));
    addItem(view, "Enter Full Screen", keys("Meta+Ctrl+F"), [] {
        if (QWidget* w = QApplication::activeWindow()) w->isFullScreen() ? w->showNormal() : w->showFullScreen();
    });
    addItem(view, "Show Events", keys("Alt+Ctrl+E"), call(&AppDelegate::toggleEvents), "events");
    addItem(view, "Narrow Strips", keys("Alt+Ctrl+N"), call(&AppDelegate::toggleCompactStrips), "compact")->setCheckable(true);

    // Adding a ready-made menu does not hand over ownership: scenesMenu_ keeps it, and the bar
    // only shows it. Its entries are rebuilt at each opening, since scenes may have come or gone.
    bar->addMenu(scenesMenu_.get());
    connect(scenesMenu_.get(), &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(scenesMenu_.get()); });

    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    addItem(window, "Minimize", keys("Ctrl+M"), call(&AppDelegate::minimizeWindow));
    addItem(window, "Zoom", {}, [] {
        if (QWidget* w = QApplication::activeWindow()) w->isMaximized() ? w->showNormal() : w->showMaximized();
    });
    window->addSeparator();
    addItem(window, "Quillotone", keys("Ctrl+0"), call(&AppDelegate::showWindow));
    addItem(window, "Now Playing", keys("Ctrl+P"), call(&AppDelegate::showPlayer));
    addItem(window, "Visualizer", keys("Shift+Ctrl+V"), call(&AppDelegate::toggleVisuals), "visuals")->setCheckable(true);
    // Asked once, while the bar is built: a status icon that appears or goes later does not add or
    // remove this entry.
    if (!hasTray()) {
        // The chord is grabbed globally (see registerHotKeys); the menu shows it and serves while no grab works.
        window->addSeparator();
        addItem(window, mixerItemTitle, keys("Meta+Alt+Ctrl+M"), call(&AppDelegate::toggleMixerAtPointer));
    }

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    addItem(help, "Quillotone Help", keys("Ctrl+?"), call(&AppDelegate::showHelp));
    addItem(help, "Setup Guide…", {}, call(&AppDelegate::showSetupGuide));
    help->addSeparator();
    addItem(help, "About Quillotone", {}, call(&AppDelegate::showAbout));

    // The Scenes menu is left out because fillScenes rebuilds and validates its entries itself.
    // For the rest, take Undo with nothing to undo: opening Edit greys it, closing Edit enables it
    // again, and a later Ctrl+Z is validated on arrival and dropped if there is still nothing.
    for (QAction* menuItem : bar->actions()) {
        if (QMenu* menu = menuItem->menu(); menu && menu != scenesMenu_.get())
        {
            connect(menu, &QMenu::aboutToShow, this, [this, menu] {
                for (QAction* a : menu->actions())
                    if (!a->isSeparator()) a->setEnabled(validateMenuItem(a));
            });
            // A disabled action ignores its chord: once the menu is closed, the items that validate are
            // enabled again and validate when their chord arrives.
            connect(menu, &QMenu::aboutToHide, this, [menu] {
                for (QAction* a : menu->actions())
                    if (!a->property(validationKey).toString().isEmpty()) a->setEnabled(true);
            });
        }
    }
    // menuBar_ is a QPointer and does not own the bar; it turns null once the bar is destroyed.
    menuBar_ = bar;
    if (window_) window_->setMenu(bar);
}

// Brings an item in line with the current state according to its rule. Only undo, redo and
// exportScenes can answer false; an item with no rule, or another one, counts as enabled.
bool AppDelegate::validateMenuItem(QAction* item) {
    const QString rule = item->property(validationKey).toString();
    AudioModel& m = model();
    if (rule == "undo" || rule == "redo") {
        const bool redo = rule == "redo";
        // Typing in the focused field comes before the console's history, so the title names what
        // the chord would undo at that moment.
        if (textCan(redo)) {
            item->setText(redo ? "Redo Typing" : "Undo Typing");
            return true;
        }
        const auto& name = redo ? m.undoState().redoName : m.undoState().undoName;
        // A step named "Mute" gives "Undo Mute" and true; with no step the title is plain "Undo"
        // and the item is disabled.
        item->setText(name ? QString(redo ? "Redo " : "Undo ") + QString::fromStdString(*name) : QString(redo ? "Redo" : "Undo"));
        return name.has_value();
    }
    if (rule == "login") item->setChecked(m.loginItemEnabled());
    if (rule == "sound") item->setChecked(m.launchSound());
    if (rule == "visuals") item->setChecked(m.visualsOn());
    if (rule == "exportScenes") return !manager_->settings().file().scenes.empty();
    if (rule == "events") item->setText(m.showingEvents() ? "Hide Events" : "Show Events");
    if (rule == "compact") item->setChecked(m.compactStrips());
    return true;
}

// Menus are told apart by pointer; one that is neither of these two is left as it is.
void AppDelegate::menuNeedsUpdate(QMenu* menu) {
    if (menu == scenesMenu_.get()) {
        fillScenes(menu, true);
        return;
    }
    if (menu == statusMenu_.get()) buildStatusMenu(menu);
}

// Empties the menu and builds it anew, so calling it again never doubles entries. The titles and
// marks are read once per build, so a change in the route manager shows only after the next one.
void AppDelegate::buildStatusMenu(QMenu* menu) {
    for (QAction* a : menu->actions()) a->deleteLater();
    menu->clear();
    QPointer<AppDelegate> self(this);
    auto call = [self](void (AppDelegate::*op)()) {
        return [self, op] {
            if (self) (self.data()->*op)();
        };
    };
    addItem(menu, "Open Quillotone", keys("Meta+Alt+Ctrl+O"), call(&AppDelegate::showWindow));
    addItem(menu, "Now Playing", keys("Meta+Alt+Ctrl+N"), call(&AppDelegate::showPlayer));
    auto* visuals = addItem(menu, "Visualizer", keys("Meta+Alt+Ctrl+V"), call(&AppDelegate::toggleVisuals), "visuals");
    visuals->setCheckable(true);
    // The loop in installMainMenu does not reach this menu, so the check mark has to be set here.
    validateMenuItem(visuals);
    menu->addSeparator();
    // The title names what the click will do, not the present state: while paused it reads "Resume
    // Routing".
    addItem(menu, manager_->isPaused() ? "Resume Routing" : "Pause Routing", keys("Meta+Alt+Ctrl+P"),
            call(&AppDelegate::togglePause));
    addItem(menu, manager_->showLock() ? "Show Lock Off" : "Show Lock On", keys("Meta+Alt+Ctrl+L"),
            call(&AppDelegate::toggleShowLock));
    menu->addSeparator();
    auto* scenes = new QMenu(QStringLiteral("Scenes"), menu);
    fillScenes(scenes, false);
    menu->addMenu(scenes);
    menu->addSeparator();
    addItem(menu, "Quit Quillotone", keys("Ctrl+Q"), [self] { if (self) self->requestQuit(); });
    // The chords belong to the hot keys; in the menu they are only shown.
    for (QAction* a : menu->actions()) a->setShortcutContext(Qt::WidgetShortcut);
}

// Rebuilds a scene list from the settings file: the full form for the menu bar, the short one,
// ending at "Save Current as Scene…", for the status menu.
void AppDelegate::fillScenes(QMenu* menu, bool full) {
    for (QAction* a : menu->actions()) a->deleteLater();
    menu->clear();
    const auto& file = manager_->settings().file();
    if (file.scenes.empty()) {
        menu->addAction(QStringLiteral("No Scenes Yet"))->setEnabled(false);
    } else {
        for (size_t p = 0; p < file.scenes.size(); ++p) {
            const ConsoleScene& scene = file.scenes[p];
            const auto digit = SceneBook::shortcutDigit(long(p));
            // Qt reads an ampersand in a title as a mnemonic mark, and scene names are free text.
            auto* item = menu->addAction(PlainText::mnemonicSafe(QString::fromStdString(scene.name)));
            if (digit) item->setShortcut(QKeySequence(QStringLiteral("Meta+Alt+%1").arg(*digit)));
            item->setShortcutContext(Qt::WidgetShortcut);
            // The id is kept, not the position or a pointer, because the list may change between
            // filling the menu and the click.
            item->setData(QString::fromStdString(scene.id.string()));
            item->setCheckable(true);
            // Compares contents, not which scene was recalled last: two scenes with equal routes
            // are both ticked, and none is once the current routes differ from all of them.
            item->setChecked(scene.routes == file.routes);
            item->setToolTip(QString::fromStdString(scene.summary()));
            connect(item, &QAction::triggered, this, [this, item] { recallSceneItem(item); });
        }
    }
    menu->addSeparator();
    QPointer<AppDelegate> self(this);
    auto call = [self](void (AppDelegate::*op)()) {
        return [self, op] {
            if (self) (self.data()->*op)();
        };
    };
    addItem(menu, "Save Current as Scene…", {}, call(&AppDelegate::saveScene));
    if (!full) return;
    addItem(menu, "Manage Scenes…", {}, call(&AppDelegate::manageScenes));
    menu->addSeparator();
    addItem(menu, "Import Scenes…", {}, call(&AppDelegate::importScenes));
    auto* exporting = addItem(menu, "Export Scenes…", {}, call(&AppDelegate::exportScenes), "exportScenes");
    // Validated on the spot, as no opening handler does it for this menu; without scenes it is
    // greyed.
    exporting->setEnabled(validateMenuItem(exporting));
}

// Finds the scene afresh by the stored id. An action without a string, an id that does not parse,
// or a scene deleted meanwhile ends quietly with nothing recalled.
void AppDelegate::recallSceneItem(QAction* item) {
    const QVariant data = item->data();
    if (data.typeId() != QMetaType::QString) return;
    const auto id = Uuid::parse(data.toString().toStdString());
    if (!id) return;
    for (const auto& scene : manager_->settings().file().scenes) {
        if (scene.id == *id) {
            model().recallScene(scene);
            return;
        }
    }
}

}  // namespace quill
