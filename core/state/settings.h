#pragma once
// The one store of persistent routing state. It owns the decoded settings file, reads it once when
// created, moves an unreadable file aside, and writes the file after every change: at once, or 0.5 s
// after the last of a burst of changes. Main thread only.

#include "core/hardware/audio_device.h"
#include "core/hardware/audio_process.h"
#include "core/hardware/duck_settings.h"
#include "core/hardware/exclusions.h"
#include "core/hardware/route_clock.h"
#include "core/state/settings_file.h"
#include "platform/dispatch/dispatch.h"
#include "platform/files/aside_file.h"
#include "platform/files/atomic_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quill {

class ProcessGroups;

// One (application, output) pair that routing should have live.
struct ApplicableRoute {
    AppRoutePreference preference;
    AudioProcess process;  // the representative process of the application's group
    AudioDevice device;    // the output device, the system-default marker resolved
    RouteOutput output;    // the output as saved
};

class Settings {
public:
    static constexpr size_t maxInputs = 100;  // applications with a saved route
    static constexpr double saveDelay = 0.5;  // seconds after the last deferred change
    // Largest settings file read: far above any real file (100,000 routes take 23 MB), far below what
    // would exhaust memory. A larger file is set aside as unreadable.
    static constexpr uint64_t maxFileBytes = uint64_t(64) << 20;
    static constexpr std::array<std::string_view, 8> releaseChannels{"canary", "beta",    "dev",    "nightly",
                                                                     "alpha",  "preview", "insider", "insiders"};

    // Writes the bytes of a save; the default replaces the file atomically.
    using FileWriter = std::function<AtomicFile::Outcome(const std::filesystem::path&, std::string_view)>;

    // Opens the store on a file and reads it; never writes it. Temporary files that interrupted saves
    // left beside it are removed. Reading never blocks. A regular file (or a link to one) that cannot be
    // read, or is larger than maxFileBytes, is set aside as unreadable; anything else at the path (a
    // folder, device, pipe or socket, a link to one, a link to nothing) is refused: it is left as it is,
    // the store starts from the defaults and every save fails with the refusal as its problem.
    explicit Settings(std::filesystem::path url = defaultURL(), FileWriter writer = {});
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // $XDG_CONFIG_HOME (else ~/.config) / Quillotone / settings.json.
    static std::filesystem::path defaultURL();
    // The record, or nothing after moving an unreadable file aside (a missing file is not unreadable:
    // it gives the defaults).
    static std::optional<SettingsFile> load(const std::filesystem::path& url);
    // What reading a file gives: the record (nothing when it was set aside) and, when reading dropped
    // or changed anything the file holds, the bytes as read and what was not kept.
    struct Opened {
        std::optional<SettingsFile> file;
        std::optional<std::string> lossyBytes;
        std::vector<std::string> notKept;
        std::optional<std::string> refused;  // why what is at the path is not ours to read or replace
        // Why a file that cannot be read could not be set aside either: it stays as it is, and nothing
        // may be saved over it until it is set aside.
        std::optional<std::string> notSetAside;
    };
    static Opened open(const std::filesystem::path& url);
    // Moves the file to <stem>.unreadable.json, first moving an older file there to
    // <stem>.unreadable-<unix seconds>-<8 hex digits>.json; a stem too long for those names is fitted
    // (see AsideFile). The outcome names where it went, or why it stays.
    static AsideFile::Outcome moveAside(const std::filesystem::path& url);
    static std::filesystem::path unreadableURL(const std::filesystem::path& url);

    void save();
    void scheduleSave();
    // Saves now when a save is pending or the last save failed.
    void flush();
    bool hasPendingSave() const { return pendingSave_ != nullptr; }
    // While the file on disk lags behind the state held here because the last save failed: the file and
    // why, as a sentence without its full stop ("/home/u/.config/Quillotone/settings.json cannot be
    // written because the disk is full"). Nothing once a save works again.
    const std::optional<std::string>& saveProblem() const { return saveProblem_; }
    // Saves now when the last save failed (the folder may have become writable since).
    void retryFailedSave();
    // Called on the main thread after a save that changed `saveProblem` (a first failure, another
    // reason, or a save that works again).
    void setOnSaveStatus(std::function<void()> observer) { onSaveStatus_ = std::move(observer); }
    // Whether the file as read is still to be set aside (moved, or copied) before a save replaces it.
    bool keepsCopyBeforeSave() const { return beforeSave_.due(); }
    // Saved routes past the first maxInputs, which routing ignores (only a file written by hand holds
    // them: the store adds no more).
    size_t ignoredRouteCount() const { return file_.routes.size() > maxInputs ? file_.routes.size() - maxInputs : 0; }
    // Whether the saved route of this application is one of those routing ignores.
    bool ignoresRoute(std::string_view bundleID) const;
    // The applications of the ignored routes, the first few by name, then a count: "Alpha", "Alpha and
    // Beta", "Alpha, Beta, Gamma, Delta, Epsilon and 3 others". Empty when none is ignored.
    static std::string ignoredRoutesNamed(const std::vector<AppRoutePreference>& routes);
    static constexpr size_t ignoredRoutesNamedAtMost = 5;

    const SettingsFile& file() const { return file_; }
    const std::filesystem::path& url() const { return url_; }

    // Lookups.
    std::optional<AppRoutePreference> preference(std::string_view bundleID) const;
    StripStyle style(std::string_view bundleID) const;
    int speakerDelay(const std::string& uid) const;
    bool isFull() const { return file_.routes.size() >= maxInputs; }
    Exclusions exclusions() const;

    // Changes. Each writes the file when it changed something (see the notes).
    // Inserts or replaces one application's route (matched without regard to case); false when the
    // identifier is empty or protected, or when 100 other applications are saved.
    bool set(const AppRoutePreference& preference, const Exclusions& exclusions, bool deferSave = false);
    void setScenes(std::vector<ConsoleScene> scenes);  // always writes
    void replaceRoutes(const std::vector<AppRoutePreference>& routes, const Exclusions& exclusions);  // always writes
    void setStyle(const StripStyle& style, std::string_view bundleID);
    void setPaused(bool paused);
    // The soloed identifiers are kept (sorted) only while remembering.
    void setSolo(const std::set<std::string>& soloed, const std::map<std::string, bool>& safeOverrides, bool remember);
    void setDuck(const DuckSettings& duck);
    void setAlignOutputs(bool on);
    void setAnchorOutput(bool on);
    void setClockMaster(const std::string& uid);
    void setShowLock(bool on);
    void setEverythingElse(const std::string& target);
    void setAnchorState(const std::optional<std::string>& previous, const std::optional<std::string>& anchoredTo,
                        bool movedSystemOutput);
    void setRouteClock(RouteClockMode mode);
    void setSpeakerDelay(int64_t milliseconds, const std::string& uid);
    void remove(std::string_view bundleID);  // always writes

    // Which saved routes can be carried out now, one entry per (application, output).
    static std::vector<ApplicableRoute> applicable(const std::vector<AppRoutePreference>& preferences,
                                                   const std::vector<AudioProcess>& processes,
                                                   const std::vector<AudioDevice>& devices, const Exclusions& exclusions,
                                                   const std::optional<std::string>& defaultOutputUID,
                                                   const std::optional<std::string>& appOutputUID);
    // The same with the process groups already found (one sweep over the processes for many calls).
    static std::vector<ApplicableRoute> applicable(const std::vector<AppRoutePreference>& preferences,
                                                   const ProcessGroups& groups, const std::vector<AudioDevice>& devices,
                                                   const Exclusions& exclusions,
                                                   const std::optional<std::string>& defaultOutputUID,
                                                   const std::optional<std::string>& appOutputUID);
    // The applications (lower-cased bundle identifiers) whose sound a saved route takes off their own
    // output as soon as they play: enabled, not protected, muted while routed, with an output present.
    static std::set<std::string> routedWhenPlaying(const std::vector<AppRoutePreference>& preferences,
                                                   const std::vector<AudioDevice>& devices, const Exclusions& exclusions,
                                                   const std::optional<std::string>& defaultOutputUID);
    // The application's process group, in the order of `processes`.
    static std::vector<AudioProcess> processes(const AppRoutePreference& preference,
                                               const std::vector<AudioProcess>& processes, const Exclusions& exclusions);
    // Whether a process's bundle identifier is the application's or a part of it (not another edition).
    static bool belongs(std::string_view processBundleID, std::string_view appBundleID);
    // The same for identifiers already lower-cased.
    static bool belongsLowered(std::string_view processBundleID, std::string_view appBundleID);

private:
    void write(bool deferred);
    void cancelPendingSave();
    static void setAside(const std::filesystem::path& url, const std::string& why, Opened& opened);
    // The save problem while what is due before a save cannot be set aside.
    std::string asideProblem(const std::string& problem) const;
    // Tells a save's problem (none: it worked) when it differs from the last one.
    void noteSave(std::optional<std::string> problem);
    // Rebuilds the lookup of saved routes by lower-cased identifier; called after every change to them.
    void indexRoutes();

    SettingsFile file_;
    std::unordered_map<std::string, size_t> routeIndex_;  // lower-cased bundle identifier -> position in routes
    std::filesystem::path url_;
    std::shared_ptr<dispatch::WorkItem> pendingSave_;
    FileWriter writer_;
    std::shared_ptr<Settings*> self_;  // weakly held by the deferred save
    // The file as read, when it could not be set aside at start or reading did not keep all of it: set
    // aside by the first save before it replaces the file.
    AsideFile::BeforeSave beforeSave_;
    std::optional<std::string> saveProblem_;
    std::function<void()> onSaveStatus_;
};

// Why a file at this path could never be saved because its folder is missing and cannot be made (a
// part of the path is a file, or the nearest existing folder is read-only); none when the folder
// exists or can be made. Makes nothing.
std::optional<std::string> folderCannotBeMade(const std::filesystem::path& file);

// The exclusions with the user-hidden set replaced by the given identifiers, lower-cased.
Exclusions userHiddenApplied(const Exclusions& exclusions, const std::vector<std::string>& hidden);

}  // namespace quill
