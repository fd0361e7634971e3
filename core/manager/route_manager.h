#pragma once
// The engine's one manager: it owns every live route and keeps the live routes equal to what the saved
// routes and the running processes ask for (reconcile), within the live-route budget, handing over
// between outputs without gaps, rebuilding with back-off, tracking route health, and reporting to the
// application through its delegate. Main thread only; audio-server listeners arrive on its serial queue
// and only hand a reconcile to the main queue.

#include "core/hardware/audio_device.h"
#include "core/hardware/audio_process.h"
#include "core/hardware/exclusions.h"
#include "core/hardware/route_clock.h"
#include "core/hardware/sample_rates.h"
#include "core/hardware/duck_settings.h"
#include "core/manager/route_budget.h"
#include "core/manager/route_delays.h"
#include "core/manager/route_failure.h"
#include "core/manager/route_health.h"
#include "core/manager/solo_state.h"
#include "core/route/dsp/visuals_snapshot.h"
#include "core/route/route_error.h"
#include "core/rules/master_level.h"
#include "core/rules/visuals_source.h"
#include "core/state/console_scene.h"
#include "core/state/event_log.h"
#include "core/state/settings.h"
#include "platform/audioserver/audio_server.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quill {

class EqualizerPair;
class Route;
class RouteManager;

// The only road from the engine to the application. Engine failures reach it here, never as thrown
// errors. Held weakly by the manager.
class RouteManagerDelegate {
public:
    virtual ~RouteManagerDelegate() = default;
    // At the end of every reconcile, and after operations that change state without reconciling.
    virtual void routeManagerDidChange(RouteManager& manager) = 0;
    // An application's route first failed to build, its tap was refused, or it carries only silence.
    // `bundleID` is the identifier as saved.
    virtual void routeManagerDidFail(RouteManager& manager, const RouteError& error, const std::string& bundleID) = 0;
};

class RouteManager final : public std::enable_shared_from_this<RouteManager> {
public:
    static constexpr int defaultLiveRouteBudget = RouteBudget::defaultLiveRouteBudget;
    static constexpr double retirePollInterval = 0.02;
    static constexpr double retireTimeout = 0.3;
    static constexpr double handoverTimeout = 0.3;
    static constexpr double processSettle = RouteBudget::processSettle;
    static constexpr double processRebuildCooldown = RouteBudget::processRebuildCooldown;
    static constexpr double anchorSettle = 0.25;
    static constexpr double defaultPollInterval = 3.0;
    // A live route that has carried more frames than this without a sound is reported once.
    static constexpr uint64_t silentFramesLimit = 150'000;
    static constexpr std::array<double, 3> wakeRetryDelays = {0.5, 2.0, 5.0};

    // One wanted route of a reconcile pass.
    struct Wanted {
        AppRoutePreference pref;
        AudioProcess process;             // the representative process of the group
        AudioDevice device;               // the output device
        std::vector<AudioProcess> group;  // every process of the application
        RouteOutput output;               // the output of the preference that names this device
    };

    // Builds the manager on a store; it neither watches nor reconciles until told to.
    static std::shared_ptr<RouteManager> make(std::shared_ptr<Settings> settings = nullptr);
    ~RouteManager();
    RouteManager(const RouteManager&) = delete;
    RouteManager& operator=(const RouteManager&) = delete;

    // ---- The manager itself ----
    void setDelegate(std::weak_ptr<RouteManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<RouteManagerDelegate> delegate() const { return delegate_.lock(); }
    // Told of every event after it is logged.
    void setOnEvent(std::function<void(const LoggedEvent&)> onEvent) { onEvent_ = std::move(onEvent); }
    const EventLog& events() const { return events_; }
    void setEvents(EventLog events) { events_ = std::move(events); }
    const std::vector<LoggedEvent>& recentEvents() const { return events_.entries(); }
    // Every user-visible engine message goes through here.
    void note(EventKind kind, std::string_view text);

    Settings& settings() const { return *settings_; }
    const std::shared_ptr<Settings>& sharedSettings() const { return settings_; }

    void startWatching(double pollInterval = defaultPollInterval);
    void stopWatching();
    bool isWatching() const { return listening_; }
    // After a wake: empties the failures and reconciles at 0.5, 2 and 5 s.
    void handleWake();

    bool isPaused() const { return isPaused_; }
    void setPaused(bool paused);
    bool isSuspended() const { return isSuspended_; }
    void setSuspended(bool suspended);
    bool showLock() const;
    void setShowLock(bool on);

    int liveRouteBudget() const { return liveRouteBudget_; }
    void setLiveRouteBudget(int budget);
    size_t deferredCount() const { return deferredKeys_.size(); }
    const std::vector<std::string>& deferredKeys() const { return deferredKeys_; }
    void setDeferredKeys(std::vector<std::string> keys) { deferredKeys_ = std::move(keys); }
    const std::set<std::string>& denied() const { return denied_; }
    void setDenied(std::set<std::string> denied) { denied_ = std::move(denied); }
    std::set<std::string> autoRoutedBundleIDs() const;
    const std::unordered_map<std::string, RouteFailure>& failures() const { return failures_; }

    // Tears every route down at once, live and retiring; no note, no delegate call.
    void stopAll();
    void retryDenied();
    void clearFailures(std::string_view bundleID);

    static std::string key(std::string_view bundleID, std::string_view deviceUID);
    static std::string bundleKey(std::string_view liveKey);

    // ---- Reconcile ----
    void reconcile();

    // ---- Live routes ----
    const std::unordered_map<std::string, std::shared_ptr<Route>>& liveRoutes() const { return live_; }
    size_t liveCount() const { return live_.size(); }
    bool isRouted(std::string_view bundleID) const;
    std::vector<std::shared_ptr<Route>> routes(std::string_view bundleID) const;
    std::shared_ptr<Route> route(std::string_view bundleID, std::string_view outputUID) const;
    std::optional<std::string> personalDefaultOutputUID() const;
    Exclusions exclusions() const;

    // The equaliser pair of one application output (output UID as saved), created on first use and
    // kept for the manager's life.
    std::shared_ptr<EqualizerPair> equalizerPair(std::string_view bundleID, std::string_view outputUID);

    // ---- Level push ----
    static float playLevel(const AppRoutePreference& preference, std::string_view deviceUID,
                           const std::optional<std::string>& defaultOutputUID, const SoloState& solo);
    // Writes gain, balance and loudness target into the application's live routes.
    void applyVolumes(const AppRoutePreference& preference, const std::optional<std::string>& defaultUID);
    void applyAllVolumes(const std::optional<std::string>& defaultUID);
    // The visuals gate of every live route, and the band-meter gate of the target's route alone.
    void applyGates();
    void setBandMeterTarget(const std::optional<std::string>& bundleID, const std::optional<std::string>& outputUID);
    const SoloState& solo() const { return solo_; }
    bool rememberSolo() const { return rememberSolo_; }
    float duckDB() const { return duckDB_; }

    // ---- Handover ----
    size_t retiringCount() const { return retiring_.size(); }
    static bool fadesOut(std::string_view reason);
    static bool handoverComplete(uint64_t replacementFrames, bool replacementActive, double now, double deadline);

    // ---- Health ----
    std::map<std::string, RouteHealthLevel> sampleHealth();
    std::map<std::string, RouteHealthLevel> sampleHealth(double now);
    const std::map<std::string, RouteCounters>& routeCounters() const { return counters_.counts(); }
    void resetCounters();
    std::map<std::string, RouteHealthLevel> healthLevels() const { return health_.levels(); }
    std::set<std::string> callModeKeys() const { return health_.callModeKeys(); }

    // ---- Alignment and clock ----
    bool alignOutputs() const;
    void setAlignOutputs(bool on);
    RouteClockMode routeClock() const;
    void setRouteClock(RouteClockMode mode);
    int speakerDelay(const std::string& uid) const;
    void setSpeakerDelay(int64_t milliseconds, const std::string& uid);
    // Stores measured delays (device UID -> ms), turns speaker sync off, notes and returns the summary.
    std::string applyCalibration(const std::map<std::string, int>& delays, const std::map<std::string, std::string>& names);
    std::map<std::string, std::string> clockSummaries() const;

    // ---- Meter and visuals read-outs (each peak read resets the route's peak) ----
    std::unordered_map<std::string, MasterLevel::Channels> readAllStereoPeaks();
    float readPeak(std::string_view bundleID);
    MasterLevel::Channels readStereoPeak(std::string_view bundleID);
    std::vector<float> bandLevels(std::string_view bundleID) const;
    std::vector<float> mixBandLevels() const;
    static std::vector<float> loudest(const std::vector<std::vector<float>>& lists);
    std::vector<float> waveform(std::string_view bundleID) const;
    std::vector<float> mixWaveform() const;
    VisualsSnapshot visualsSnapshot(const VisualsSource& source) const;
    // One application's routes, or the whole mix when no bundle identifier is given.
    VisualsSnapshot visualsSnapshot(const std::optional<std::string>& bundleID) const;
    VisualsSnapshot visualsSnapshotForOutput(std::string_view outputUID) const;
    static VisualsSnapshot combinedSnapshot(const std::vector<std::shared_ptr<Route>>& routes);
    std::vector<std::shared_ptr<Route>> routesForOutput(std::string_view outputUID) const;
    void setVisualsAnalysis(bool on);
    bool visualsAnalysisWanted() const { return visualsAnalysisWanted_; }

    // ---- Holding the Mac output ----
    // A hold decided by the plan and carried out at the end of the same pass.
    struct PendingAnchor {
        AudioDevice device;                   // the anchor to hold
        std::optional<std::string> keep;      // the user's output to remember
        std::optional<std::string> previous;  // the default output when the plan ran
    };
    struct VolumeReading {
        std::optional<float> scalar;
        std::optional<float> decibels;
        bool muted = false;
    };
    static constexpr double anchorPollInterval = 0.02;
    static constexpr double anchorSilenceTimeout = 0.3;
    static constexpr double anchorRefusedRetry = 30;
    static constexpr double anchorChangeWindow = 60;
    static constexpr double anchorHoldOff = 60;
    // The default output is judged once it has stood still this long: a session manager may choose it
    // several times over while a device is set up.
    static constexpr double anchorStandStill = 0.4;
    // Holds within this long after the outputs changed are one change, up to `anchorSetupHolds` of them;
    // more are a tug of war.
    static constexpr double anchorSetupWindow = 10;
    static constexpr int anchorSetupHolds = 4;

    bool controlsMacOutput() const { return controlsMacOutput_; }
    void setControlsMacOutput(bool on) { controlsMacOutput_ = on; }
    bool isAnchored() const { return isAnchored_; }
    const std::optional<AudioDevice>& anchorDevice() const { return anchorDevice_; }
    float masterLevel() const { return masterLevel_; }
    const std::optional<std::string>& heldPersonalUID() const { return heldPersonalUID_; }
    bool isAnchorSwitching() const { return anchorSwitching_; }
    double anchorRetryAfter() const { return anchorRetryAfter_; }
    uint32_t volumeWatchedID() const { return volumeWatchedID_; }
    // Devices whose sample rate is being switched: their routes are not faded back in after a switch.
    std::set<uint32_t>& rateSwitching() { return rateSwitching_; }

    bool anchorOutput() const;
    void setAnchorOutput(bool on);
    const std::string& clockMaster() const;
    // Refused (false) while Show Lock is on.
    bool setClockMaster(const std::string& uid);
    const std::string& everythingElse() const;
    void setEverythingElse(const std::string& target);
    // At termination: gives the remembered output back and stops the volume watch.
    void releaseMacOutput();

    // ---- Moves made outside the program ----
    // A routed application moved in the desktop's mixer (the server's 'pmov') is the user's choice: the
    // manager follows it, with or without a window, noting it; the output the system default plays on
    // ends the route. A recorder (the application's undo history) gets each one with the change to make.
    struct FollowedMove {
        std::string bundleID;    // as saved
        std::string displayName;
        std::string outputName;  // the output picked
        bool endsRoute = false;
    };
    using MoveRecorder = std::function<void(const FollowedMove& move, const std::function<void()>& apply)>;
    void setMoveRecorder(MoveRecorder recorder) { moveRecorder_ = std::move(recorder); }
    // What the server did outside the program's asking that the user is to hear of (a sentence): noted,
    // and handed to this (the application's notice), with or without a window.
    void setOnServerNotice(std::function<void(const std::string&)> onNotice) { onServerNotice_ = std::move(onNotice); }

    static bool canBeDefault(uint32_t deviceID);
    // Throws CAError when the server refuses the write.
    static void setDefault(hal::FourCharCode selector, uint32_t deviceID);
    static std::optional<std::string> systemOutputUID();
    static const std::array<hal::PropertyAddress, 6>& volumeAddresses();
    static VolumeReading readVolume(uint32_t deviceID);

private:
    explicit RouteManager(std::shared_ptr<Settings> settings);

    struct Drop {
        std::string key;
        std::shared_ptr<Route> route;
        std::string reason;
    };

    std::weak_ptr<RouteManager> weakSelf() { return weak_from_this(); }
    void tellChanged();
    void tellFailed(const RouteError& error, const std::string& bundleID);

    // Reconcile steps.
    void reconcilePass();
    // Follows the moves made outside the program; true when one changed the saved routes.
    bool followMoves(const std::vector<AudioProcess>& processes);
    void takeServerNotices();
    // Listens for moves of every process (the same listener as the system object's).
    void watchMoves(const std::vector<AudioProcess>& processes);
    std::optional<std::string> rebuildReason(const std::string& key, const Route& route, const Wanted& wanted,
                                             const std::unordered_map<std::string, double>& delays,
                                             RouteClockMode clockMode, const std::set<std::string>& forced,
                                             double now);
    void setLevels(const AppRoutePreference& preference, const std::optional<std::string>& defaultUID,
                   const std::vector<std::shared_ptr<Route>>& routes);
    std::string dropReason(const std::string& key, const Route& route, bool wantedButDeferred,
                           const std::vector<AudioDevice>& devices, const ProcessGroups& groups) const;
    std::shared_ptr<Route> build(const Wanted& wanted, float level, double delaySeconds, RouteClockMode clockMode,
                                 const Exclusions& exclusions);
    void noteBluetoothLoad(const std::vector<AudioDevice>& devices, const std::vector<AudioProcess>& processes);
    void checkSilence(const std::unordered_map<std::string, Wanted>& wanted);

    // Handover.
    void retire(const std::shared_ptr<Route>& route, const std::string& reason, const std::shared_ptr<Route>& successor);
    void awaitHandover(const std::shared_ptr<Route>& route, const std::shared_ptr<Route>& successor, double deadline);
    void finishRetiring(const std::shared_ptr<Route>& route, double deadline);
    bool isRetiring(const Route* route) const;
    void removeRetiring(const Route* route);

    std::string routeText(const Route& route) const;

    // Holding the Mac output. `leaving`: the program quits and cannot try again later.
    void planAnchor(bool wanted, const std::vector<AudioProcess>& processes, bool leaving = false);
    void applyAnchor(const PendingAnchor& pending);
    void finishAnchor();
    void awaitAnchorSilence(const PendingAnchor& pending, std::vector<std::shared_ptr<Route>> faded, int switchID,
                            double deadline);
    void clearAnchorState();
    // Notes what the default output and the outputs are now; a default that changed since the last look
    // (not by us) starts the stand-still wait.
    void watchDefault(const std::optional<std::string>& current, const std::vector<AudioDevice>& devices, double now);
    // A reconcile once the default output may have stood still long enough.
    void recheckAnchorAfter(double seconds);
    // Counts a successful hold towards the hold-off; false when it is the third change within a minute.
    bool countHold(double now);
    void watchVolume(uint32_t deviceID, bool apply);
    void refreshMaster(bool apply);

    // ---- Fields ----
    std::unordered_map<std::string, std::shared_ptr<Route>> live_;
    std::shared_ptr<Settings> settings_;
    std::weak_ptr<RouteManagerDelegate> delegate_;
    EventLog events_;
    std::function<void(const LoggedEvent&)> onEvent_;
    bool isPaused_ = false;
    bool isSuspended_ = false;
    bool listening_ = false;
    std::shared_ptr<dispatch::RepeatingTimer> timer_;
    std::shared_ptr<dispatch::Queue> queue_;
    log::Logger log_;
    std::set<std::string> denied_;
    std::set<std::string> routedApps_;  // as the server was last told
    std::unordered_map<std::string, std::shared_ptr<EqualizerPair>> equalizers_;
    int liveRouteBudget_ = defaultLiveRouteBudget;
    std::vector<std::string> deferredKeys_;
    std::optional<std::pair<std::string, std::string>> bandMeterTarget_;
    bool visualsAnalysisWanted_ = false;
    std::unordered_map<std::string, RouteFailure> failures_;
    std::set<std::string> reportedSilent_;
    std::vector<std::shared_ptr<Route>> retiring_;
    SoloState solo_;
    bool rememberSolo_ = false;
    float duckDB_ = 0;
    std::unordered_map<std::string, double> processMissingSince_;
    std::unordered_map<std::string, double> processRebuiltAt_;
    std::set<std::string> forceRebuild_;
    std::map<std::string, std::string> rebuildReasons_;
    RouteHealthTracker health_;
    ShowCounters counters_;
    std::optional<std::string> lastBluetoothSummary_;
    // Holding the Mac output stays off until the application hands the manager that job.
    bool controlsMacOutput_ = false;
    bool isAnchored_ = false;
    std::optional<AudioDevice> anchorDevice_;
    float masterLevel_ = 1;
    std::optional<std::string> heldPersonalUID_;
    std::vector<AppRoutePreference> autoPrefs_;
    // ---- Holding the Mac output ----
    std::optional<double> phoneOutputSince_;
    double anchorRetryAfter_ = 0;
    std::vector<double> anchorChanges_;
    std::optional<PendingAnchor> pendingAnchor_;
    uint32_t volumeWatchedID_ = 0;
    std::vector<hal::PropertyAddress> volumeWatched_;
    hal::ListenerBlock volumeListener_;
    std::optional<float> masterBaseline_;
    bool anchorSwitching_ = false;
    int anchorSwitchID_ = 0;
    std::set<uint32_t> rateSwitching_;
    // The default output as last seen, when it last changed by something other than us, and when the
    // outputs last changed (a device set up).
    bool defaultWatched_ = false;
    std::optional<std::string> defaultSeen_;
    double defaultChangedAt_ = -std::numeric_limits<double>::infinity();
    std::vector<std::string> outputsSeen_;
    std::optional<double> outputsChangedAt_;
    std::optional<double> anchorRecheckAt_;
    // Writes in a row that the default did not take; holds counted for the last device set-up.
    int anchorNotTaken_ = 0;
    std::optional<double> anchorEpisode_;
    int anchorEpisodeHolds_ = 0;
    // ---- end of holding the Mac output ----
    hal::ListenerBlock listenerBlock_;
    std::set<uint32_t> movesWatched_;
    MoveRecorder moveRecorder_;
    std::function<void(const std::string&)> onServerNotice_;
    std::vector<hal::FourCharCode> watchedProperties_ = {hal::kDevices, hal::kProcessObjectList,
                                                        hal::kDefaultOutputDevice, hal::kServerNotice};
    // A reconcile asked for while one runs (from a delegate or event callback) runs right after it.
    bool reconciling_ = false;
    bool reconcileAgain_ = false;

    // ==== Per-application operations: routing, levels, equaliser, solo, ducking, show rate ====
    // Bundle identifiers match without regard to case, output UIDs exactly. With `deferSave` the store
    // saves 0.5 s after the last change and the delegate is not told.
public:
    // Routing.
    bool setOutputs(std::string_view bundleID, const std::string& displayName, const std::vector<RouteOutput>& outputs);
    bool setRoute(std::string_view bundleID, const std::string& displayName, const AudioDevice& device, float volume,
                  MuteMode muteMode);
    void clearRoute(std::string_view bundleID);
    void stopRoute(std::string_view bundleID);
    // Undo and redo: makes the saved route equal to `target` (none forgets it); false only when refused.
    bool restorePreference(std::string_view bundleID, const std::optional<AppRoutePreference>& target);
    // Returns the number of saved routes after the recall.
    int recall(const ConsoleScene& scene);
    void setMuteMode(std::string_view bundleID, MuteMode muteMode);
    bool createSystemDefaultRoute(std::string_view bundleID, const std::string& displayName,
                                  const EqualizerSetting& equalizer);

    // Levels and shape.
    void setVolume(std::string_view bundleID, float volume, bool deferSave = false);
    void setOutputVolume(std::string_view bundleID, std::string_view outputUID, float volume, bool deferSave = false);
    void setBalance(std::string_view bundleID, float balance, bool deferSave = false);
    void setMuted(std::string_view bundleID, bool muted);
    bool setChannelMode(std::string_view bundleID, std::string_view outputUID, ChannelMode mode);
    bool setCrossover(std::string_view bundleID, std::string_view outputUID, const std::optional<Crossover>& crossover);
    void setLoudnessTarget(std::string_view bundleID, std::optional<float> target);
    std::optional<float> measuredLoudness(std::string_view bundleID) const;
    float loudnessGainDB(std::string_view bundleID) const;

    // Equaliser.
    EqualizerSetting equalizerSetting(std::string_view bundleID) const;
    EqualizerSetting equalizerSetting(std::string_view bundleID, std::string_view outputUID) const;
    std::optional<EqualizerCompare> equalizerCompare(std::string_view bundleID, std::string_view outputUID) const;
    // The setting and the A/B state of one output together; false without a saved route.
    bool setEqualizer(const EqualizerSetting& setting, const std::optional<EqualizerCompare>& compare,
                      std::string_view bundleID, std::string_view outputUID);
    // One output; an application without a saved route first gets one on the system default output.
    bool setEqualizer(const EqualizerSetting& setting, std::string_view bundleID, std::string_view outputUID,
                      const std::string& displayName, bool deferSave);
    // Every output.
    bool setEqualizer(const EqualizerSetting& setting, std::string_view bundleID, const std::string& displayName,
                      bool deferSave);
    std::optional<double> equalizerSampleRate(std::string_view bundleID) const;
    std::optional<double> equalizerSampleRate(std::string_view bundleID, std::string_view outputUID) const;
    std::optional<std::vector<float>> bandMeterLevels(std::string_view bundleID, std::string_view outputUID) const;
    std::optional<std::vector<float>> spectrumLevels(std::string_view bundleID, std::string_view outputUID) const;

    // Solo.
    void toggleSolo(std::string_view bundleID, bool exclusive);
    void clearSolo();
    void setSoloSafe(std::string_view bundleID, bool safe);
    void setRememberSolo(bool remember);

    // Ducking under calls.
    DuckSettings duckSettings() const;
    void setDuck(const DuckSettings& duck);
    void setDuckable(std::string_view bundleID, bool duckable);
    bool isDuckable(std::string_view bundleID) const;
    bool duckTriggerActive() const { return duckTriggerActive_; }
    bool hasDuckTimer() const { return duckTimer_ != nullptr; }

    // "Set All Outputs to 48k": plans, notes and returns the sentence, then switches one device at a time.
    std::string setAllOutputsToShowRate();
    void switchRates(std::vector<AudioDevice> devices);
    bool isRateSwitching(uint32_t deviceID) const { return rateSwitching_.count(deviceID) > 0; }

private:
    void soloChanged();
    void stored(bool deferSave);
    void flattenEqualizers(std::string_view bundleID, const std::set<std::string>& keep = {});
    void applyOutputEqualizers(const AppRoutePreference& preference);
    bool noteLimitIfFull(std::string_view bundleID, const std::string& displayName);
    void updateDuckTimer();
    void duckTick();
    void applyDuck();
    void awaitSilence(std::vector<AudioDevice> devices, std::vector<std::shared_ptr<Route>> affected, double deadline);
    void switchDevice(std::vector<AudioDevice> devices, std::vector<std::shared_ptr<Route>> affected);
    void awaitRate(std::vector<AudioDevice> devices, double deadline);

    bool duckTriggerActive_ = false;
    std::shared_ptr<dispatch::RepeatingTimer> duckTimer_;
    int duckTicks_ = 0;
    std::vector<RatePlanItem> ratePlan_;       // the running switch's plan
    std::vector<std::string> rateFailed_;      // names of devices that did not take the rate
};


}  // namespace quill
