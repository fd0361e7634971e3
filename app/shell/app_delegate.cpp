#include "app/shell/app_delegate.h"

#include "core/rules/platform_words.h"

#include "app/console/about_panel.h"
#include "app/console/main_view.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/model/launch_sound.h"
#include "app/scenes/undo_history_view.h"
#include "app/setup/permission_probe.h"
#include "app/shell/launch_strum.h"
#include "app/shell/menu_bar_mixer.h"
#include "app/shell/shell_icons.h"
#include "app/shell/shell_windows.h"
#include "app/shell/status_item.h"
#include "app/shell/window_visibility.h"
#include "app/visuals/player_view.h"
#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/hardware/names.h"
#include "core/manager/route_manager.h"
#include "core/rules/onboarding.h"
#include "core/state/settings.h"
#include "core/state/version.h"
#include "platform/audioserver/audio_server.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/desktop/preference_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

namespace quill {

// The route manager holds its delegate weakly; this forwards to the application delegate.
class AppDelegate::ManagerHook final : public RouteManagerDelegate {
public:
    explicit ManagerHook(AppDelegate* owner) : owner_(owner) {}
    void routeManagerDidChange(RouteManager&) override {
        if (owner_) owner_->routeManagerDidChange();
    }
    void routeManagerDidFail(RouteManager&, const RouteError& error, const std::string& bundleID) override {
        if (owner_) owner_->routeManagerDidFail(error, bundleID);
    }

private:
    QPointer<AppDelegate> owner_;
};

AppDelegate::AppDelegate(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), atLogin_(parts_.atLogin) {
    heldChords_ = new HeldChords(this);
    settings_ = parts_.settings;
    manager_ = RouteManager::make(settings_);
    preferences_ = parts_.preferences;
    visuals_ = parts_.visuals ? std::move(parts_.visuals) : std::make_unique<StandInVisualsWindow>();
    setupGuide_ = parts_.setupGuide ? std::move(parts_.setupGuide) : std::make_unique<StandInSetupGuide>();
    statusItem_ = std::move(parts_.statusItem);
    sleepWake_ = std::move(parts_.sleepWake);
    statusMenu_ = std::make_unique<QMenu>();
    scenesMenu_ = std::make_unique<QMenu>(QStringLiteral("Scenes"));
    // The end of the event loop, which no window can refuse (Qt's quit is refused while a window stays
    // open after its close was asked): by then everything is saved and every route stopped.
    if (!parts_.terminate) parts_.terminate = [] { QCoreApplication::exit(0); };
    if (!parts_.beep) parts_.beep = [] { QApplication::beep(); };
}

AppDelegate::~AppDelegate() {
    // Nothing calls back into the delegate while its windows go.
    consoleVisibility_.reset();
    playerVisibility_.reset();
    WindowVisibility::broughtBack() = {};
    visuals_->onClose = {};
    visuals_->onVisibility = {};
    PermissionProbe::personalOutputUID = &PermissionProbe::defaultPersonalOutputUID;
    if (popover_) popover_->disconnect(this);
    if (refreshTimer_) refreshTimer_->cancel();
    hotKeys_.reset();
    // Also after the stop: a job queued before it may have built a route since.
    manager_->stopWatching();
    manager_->stopAll();
    delete popover_;
    delete menuBar_;
    delete playerPanel_;
    delete historyPanel_;
    delete window_;
    visuals_.reset();
    setupGuide_.reset();
    model_.reset();
}

AudioModel& AppDelegate::model() {
    if (!model_) model_ = std::make_unique<AudioModel>(manager_, parts_.services, preferences_);
    return *model_;
}

// ---------------------------------------------------------------------------------------------------
// Start-up

void AppDelegate::applicationDidFinishLaunching() {
    // A stop that came before the start-up ran has ended the program: nothing starts.
    if (quitting_) return;
    log_.info("Quillotone %s starting %s", Version::display().c_str(), atLogin_ ? "at login" : "by hand");

    int removed = 0;
    for (const auto& device : Devices::all()) {
        if (device.uid.rfind(Names::aggregateUIDPrefix, 0) != 0) continue;
        if (hal::server().destroyAggregateDevice(device.id) == 0) ++removed;
    }
    if (removed > 0) log_.info("removed %d leftover aggregate device(s)", removed);

    installMainMenu();
    installStatusItem();
    registerHotKeys();

    hook_ = std::make_shared<ManagerHook>(this);
    manager_->setDelegate(hook_);
    AudioModel& m = model();
    m.desktop = {hasTray(), dynamic_cast<hal::SimulatedAudioServer*>(&hal::server()) == nullptr};
    manager_->setControlsMacOutput(true);
    manager_->startWatching(parts_.pollInterval);
    manager_->reconcile();
    m.refresh();

    QPointer<AppDelegate> self(this);
    m.openPlayer = [self] { if (self) self->showPlayer(); };
    m.openVisuals = [self] { if (self) self->showVisuals(); };
    m.closeVisuals = [self] { if (self) self->visuals_->close(); };
    m.openSetupGuide = [self] { if (self) self->setupGuide_->show(self->model()); };
    // The guide's check plays on the output the user hears as their own, also while we hold it.
    PermissionProbe::personalOutputUID = [self]() -> std::optional<std::string> {
        if (self && self->manager_) return self->manager_->personalDefaultOutputUID();
        return PermissionProbe::defaultPersonalOutputUID();
    };
    setupGuide_->showConsole = [self] { if (self) self->showWindow(); };
    WindowVisibility::broughtBack() = [self] { if (self) self->unhideApplication(); };

    m.loadInstalledApps();

    if (sleepWake_) {
        sleepWake_->willSleep = [self] { if (self) self->willSleep(); };
        sleepWake_->didWake = [self] { if (self) self->didWake(); };
    }

    refreshTimer_ = dispatch::RepeatingTimer::start(dispatch::mainQueue(), 1.0, [self] {
        if (self) self->housekeepingTick();
    });

    if (atLogin_) {
        // Without a tray a login start would leave nothing on screen: the console shows instead.
        if (!hasTray()) showWindow();
        return;
    }
    LaunchSound::playIfEnabled(*preferences_);
    splash_.run(0.7, false, [self] {
        if (self) self->afterSplash();
    });
}

void AppDelegate::afterSplash() {
    if (quitting_) return;
    afterSplashRan_ = true;
    AudioModel& m = model();
    if (m.visualsOn()) showVisuals();
    showWindow();
    const int completed = int(preferences_->integer(Onboarding::completedKey).value_or(0));
    if (Onboarding::shouldShow(completed, false, int(manager_->settings().file().routes.size())))
        setupGuide_->show(m);
}

void AppDelegate::housekeepingTick() {
    if (model_) model_->health().tick();
    // Costs nothing unless a save failed: then the files are tried again, so saving resumes once there
    // is room or the folder is writable.
    if (model_) model_->retryFailedSaves();
    if (consoleVisibility_) consoleVisibility_->update();
    if (playerVisibility_) playerVisibility_->update();
    refreshIfVisible();
}

bool AppDelegate::popoverShown() const { return popover_ && popover_->isVisible(); }

// A window counts while its tracker says it can be seen (the tracker lowers its flag as the window
// closes, before it leaves the screen).
bool AppDelegate::surfaceShowsModel() const {
    const bool console = window_ && consoleVisibility_ && consoleVisibility_->visible();
    return console || popoverShown() || visuals_->isVisible();
}

void AppDelegate::refreshIfVisible() {
    // Once the program has stopped, a window that changes as it goes starts nothing again.
    if (!model_ || terminated_) return;
    const bool player = playerPanel_ && playerVisibility_ && playerVisibility_->visible();
    const bool shown = surfaceShowsModel() || player;
    if (shown != metersShown_) {
        metersShown_ = shown;
        log_.info(shown ? "a window shows the console: meters running" : "nothing shows the console: meters stopped");
    }
    if (!shown) {
        model_->meters().stop();
        return;
    }
    model_->meters().start();
    model_->refresh();
}

void AppDelegate::routeManagerDidChange() {
    if (model_ && surfaceShowsModel()) model_->setNeedsRefresh();
}

void AppDelegate::routeManagerDidFail(const std::exception& error, const std::string& bundleID) {
    model().report(error, bundleID);
}

void AppDelegate::willSleep() { manager_->setSuspended(true); }

void AppDelegate::didWake() {
    manager_->setSuspended(false);
    manager_->handleWake();
}

void AppDelegate::showRequested() {
    if (quitting_) return;
    log_.info("another launch asked for the console");
    showWindow();
}

// ---------------------------------------------------------------------------------------------------
// Termination

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (quitting_) return TerminateReply::now;
    if (asking_) return TerminateReply::cancel;
    // A save that still fails after a last try: the user is told why and may stay, keeping the changes
    // while they make the file writable, or quit and lose them. A stop signal does not ask: the sentence
    // goes to the log.
    if (model_ && quitByUser_ && parts_.services.alerts) {
        if (const std::vector<std::string> unsaved = model_->lastSaveTry(); !unsaved.empty()) {
            asking_ = true;
            const AlertAnswer answer = parts_.services.alerts->run(AudioModel::unsavedAtQuitAlert(unsaved));
            asking_ = false;
            // A stop signal while the alert was up has ended the program already.
            if (terminated_) return TerminateReply::now;
            if (answer.button != AudioModel::quitAnywayButton) {
                log_.info("quit cancelled: a save still fails");
                return TerminateReply::cancel;
            }
        }
    }
    quitting_ = true;
    if (model_) model_->lastSaveBeforeQuit();
    // A stop signal ends the program at once: the fade and the splash would hold it for a second or more
    // (several on a loaded machine), and the terminal that sent it waits.
    if (!quitByUser_) return TerminateReply::now;
    if (window_ && window_->isVisible()) {
        auto* fade = new QPropertyAnimation(window_, "windowOpacity", window_);
        fade->setDuration(300);
        fade->setEndValue(0.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    QPointer<AppDelegate> self(this);
    splash_.run(0.15, true, [self] {
        if (!self || self->terminated_) return;
        self->applicationWillTerminate();
    });
    return TerminateReply::later;
}

void AppDelegate::requestQuit(bool byUser) {
    if (terminated_) return;
    if (!byUser && asking_) {
        // A stop signal while the user is asked whether to quit: it ends the program, and the end of the
        // event loop closes the alert.
        quitting_ = true;
        model_->lastSaveBeforeQuit();
        applicationWillTerminate();
        return;
    }
    if (!quitting_) quitByUser_ = byUser;
    if (applicationShouldTerminate() == TerminateReply::now) applicationWillTerminate();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    if (refreshTimer_) refreshTimer_->cancel();
    manager_->releaseMacOutput();
    manager_->settings().flush();  // also a last try of a save that failed
    if (preferences_) preferences_->retryFailedSave();
    manager_->stopWatching();
    manager_->stopAll();
    log_.info("stopped");
    parts_.terminate();
}

// ---------------------------------------------------------------------------------------------------
// Windows

void AppDelegate::showWindow() {
    AudioModel& m = model();
    if (window_) {
        window_->setWindowOpacity(1.0);
    } else {
        window_ = new ConsoleWindow();
        window_->setProperty("appearance", Console::sky() ? "NSAppearanceNameAqua" : "NSAppearanceNameDarkAqua");
        if (menuBar_) window_->setMenu(menuBar_);
        window_->setContent(new MainView(m));
        if (!FrameAutosave::restore(*window_, *preferences_, ConsoleWindow::autosaveName)) {
            // The first size, as far as the screen allows, in the middle of the screen.
            window_->fitToScreen();
            const QRect screen = ConsoleWindow::availableArea()(window_->geometry());
            window_->move(screen.center() - window_->rect().center());
        }
        new FrameAutosave(window_, *preferences_, ConsoleWindow::autosaveName);
        consoleVisibility_ = std::make_unique<WindowVisibility>();
        QPointer<AppDelegate> self(this);
        consoleVisibility_->onChange = [self](bool visible) {
            if (!self) return;
            self->refreshIfVisible();
            if (!visible) self->keepShownAfterRequest();
        };
        consoleVisibility_->attach(window_);
        window_->setWindowOpacity(1.0);
    }
    showAskedAt_ = dispatch::uptime();
    // A frame saved on a larger screen, or a screen made smaller since, is brought within the screen.
    window_->fitToScreen();
    m.refresh();
    m.meters().start();
    activateApplication();
    bringForward(window_);
    consoleVisibility_->update();
}

void AppDelegate::showPlayer() {
    AudioModel& m = model();
    if (!playerPanel_) {
        playerPanel_ = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
        playerPanel_->setObjectName("nowPlaying");
        playerPanel_->setWindowTitle(QStringLiteral("Now Playing"));
        playerPanel_->resize(440, 420);
        auto* layout = new QVBoxLayout(playerPanel_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new PlayerView(m, m.meters(), ThemeState::shared(), playerPanel_);
        layout->addWidget(view);
        InterfaceThemeRoot::install(playerPanel_);
        playerVisibility_ = std::make_unique<WindowVisibility>();
        QPointer<AppDelegate> self(this);
        QPointer<PlayerView> player(view);
        playerVisibility_->onChange = [self, player](bool visible) {
            if (player) player->setWindowVisible(visible);
            if (self) self->refreshIfVisible();
        };
        if (!FrameAutosave::restore(*playerPanel_, *preferences_, "QuillotonePlayer")) {
            const QRect screen = SplashController::screenFrame();
            playerPanel_->move(screen.center() - playerPanel_->rect().center());
        }
        new FrameAutosave(playerPanel_, *preferences_, "QuillotonePlayer");
        playerVisibility_->attach(playerPanel_);
    }
    playerPanel_->setProperty("appearance", Console::sky() ? "NSAppearanceNameAqua" : "NSAppearanceNameDarkAqua");
    m.refresh();
    m.meters().start();
    bringForward(playerPanel_);
    playerVisibility_->update();
}

void AppDelegate::showVisuals() {
    AudioModel& m = model();
    QPointer<AppDelegate> self(this);
    visuals_->onClose = [self] {
        if (!self) return;
        self->model().meters().setVisualsOpen(false);
        self->model().visualsDidClose();
        self->refreshIfVisible();
    };
    visuals_->onVisibility = [self](bool visible) {
        if (!self) return;
        self->model().meters().setVisualsOpen(visible);
        if (visible) self->model().meters().start();
    };
    m.refresh();
    m.meters().setVisualsOpen(true);
    m.meters().start();
    visuals_->show(m);
    m.visualsDidOpen();
}

void AppDelegate::showSetupGuide() { setupGuide_->show(model()); }

void AppDelegate::showUndoHistory() {
    if (historyPanel_) {
        bringForward(historyPanel_);
        return;
    }
    historyPanel_ = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    historyPanel_->setObjectName("undoHistory");
    historyPanel_->setWindowTitle(QStringLiteral("Undo History"));
    historyPanel_->resize(340, 420);
    auto* content = new QVBoxLayout(historyPanel_);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(new UndoHistoryView(model(), historyPanel_));
    // Escape closes the panel, as it closes any panel of the program.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), historyPanel_);
    connect(escape, &QShortcut::activated, historyPanel_, &QWidget::close);
    InterfaceThemeRoot::install(historyPanel_);
    historyPanel_->setProperty("appearance", model().sky() ? "NSAppearanceNameAqua" : "NSAppearanceNameDarkAqua");
    const QRect screen = SplashController::screenFrame();
    historyPanel_->move(screen.center() - historyPanel_->rect().center());
    historyPanel_->show();
    historyPanel_->raise();
    historyPanel_->activateWindow();
}

void AppDelegate::showAbout() { AboutPanel::show(); }

// ---------------------------------------------------------------------------------------------------
// Actions

void AppDelegate::toggleVisuals() { model().setVisuals(!model().visualsOn()); }
void AppDelegate::toggleCompactStrips() { model().setCompactStrips(!model().compactStrips()); }

void AppDelegate::showAddApp() {
    showWindow();
    model().setShowingAdd(true);
}

void AppDelegate::showHelp() {
    showWindow();
    model().setShowingHelp(true);
}

void AppDelegate::manageScenes() {
    showWindow();
    model().setShowingScenes(true);
}

void AppDelegate::toggleEvents() {
    showWindow();
    model().setShowingEvents(!model().showingEvents());
}

void AppDelegate::exportDiagnostics() { model().exportDiagnostics(); }
void AppDelegate::saveScene() { model().promptSaveScene(); }
void AppDelegate::importScenes() { model().importScenes(); }
void AppDelegate::exportScenes() { model().exportScenes(); }
void AppDelegate::toggleLaunchAtLogin() { model().setLaunchAtLogin(!model().loginItemEnabled()); }
void AppDelegate::toggleLaunchSound() { model().setLaunchSound(!model().launchSound()); }
void AppDelegate::togglePause() { model().setPaused(!manager_->isPaused()); }
void AppDelegate::toggleShowLock() { model().setShowLock(!manager_->showLock()); }

namespace {
// The focused text field's own undo, when it has something to undo (or redo).
bool textUndo(bool redo, bool perform) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (redo ? !line->isRedoAvailable() : !line->isUndoAvailable()) return false;
        if (perform) redo ? line->redo() : line->undo();
        return true;
    }
    QTextDocument* document = nullptr;
    if (auto* text = qobject_cast<QTextEdit*>(focus)) document = text->document();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) document = plain->document();
    if (document == nullptr || (redo ? !document->isRedoAvailable() : !document->isUndoAvailable())) return false;
    if (perform) redo ? document->redo() : document->undo();
    return true;
}
}  // namespace

void AppDelegate::undoConsole() {
    if (!textUndo(false, true)) model().undo();
}

void AppDelegate::redoConsole() {
    if (!textUndo(true, true)) model().redo();
}

void AppDelegate::keepShownAfterRequest() {
    if (!window_ || !window_->isMinimized() || quitting_) return;
    if (minimiseAskedAt_ >= showAskedAt_ || dispatch::uptime() - showAskedAt_ > showWinsSeconds) return;
    // Out of the event that reported it: the window manager's state change is done first.
    QPointer<AppDelegate> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self || !self->window_ || !self->window_->isMinimized() || self->minimiseAskedAt_ >= self->showAskedAt_) return;
        self->log_.info("the console was minimised as it was asked for: shown again");
        bringForward(self->window_);
        if (self->consoleVisibility_) self->consoleVisibility_->update();
    }, Qt::QueuedConnection);
}

void AppDelegate::minimizeWindow() {
    minimiseAskedAt_ = dispatch::uptime();
    if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
}

void AppDelegate::hideApplication() {
    minimiseAskedAt_ = dispatch::uptime();
    if (WindowVisibility::applicationHidden()) return;
    WindowVisibility::setApplicationHidden(true);
    // The desktop has no hidden state for an application: its windows go to the taskbar, and the ones
    // this hid come back together.
    hiddenWindows_.clear();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->isWindow() || w->isMinimized()) continue;
        if (w->windowType() == Qt::Popup) {
            w->close();
            continue;
        }
        hiddenWindows_.push_back(w);
        w->showMinimized();
    }
    refreshIfVisible();
}

void AppDelegate::unhideApplication() {
    if (!WindowVisibility::applicationHidden()) return;
    WindowVisibility::setApplicationHidden(false);
    for (const QPointer<QWidget>& w : std::exchange(hiddenWindows_, {}))
        if (w && w->isVisible() && w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    refreshIfVisible();
}

void AppDelegate::activateApplication() { unhideApplication(); }

void AppDelegate::bringForward(QWidget* window) {
    // Shown again from the taskbar when minimised: leaving the minimised state maps the window, which
    // window managers honour where a request to raise an iconic window is ignored.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// ---------------------------------------------------------------------------------------------------
// Hot keys

void AppDelegate::registerHotKeys() {
    auto keys = std::make_unique<desktop::HotKeys>(parts_.hotKeyBackend ? std::move(parts_.hotKeyBackend)
                                                                          : std::make_unique<desktop::RefusingHotKeyBackend>());
    QPointer<AppDelegate> self(this);
    using Key = desktop::HotKeys::Key;
    struct Letter {
        Key key;
        const char* name;
        std::function<void()> action;
    };
    const Letter letters[] = {
        {{Key::Kind::p}, "P", [self] { if (self) self->model().setPaused(!self->manager_->isPaused()); }},
        {{Key::Kind::l}, "L", [self] { if (self) self->model().setShowLock(!self->manager_->showLock()); }},
        {{Key::Kind::o}, "O", [self] { if (self) self->showWindow(); }},
        {{Key::Kind::n}, "N", [self] {
             if (!self) return;
             self->activateApplication();
             self->showPlayer();
         }},
        {{Key::Kind::v}, "V", [self] { if (self) self->model().setVisuals(!self->model().visualsOn()); }},
    };
    const auto logRefused = [this](const std::string& chord) {
        log_.error("couldn't register the global shortcut %s", chord.c_str());
    };
    const unsigned letterChord = PlatformWords::control | PlatformWords::option | PlatformWords::command;
    for (const auto& letter : letters)
        if (!keys->registerKey(letter.key, letter.action)) logRefused(PlatformWords::chord(letterChord, letter.name));
    // With no tray to click, the mixer opens at the pointer from a chord of the same family.
    if (!hasTray() && !keys->registerKey({Key::Kind::m}, [self] { if (self) self->toggleMixerAtPointer(); }))
        logRefused(PlatformWords::chord(letterChord, "M"));
    for (int digit = 1; digit <= 9; ++digit) {
        auto action = [self, digit] {
            if (!self) return;
            if (!self->model().recallScene(digit)) self->parts_.beep();
        };
        if (!keys->registerKey(Key::d(digit), action))
            logRefused(PlatformWords::chord(PlatformWords::control | PlatformWords::option, std::to_string(digit)));
    }
    hotKeys_ = std::move(keys);
}

// ---------------------------------------------------------------------------------------------------
// Status item and popover

bool AppDelegate::hasTray() const { return statusItem_ && statusItem_->available(); }

void AppDelegate::toggleMixerAtPointer() {
    if (popoverShown()) {
        popover_->close();
        return;
    }
    showPopover(std::nullopt);
}

void AppDelegate::installStatusItem() {
    if (!hasTray()) {
        log_.info("no tray for a status icon here: the mixer opens from Window > Mixer and %s",
                  PlatformWords::chord(PlatformWords::control | PlatformWords::option | PlatformWords::command, "M").c_str());
        return;
    }
    statusItem_->install(ShellIcons::statusIcon(), QStringLiteral("Quillotone"));
    QPointer<AppDelegate> self(this);
    statusItem_->clicked = [self](bool secondary) {
        if (self) self->statusItemClicked(secondary);
    };
    connect(statusMenu_.get(), &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(statusMenu_.get()); });
}

void AppDelegate::statusItemClicked(bool secondary) {
    if (!statusItem_) return;
    if (secondary) {
        if (popover_) popover_->close();
        menuNeedsUpdate(statusMenu_.get());
        statusItem_->popUp(*statusMenu_);
        return;
    }
    if (popoverShown()) {
        popover_->close();
        return;
    }
    showPopover(statusItem_->geometry());
}

void AppDelegate::showPopover(std::optional<QRect> under) {
    AudioModel& m = model();
    if (!popover_) {
        QPointer<AppDelegate> self(this);
        popover_ = new MixerPopover(
            m,
            [self] {
                if (!self) return;
                if (self->popover_) self->popover_->close();
                self->showWindow();
            },
            [self] {
                if (!self) return;
                if (self->popover_) self->popover_->close();
                self->showPlayer();
            },
            [self] { if (self) self->requestQuit(); });
        connect(popover_, &MixerPopover::closed, this, &AppDelegate::popoverDidClose);
    }
    popover_->setProperty("appearance", Console::sky() ? "NSAppearanceNameAqua" : "NSAppearanceNameDarkAqua");
    m.refresh();
    m.meters().start();
    popover_->showUnder(under);
}

void AppDelegate::popoverDidClose() { refreshIfVisible(); }

}  // namespace quill
