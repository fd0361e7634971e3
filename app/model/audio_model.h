#pragma once
// The one observable model of the application, between the engine's route manager and everything the
// user sees. Its published values change only through its operations (and the presentation flags
// through the views); each setter notifies on every assignment, so the operations compare first and
// assign only real changes.
//
// The model is split over several sources by concern: state and construction (audio_model.cpp), the
// refresh cycle (audio_model_refresh.cpp), device alerts and call-mode notes (audio_model_alerts.cpp),
// installed applications (audio_model_apps.cpp) and the synthetic-strip harness
// (audio_model_harness.cpp). The edit actions add their own sources.

#include "app/model/app_entry.h"
#include "app/model/app_identity.h"
#include "app/model/band_meter_store.h"
#include "app/model/desktop_services.h"
#include "app/model/device_alert.h"
#include "app/model/health_store.h"
#include "app/model/meter_store.h"
#include "app/model/output_info_store.h"
#include "core/hardware/audio_process.h"
#include "core/hardware/call_mode_tracker.h"
#include "core/hardware/device_arrival_tracker.h"
#include "core/hardware/route_clock.h"
#include "core/manager/solo_state.h"
#include "core/rules/platform_words.h"
#include "core/state/console_history.h"
#include "core/state/console_scene.h"
#include "core/state/strip_style.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

#include <QObject>

class QMimeData;

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quill {

class RouteManager;
class RouteError;
class MusicGlowDriver;
struct DuckSettings;
namespace desktop { class PreferenceStore; }
using desktop::PreferenceStore;

class AudioModel : public QObject {
    Q_OBJECT
public:
    struct UndoState {
        std::optional<std::string> undoName;
        std::optional<std::string> redoName;
        int undoCount = 0;
        int redoCount = 0;
        int version = 0;
        bool operator==(const UndoState&) const = default;
    };

    using SpeakerDelays = std::map<std::string, int>;
    using StripStyles = std::map<std::string, StripStyle>;

    static constexpr std::string_view dismissedSuggestionsKey = "eqSuggestionsDismissed";
    static constexpr std::string_view visualsEnabledKey = "visuals.enabled";
    static constexpr std::string_view compactStripsKey = "console.compactStrips";
    static constexpr std::string_view hiddenAppsKey = "hiddenApps";
    static constexpr std::string_view skyThemeKey = "skyTheme";
    static constexpr double refreshDelay = 0.15;
    static constexpr double deviceSettleSeconds = 1.5;
    static constexpr double callModeRecheckMargin = 0.05;
    static constexpr int announcementPriority = 90;

    AudioModel(std::shared_ptr<RouteManager> manager, DesktopServices services,
               std::shared_ptr<PreferenceStore> preferences, QObject* parent = nullptr);
    ~AudioModel() override;

    // ---- Stores ----
    RouteManager& manager() const { return *manager_; }
    MeterStore& meters() const { return *meters_; }
    EventStore& events() const { return *events_; }
    BandMeterStore& bandMeters() const { return *bandMeters_; }
    HealthStore& health() const { return *health_; }
    OutputInfoStore& outputInfo() const { return *outputInfo_; }
    // Made on the first read, fed by the meter store's master reading.
    MusicGlowDriver& musicGlow();
    void setMusicGlow(std::shared_ptr<MusicGlowDriver> driver);
    bool hasMusicGlow() const { return musicGlow_ != nullptr; }

    // ---- Window hooks (assigned once by the shell) ----
    std::function<void()> openPlayer;
    std::function<void()> openVisuals;
    std::function<void()> closeVisuals;
    std::function<void()> openSetupGuide;
    // What the desktop offers, for the texts that name the mixer's place and the sound server.
    PlatformWords::Desktop desktop;

    // ---- Published values ----
#define QUILL_PUBLISHED(Type, name, Setter)                                 \
public:                                                                      \
    const Type& name() const { return name##_; }                             \
    void Setter(Type value) {                                                \
        name##_ = std::move(value);                                          \
        Q_EMIT name##Changed();                                                \
    } \
private:                                                                     \
    Type name##_

    QUILL_PUBLISHED(bool, showingEvents, setShowingEvents) = false;
    QUILL_PUBLISHED(std::vector<AppEntry>, playing, setPlaying);
    QUILL_PUBLISHED(std::vector<AppEntry>, openApps, setOpenApps);
    QUILL_PUBLISHED(std::vector<AppEntry>, notRunning, setNotRunning);
    QUILL_PUBLISHED(std::vector<OutputChoice>, outputs, setOutputs);
    QUILL_PUBLISHED(std::optional<std::string>, defaultOutputUID, setDefaultOutputUID);
    QUILL_PUBLISHED(std::vector<AppIdentity>, installed, setInstalled);
    QUILL_PUBLISHED(bool, paused, setPausedValue) = false;
    QUILL_PUBLISHED(bool, launchAtLogin, setLaunchAtLoginValue) = false;
    QUILL_PUBLISHED(bool, showingAdd, setShowingAdd) = false;
    QUILL_PUBLISHED(bool, showingHelp, setShowingHelp) = false;
    QUILL_PUBLISHED(std::vector<ConsoleScene>, scenes, setScenes);
    QUILL_PUBLISHED(bool, showingScenes, setShowingScenes) = false;
    QUILL_PUBLISHED(bool, showingCalibration, setShowingCalibration) = false;
    QUILL_PUBLISHED(std::vector<AppRoutePreference>, currentRoutes, setCurrentRoutes);
    QUILL_PUBLISHED(std::optional<AppEntry>, equalizerFor, setEqualizerFor);
    QUILL_PUBLISHED(std::set<std::string>, dismissedSuggestions, setDismissedSuggestions);
    QUILL_PUBLISHED(std::optional<std::string>, limitNotice, setLimitNotice);
    QUILL_PUBLISHED(SoloState, solo, setSolo);
    QUILL_PUBLISHED(bool, rememberSolo, setRememberSoloValue) = false;
    QUILL_PUBLISHED(bool, alignOutputs, setAlignOutputsValue) = true;
    QUILL_PUBLISHED(RouteClockMode, routeClock, setRouteClockValue) = RouteClockMode::automatic;
    QUILL_PUBLISHED(std::string, clockMaster, setClockMasterValue);
    QUILL_PUBLISHED(bool, showLock, setShowLockValue) = false;
    QUILL_PUBLISHED(bool, anchorOutput, setAnchorOutputValue) = true;
    QUILL_PUBLISHED(std::string, everythingElse, setEverythingElseValue);
    QUILL_PUBLISHED(SpeakerDelays, speakerDelays, setSpeakerDelays);
    QUILL_PUBLISHED(std::optional<DeviceAlert>, deviceAlert, setDeviceAlert);
    QUILL_PUBLISHED(int, edgeAlertPulse, setEdgeAlertPulse) = 0;
    QUILL_PUBLISHED(bool, visualsOn, setVisualsOnValue) = false;
    QUILL_PUBLISHED(StripStyles, stripStyles, setStripStyles);
    QUILL_PUBLISHED(bool, compactStrips, setCompactStripsValue) = false;
    QUILL_PUBLISHED(std::set<std::string>, hiddenIDs, setHiddenIDs);
    QUILL_PUBLISHED(UndoState, undoState, setUndoState);
    QUILL_PUBLISHED(int, historyApplied, setHistoryApplied) = 0;
#undef QUILL_PUBLISHED

public:
    // Published values whose assignment runs an observer.
    const std::optional<Notice>& notice() const { return notice_; }
    // Announces a new or changed notice. While the notice of a failing save stands (until the save works
    // or the user dismisses it) it outranks every other but the permission notice.
    void setNotice(std::optional<Notice> notice);
    // The banner's dismiss key: the notice goes, a failing save's notice too (told once while the same
    // trouble lasts). A notice that goes, dismissed or cleared, makes room for the next one waiting.
    void dismissNotice();
    // A notice of what happened without the user's asking (the sound server's, a route that failed): it
    // does not cover a notice that stands but waits behind it, so that each of several that come
    // together (as at a start) is seen in turn.
    void tell(Notice notice);
    size_t waitingNotices() const { return waitingNotices_.size(); }
    bool sky() const { return sky_; }
    void setSky(bool sky);  // applies the look, stores "skyTheme" and sets every window's appearance
    bool launchSound() const { return launchSound_; }
    void setLaunchSound(bool on);  // stores "playsLaunchSound"

    std::optional<std::string> equalizerOutputUID;

    // ---- Saves that failed ----
    // A settings or preferences save that fails shows one notice naming the file and why; the change
    // stays in memory. The shell's one-second tick tries the save again while one is failing, and a
    // notice says when saving works again.
    static constexpr std::string_view savedAgainText = "Your settings are saved again; nothing you changed was lost.";
    void retryFailedSaves();
    // The notice for the stores' current save problems; none when both save.
    static std::optional<std::string> saveProblemText(const std::vector<std::string>& problems);
    // At quit: a last try of every failing or pending save; the problems that remain, each naming the
    // file and why (none when everything is saved).
    std::vector<std::string> lastSaveTry();
    // The same last try; when a save still fails, the sentence that says the program ends without it,
    // naming the file and why (logged as well). None when everything is saved.
    std::optional<std::string> lastSaveBeforeQuit();
    // The same sentence for these problems.
    static std::string unsavedAtQuitText(const std::vector<std::string>& problems);
    // What a quit asks while saves fail: why, and whether to stay ("Don't Quit", the first and the one
    // Escape chooses) or to quit and lose the changes ("Quit").
    static Alert unsavedAtQuitAlert(const std::vector<std::string>& problems);
    static constexpr size_t quitAnywayButton = 1;

    // ---- Accessibility ----
    // High-priority announcement; an empty text posts nothing.
    void announce(const std::string& text) const;

    // ---- Visualiser switch ----
    void setVisuals(bool on);
    void visualsDidOpen();
    void visualsDidClose();

    // ---- Refresh cycle ----
    void refresh();
    void setNeedsRefresh();
    bool refreshQueued() const { return refreshQueued_; }
    std::string summary() const;
    StatusDisplay statusDisplay() const { return {summary(), paused_}; }
    std::vector<AppEntry> allEntries() const;
    std::set<std::string> configuredIDs() const;
    bool loginItemEnabled() const;
    std::string outputName(const AppEntry& entry) const;
    std::vector<AppEntry> apps(const std::string& outputUID) const;
    void refreshScenes();
    static std::string symbol(const AudioDevice& device) { return outputSymbol(device); }
    std::optional<std::string> limitNoticeText() const;

    // ---- Installed applications ----
    void loadInstalledApps();
    bool isLoadingApps() const { return loadingApps_; }

    // ---- Device alerts and call-mode notes ----
    void noteDeviceChanges();
    void noteCallModes();
    // Moves the user made in the desktop's own mixer of a routed application's stream: the console follows
    // them, as if the output had been picked in its output chooser.
    // The engine follows moves made in the desktop's mixer; each one is an undo step here.
    void recordFollowedMoves();
    void holdDeviceAlert(bool held);
    void dismissDeviceAlert();
    std::optional<AppEntry> alertRouteCandidate() const;
    // While a refresh publishes its lists (before listsPublished): whether the change animates.
    std::optional<bool> publication() const { return publication_; }
    std::string departureText(const DeviceArrival& device) const;

    void routeCandidate(const std::string& uid);

    // ---- Undoable console edits ----
    struct HistorySteps {
        std::vector<ConsoleHistory::Step> done;    // oldest first
        std::vector<ConsoleHistory::Step> undone;  // the next to redo first
    };
    // Runs `edit` once and records the saved routes of `apps` (every saved route when none) and, with
    // `hidden`, the hidden set, before and after, as one step; `key` merges a continuous gesture.
    void undoable(const std::string& name, const std::optional<std::vector<std::string>>& apps, bool hidden,
                  const std::optional<std::string>& key, const std::function<void()>& edit);
    void undoableConsoleWide(const std::string& name, const std::function<void()>& edit);
    void endUndoGesture();
    void undo();
    void redo();
    // To the state right after step `id`; with none, to before the oldest step.
    void jumpToHistoryStep(std::optional<uint64_t> id);
    HistorySteps historySteps() const;
    void saveHidden();

    // ---- Output routing ----
    void setOutput(const std::optional<std::string>& uid, const AppEntry& entry);
    void addOutput(const std::string& uid, const AppEntry& entry);
    void replaceOutput(const std::string& oldUID, const std::string& newUID, const AppEntry& entry);
    void removeOutput(const std::string& uid, const AppEntry& entry);
    // Dropped files; true when the drop carries URLs. Only ".desktop" files are taken, later.
    bool acceptDrop(const QMimeData& data, const std::optional<std::string>& outputUID);
    void setUp(const AppIdentity& identity, const std::optional<std::string>& outputUID);
    void hide(const AppEntry& entry);
    void unhide(const std::string& bundleID);
    void showAllHidden();
    void forget(const AppEntry& entry);
    void report(const std::exception& error, const std::string& bundleID);
    void retry();
    void openPrivacySettings();
    // Whether the application's saved route lies past the limit of saved applications.
    bool leftOut(const AppEntry& entry) const;
    // Gives an application without a saved route one on "System Default"; false when refused (and for an
    // application left out past the limit).
    bool ensureRoute(const AppEntry& entry);
    // The desktop's sound settings, where a server that can refuse taps is told to allow them.
    static constexpr std::string_view privacyAddress = "desktop-sound-settings";

    // ---- Mute, solo, links and strip looks ----
    void setMuted(bool muted, const AppEntry& entry);
    std::vector<AppEntry> linkPartners(const AppEntry& entry) const;
    void toggleSolo(const AppEntry& entry, bool exclusive);
    void clearSolo();
    void setSoloSafe(bool safe, const AppEntry& entry);
    void setRememberSolo(bool remember);
    bool isSoloed(const AppEntry& entry) const;
    bool isSoloSafe(const AppEntry& entry) const;
    bool isSoloSilenced(const AppEntry& entry) const;
    StripStyle stripStyle(const AppEntry& entry) const;
    void setStripColour(std::optional<StripColour> colour, const AppEntry& entry);
    void setLink(std::optional<int> group, const AppEntry& entry);
    void setCompactStrips(bool on);
    void setPaused(bool paused);
    void setLaunchAtLogin(bool on);

    // ---- Levels, balance and equaliser ----
    struct LinkMove {
        std::string leader;                  // identity id of the moving strip
        int group = 0;
        float leaderFrom = 1;
        std::map<std::string, float> bases;  // partner identity id -> gain when first reached
        double last = 0;                     // uptime of the last move
    };
    static constexpr double linkGestureWindow = 0.6;
    static constexpr float smallestPartnerChange = 0.0001f;
    static constexpr double fallbackEqualizerRate = 48000;
    const std::optional<LinkMove>& linkMove() const { return linkMove_; }

    void setVolume(double gain, const AppEntry& entry);
    void setBalance(double balance, const AppEntry& entry);
    void setOutputVolume(double gain, const std::string& outputUID, const AppEntry& entry);
    void setAlsoPlaysOnUsualOutput(bool on, const AppEntry& entry);
    EqualizerSetting equalizerSetting(const AppEntry& entry, const std::optional<std::string>& outputUID) const;
    double equalizerSampleRate(const AppEntry& entry, const std::optional<std::string>& outputUID) const;
    std::optional<EqualizerCompare> equalizerCompare(const AppEntry& entry, const std::string& outputUID) const;
    ChannelMode channelMode(const std::string& outputUID, const AppEntry& entry) const;
    std::optional<Crossover> crossover(const std::string& outputUID, const AppEntry& entry) const;
    void setEqualizer(const EqualizerSetting& setting, const std::optional<std::string>& outputUID, const AppEntry& entry);
    void copyEqualizerToAllOutputs(const EqualizerSetting& setting, const AppEntry& entry);
    void applyPreset(const EqualizerPreset& preset, const std::optional<std::string>& outputUID, const AppEntry& entry);
    void setBass(float db, const AppEntry& entry);
    void setBass(float db, const std::string& outputUID, const AppEntry& entry);
    void setChannelMode(ChannelMode mode, const std::string& outputUID, const AppEntry& entry);
    void setCrossover(const std::optional<Crossover>& crossover, const std::string& outputUID, const AppEntry& entry);
    bool selectEqualizerSlot(bool b, const std::string& outputUID, const AppEntry& entry);
    bool copyEqualizerAToB(const std::string& outputUID, const AppEntry& entry);
    std::optional<AppCategory> presetSuggestion(const AppIdentity& identity, const EqualizerSetting& heard) const;
    std::optional<std::string> presetSuggestionSentence(const AppIdentity& identity) const;
    void dismissPresetSuggestion(const AppIdentity& identity);
    void openEqualizer(const AppEntry& entry, const std::optional<std::string>& outputUID);

    // ---- Console-wide settings ----
    void setAlignOutputs(bool on);
    void setRouteClock(RouteClockMode mode);
    void setShowLock(bool on);
    void setAnchorOutput(bool on);
    void setClockMaster(const std::string& uid);
    void setEverythingElse(const std::string& target);
    void setSpeakerDelay(int milliseconds, const std::string& uid);
    std::string applyCalibration(const std::map<std::string, int>& delays, const std::map<std::string, std::string>& names);
    void resetCounters();
    void setAllOutputsToShowRate();
    void setDuckEnabled(bool on);
    void setDuckDepth(float depthDB);
    void setCallApp(bool on, const AppEntry& entry);
    void setDuckable(bool on, const AppEntry& entry);
    DuckSettings duckSettings() const;
    bool isDucking() const;
    static bool isDuckingAt(float duckDB) { return duckDB < -0.5f; }
    bool isCallApp(const AppEntry& entry) const;
    bool isDuckable(const AppEntry& entry) const;
    int speakerDelay(const std::string& uid) const;
    std::vector<std::pair<std::string, std::string>> visualsOutputs() const;
    std::set<std::string> speakersInUse() const;

    // ---- Scenes (audio_model_scenes.cpp) ----
    // Scene operations change only the stored scene list (a recall: the saved routes through the
    // manager) and record no undo step. Every failure is a notice.
    static constexpr std::string_view sceneNameRefused = "Couldn't save the scene: give it a name.";
    static constexpr std::string_view exportFileName = "Quillotone Scenes.json";
    // True when the scene's routes equal the published saved routes, element by element.
    bool isCurrent(const ConsoleScene& scene) const;
    // "⌃⌥" and the scene's shortcut digit; none from the tenth scene on or for a scene not listed.
    std::optional<std::string> shortcutLabel(const ConsoleScene& scene) const;
    void recallScene(const ConsoleScene& scene);
    // False, with nothing changed, when no scene has that digit.
    bool recallScene(int digit);
    std::optional<ConsoleScene> saveScene(const std::string& named);
    // Asks for a name (and for a replacement), then saves.
    void promptSaveScene();
    // The alert that asks for the name.
    Alert saveScenePrompt() const;
    // The name the prompt offers: "Scene " and the first free number from the count + 1 on.
    std::string defaultSceneName() const;
    void deleteScene(const ConsoleScene& scene);
    bool renameScene(const ConsoleScene& scene, const std::string& to);
    void moveScene(const ConsoleScene& scene, long by);
    void exportScenes();
    void importScenes();

    // ---- Diagnostics ----
    void exportDiagnostics();
    std::string diagnosticsReport() const;
    std::string diagnosticsFileName() const;
    static std::vector<std::string> sessionLog();

Q_SIGNALS:
    void showingEventsChanged();
    void playingChanged();
    void openAppsChanged();
    void notRunningChanged();
    void outputsChanged();
    void defaultOutputUIDChanged();
    void installedChanged();
    void pausedChanged();
    void launchAtLoginChanged();
    void noticeChanged();
    void showingAddChanged();
    void showingHelpChanged();
    void scenesChanged();
    void showingScenesChanged();
    void showingCalibrationChanged();
    void currentRoutesChanged();
    void equalizerForChanged();
    void dismissedSuggestionsChanged();
    void limitNoticeChanged();
    void soloChanged();
    void rememberSoloChanged();
    void alignOutputsChanged();
    void routeClockChanged();
    void clockMasterChanged();
    void showLockChanged();
    void anchorOutputChanged();
    void everythingElseChanged();
    void speakerDelaysChanged();
    void deviceAlertChanged();
    void edgeAlertPulseChanged();
    void visualsOnChanged();
    void stripStylesChanged();
    void compactStripsChanged();
    void hiddenIDsChanged();
    void skyChanged();
    void launchSoundChanged();
    void undoStateChanged();
    void historyAppliedChanged();
    // After a refresh published new lists: whether the change should animate (never under reduce motion).
    void listsPublished(bool animated);

protected:
    // ---- For the edit actions ----
    const DesktopServices& services() const { return services_; }
    PreferenceStore& preferences() const { return *preferences_; }
    const log::Logger& logger() const { return log_; }
    void syncSolo();
    void publishLists(std::vector<OutputChoice> outputs, std::optional<std::string> defaultUID,
                      std::vector<AppEntry> playing, std::vector<AppEntry> open, std::vector<AppEntry> waiting,
                      bool animated);

    ConsoleHistory history_{ConsoleHistory::defaultLimit};
    int undoDepth_ = 0;
    bool applyingHistory_ = false;
    std::optional<uint64_t> lastPublishedTopID_;

private:
    void publishUndoState();
    // Runs `edit`, capturing the touched routes before and after it as one named step.
    void recordEdit(const std::string& name, const std::optional<std::string>& key, const std::function<void()>& edit,
                    const std::function<ConsoleSlice()>& capture);
    bool applyHistory(const ConsoleSlice& slice, const std::vector<std::string>& keys);
    void setOutputNow(const std::optional<std::string>& uid, const AppEntry& entry);
    void apply(const std::vector<RouteOutput>& list, const AppEntry& entry);
    void addOutputNow(const OutputChoice& choice, const AppEntry& entry);
    void connectApp(const std::string& path, const std::optional<std::string>& outputUID);  // QObject has connect()
    const OutputChoice* publishedOutput(const std::string& uid) const;
    bool commandHeld() const;
    void setEqualizerNow(const EqualizerSetting& setting, const std::optional<std::string>& outputUID,
                         const AppEntry& entry);
    void setBassNow(float db, const AppEntry& entry);
    void moveLinkPartners(const AppEntry& entry, float from, float to);
    std::optional<LinkMove> linkMove_;

    void refreshSynthetic(int count);
    std::vector<OutputChoice> outputChoices(const std::vector<AudioDevice>& sorted) const;
    void showDeviceAlert(const DeviceChange& change);
    void scheduleAlertHide();

    std::shared_ptr<RouteManager> manager_;
    DesktopServices services_;
    std::shared_ptr<PreferenceStore> preferences_;
    MeterStore* meters_ = nullptr;
    EventStore* events_ = nullptr;
    BandMeterStore* bandMeters_ = nullptr;
    HealthStore* health_ = nullptr;
    OutputInfoStore* outputInfo_ = nullptr;
    std::shared_ptr<MusicGlowDriver> musicGlow_;
    QMetaObject::Connection musicGlowFeed_;

    std::optional<Notice> notice_;
    std::deque<Notice> waitingNotices_;  // told while another stood, oldest first
    void publishNotice(std::optional<Notice> notice);
    void noteSaveProblems();
    std::vector<std::string> saveProblems() const;
    std::optional<std::string> saveNotice_;  // the failed-save notice while saving fails
    bool saveNoticeDismissed_ = false;       // the user dismissed it while the same trouble lasts
    bool saveNoticeStands() const { return saveNotice_ && !saveNoticeDismissed_; }
    bool sky_ = false;
    bool launchSound_ = true;

    std::optional<DeviceArrivalTracker> arrivals_;
    CallModeTracker callModes_{CallModeTracker::defaultSettleSeconds};
    bool callModeRecheckQueued_ = false;
    std::shared_ptr<dispatch::WorkItem> alertHide_;
    bool alertHeld_ = false;
    std::unordered_map<std::string, std::vector<AppEntry>> appsByOutput_;
    bool loadingApps_ = false;
    bool refreshQueued_ = false;
    std::optional<bool> publication_;
    log::Logger log_;
    // Held weakly by every deferred job, so a job that outlives the model does nothing.
    std::shared_ptr<AudioModel*> self_;
};

}  // namespace quill
