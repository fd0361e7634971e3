#pragma once
// The application's spine: owns the route manager and the model for the life of the process, runs the
// start-up sequence, keeps the one-second housekeeping tick that decides whether meters run, answers
// the route manager's callbacks, shows the windows, handles sleep, wake, a second launch's show-window
// request and the two-stage termination that every quit path (menus, mixer, signals) goes through.
// It is also the target of every menu item and hot key. Main thread only.

#include "app/shell/shell_seams.h"
#include "app/shell/splash.h"
#include "app/model/desktop_services.h"
#include "platform/desktop/session/hot_keys.h"
#include "platform/desktop/session/sleep_wake.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

#include "app/shell/held_chords.h"
#include "app/shell/menu_bar_mixer.h"
#include "app/shell/shell_windows.h"
#include "app/shell/status_item.h"
#include "app/shell/window_visibility.h"

#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QMenuBar;
class QAction;

namespace quill {

class AudioModel;
class RouteManager;
class Settings;
class ConsoleWindow;
class WindowVisibility;
class StatusItem;
class MixerPopover;
namespace desktop { class PreferenceStore; }

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What the delegate is built on; tests hand in fakes and stand-ins.
    struct Parts {
        std::shared_ptr<Settings> settings;
        DesktopServices services;
        std::shared_ptr<desktop::PreferenceStore> preferences;
        bool atLogin = false;
        std::unique_ptr<desktop::HotKeyBackend> hotKeyBackend;  // refusing when none
        std::unique_ptr<StatusItem> statusItem;                 // none: no status item
        std::unique_ptr<desktop::SleepWakeSource> sleepWake;    // none: sleep is not watched
        std::unique_ptr<VisualsWindowHost> visuals;       // the stand-in when none
        std::unique_ptr<SetupGuideHost> setupGuide;       // the stand-in when none
        std::function<void()> terminate;                        // ends the process's event loop
        std::function<void()> beep;
        double pollInterval = 3.0;
    };

    explicit AppDelegate(Parts parts, QObject* parent = nullptr);
    ~AppDelegate() override;

    // ---- Lifecycle ----
    void applicationDidFinishLaunching();
    // now: end; later: the quick splash ends it; cancel: the user stays (a save fails and they chose to).
    enum class TerminateReply { now, later, cancel };
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    // Every quit path: the first stage, and the second once it answers yes. A quit the user asked for
    // (menus, keys, the mixer) fades the console out behind the quick splash, and while a save still fails
    // it asks first whether to quit. A stop signal (byUser false) ends at once, whatever is under way (the
    // start-up not run yet, the splash, an alert), and only logs a failing save.
    void requestQuit(bool byUser = true);
    void willSleep();
    void didWake();
    void showRequested();
    void routeManagerDidChange();
    void routeManagerDidFail(const std::exception& error, const std::string& bundleID);
    void refreshIfVisible();
    void housekeepingTick();
    // Whether the surfaces that let route-manager changes ask a refresh are up.
    bool surfaceShowsModel() const;

    // ---- Windows ----
    void showWindow();
    void showPlayer();
    void showVisuals();
    void showSetupGuide();
    void showUndoHistory();
    void showAbout();

    // ---- Actions ----
    void toggleVisuals();
    void toggleCompactStrips();
    void showAddApp();
    void showHelp();
    void manageScenes();
    void toggleEvents();
    void exportDiagnostics();
    void saveScene();
    void importScenes();
    void exportScenes();
    void toggleLaunchAtLogin();
    void toggleLaunchSound();
    void togglePause();
    void toggleShowLock();
    void undoConsole();
    void redoConsole();
    void recallSceneItem(QAction* item);
    void hideApplication();
    void unhideApplication();
    // Window › Minimize: the active window goes to the taskbar.
    void minimizeWindow();
    // A minimise of the console that the window manager reports within this time after a show request
    // (and not asked for since) came from before the request: the show wins.
    static constexpr double showWinsSeconds = 0.5;

    // ---- Menus, status item, popover ----
    QMenuBar* mainMenu() const { return menuBar_; }
    QMenu* scenesMenu() const { return scenesMenu_.get(); }
    QMenu* statusMenu() const { return statusMenu_.get(); }
    // Sets titles, check marks and enabling; returns whether the item is enabled.
    bool validateMenuItem(QAction* item);
    void menuNeedsUpdate(QMenu* menu);
    void fillScenes(QMenu* menu, bool full);
    // The status menu's ten entries, into `menu`.
    void buildStatusMenu(QMenu* menu);
    void statusItemClicked(bool secondary);
    // Whether a status icon shows; without one the Window menu and a global chord open the mixer.
    bool hasTray() const;
    // The mixer as a popup at the pointer, or closed when it shows.
    void toggleMixerAtPointer();
    static constexpr const char* mixerItemTitle = "Mixer";
    void popoverDidClose();
    bool popoverShown() const;
    MixerPopover* popover() const { return popover_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    void registerHotKeys();

    // ---- State ----
    RouteManager& manager() const { return *manager_; }
    std::shared_ptr<RouteManager> sharedManager() const { return manager_; }
    AudioModel& model();
    bool hasModel() const { return model_ != nullptr; }
    bool quitting() const { return quitting_; }
    bool launchedAtLogin() const { return atLogin_; }
    ConsoleWindow* consoleWindow() const { return window_; }
    QWidget* playerPanel() const { return playerPanel_; }
    QWidget* historyPanel() const { return historyPanel_; }
    WindowVisibility* consoleVisibility() const { return consoleVisibility_.get(); }
    WindowVisibility* playerVisibility() const { return playerVisibility_.get(); }
    VisualsWindowHost& visuals() const { return *visuals_; }
    SetupGuideHost& setupGuide() const { return *setupGuide_; }
    desktop::HotKeys* hotKeys() const { return hotKeys_.get(); }
    SplashController& splash() { return splash_; }
    desktop::PreferenceStore& preferences() const { return *preferences_; }
    bool afterSplashRan() const { return afterSplashRan_; }
    bool terminated() const { return terminated_; }

private:
    class ManagerHook;
    void afterSplash();
    void installMainMenu();
    void installStatusItem();
    QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& key, std::function<void()> action,
                     const char* validation = nullptr);
    void showPopover(std::optional<QRect> under);
    // Undoes "Hide Quillotone", as activating an application does.
    void activateApplication();
    // Shows a window of ours in front, also when it is minimised.
    static void bringForward(QWidget* window);

    Parts parts_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<RouteManager> manager_;
    std::shared_ptr<ManagerHook> hook_;
    std::unique_ptr<AudioModel> model_;
    std::shared_ptr<desktop::PreferenceStore> preferences_;
    bool atLogin_;
    QPointer<ConsoleWindow> window_;
    QPointer<QWidget> playerPanel_;
    QPointer<QWidget> historyPanel_;
    std::vector<QPointer<QWidget>> hiddenWindows_;  // minimised by "Hide Quillotone"
    std::unique_ptr<WindowVisibility> consoleVisibility_;
    std::unique_ptr<WindowVisibility> playerVisibility_;
    std::unique_ptr<VisualsWindowHost> visuals_;
    std::unique_ptr<SetupGuideHost> setupGuide_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QMenu> scenesMenu_;
    QPointer<QMenuBar> menuBar_;
    QPointer<MixerPopover> popover_;
    std::unique_ptr<desktop::HotKeys> hotKeys_;
    HeldChords* heldChords_ = nullptr;  // owned as a child
    std::unique_ptr<desktop::SleepWakeSource> sleepWake_;
    std::shared_ptr<dispatch::RepeatingTimer> refreshTimer_;
    SplashController splash_;
    bool quitting_ = false;
    bool quitByUser_ = true;
    bool asking_ = false;  // the alert of a quit while a save fails is up
    double showAskedAt_ = -1e9;      // uptime of the last request to show the console
    double minimiseAskedAt_ = -1e9;  // uptime of the last minimise or hide the program was asked for
    void keepShownAfterRequest();
    bool metersShown_ = false;  // as last logged
    bool afterSplashRan_ = false;
    bool terminated_ = false;
    log::Logger log_{"app"};
};

}  // namespace quill
