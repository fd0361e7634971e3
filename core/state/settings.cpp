/*
 * Holds the settings in memory and keeps the file on disk in step with them. The constructor reads
 * the file through open(), which also decides what must happen to the old file before it may be
 * replaced; setters then change file_ and call save(), at once or after a delay. Everything
 * written passes through save(), which first sees to the old file, then calls the writer and
 * records the outcome in saveProblem_. routeIndex_ maps lower-cased identifiers to positions in
 * file_.routes and has to be rebuilt after each change to that list.
 */
#include "core/state/settings.h"

#include "core/hardware/names.h"
#include "core/state/scene_book.h"
#include "core/state/unicode_text.h"
#include "core/state/uuid.h"
#include "platform/files/aside_file.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_file.h"
#include "platform/log/log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quill {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
    static const log::Logger instance("app");
    return instance;
}

// ", an older one there moved to <name>" when setting a file aside moved one.
std::string olderNote(const AsideFile::Outcome& outcome) {
    return outcome.older.empty() ? "" : " (the one there before moved to " + outcome.older.filename().string() + ")";
}

// Two paths "a" and "b" with `more` at 3 read "a, b and 3 more".
std::string joined(const std::vector<std::string>& paths, size_t more) {
    std::string out;
    for (const std::string& p : paths) out += (out.empty() ? "" : ", ") + p;
    if (more > 0) out += " and " + std::to_string(more) + " more";
    return out;
}

fs::path homeFolder() {
    // A relative HOME is passed over, since it would make the folder depend on the working
    // directory; the password database is asked next, and an empty path means neither knew.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return {};
}

}  // namespace

Exclusions userHiddenApplied(const Exclusions& exclusions, const std::vector<std::string>& hidden) {
    // The third set is built from `hidden` alone: entries hidden in the given exclusions are not
    // carried over, and duplicates collapse.
    return Exclusions(exclusions.protectedBundleIDs(), exclusions.protectedPrefixes(),
                      std::set<std::string>(hidden.begin(), hidden.end()));
}

// self_ shares a pointer to this very object with deferred saves, which hold it weakly; it expires
// when the object goes.
Settings::Settings(fs::path url, FileWriter writer)
    : url_(std::move(url)), writer_(std::move(writer)), self_(std::make_shared<Settings*>(this)) {
    if (!writer_) {
        writer_ = [](const fs::path& path, std::string_view bytes) { return AtomicFile::write(path, bytes); };
    }
    // Saves that were cut short (the program killed mid-write) leave their temporary files behind.
    int leftovers = AtomicFile::removeLeftovers(url_);
    // When the path leads elsewhere, through a symbolic link for instance, temporary files can lie
    // beside the real file too, so both places are swept.
    if (const fs::path target = AtomicFile::resolvedTarget(url_); target != url_) leftovers += AtomicFile::removeLeftovers(target);
    leftovers += AtomicFile::removeLeftovers(unreadableURL(url_));
    if (leftovers > 0) logger().notice("removed %d temporary files left by interrupted saves", leftovers);
    Opened opened = open(url_);
    // No file value means the content was unreadable; the session then starts from defaults.
    file_ = opened.file.value_or(SettingsFile{});
    if (opened.lossyBytes) beforeSave_.copy(std::move(*opened.lossyBytes));
    // Starting out with a problem makes flush() and retryFailedSave() try a save even if no
    // setting has changed.
    if (opened.refused) saveProblem_ = url_.string() + " " + *opened.refused;
    if (opened.notSetAside) {
        // The file stays as it is, and no save replaces it until it is set aside.
        beforeSave_.move();
        // The text depends on beforeSave_.moves(), so the move has to be registered first for it
        // to say that the file cannot be read.
        saveProblem_ = asideProblem(*opened.notSetAside);
    }
    // Has to follow the assignment of file_, or lookups would find no saved routes.
    indexRoutes();
}

// A pending save is dropped here, not carried out; flush() beforehand writes it.
Settings::~Settings() { cancelPendingSave(); }

fs::path Settings::defaultURL() {
    fs::path base;
    // Only an absolute path counts, as the XDG base directory rules demand; otherwise ~/.config is
    // used.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        base = config;
    } else if (fs::path home = homeFolder(); !home.empty()) {
        base = home / ".config";
    } else {
        // No home folder at all: keep the settings for this session rather than nowhere.
        std::error_code error;
        base = fs::temp_directory_path(error);
        logger().error("no home folder; settings kept in %s", base.c_str());
    }
    return base / std::string(Names::appName) / "settings.json";
}

// Explains why the folder for `file` cannot be made, by climbing to the nearest existing ancestor
// and testing that. For /a/b/c/settings.json with only /a present, it tests whether /a is a folder
// that can be written to. None means that no such obstacle was found, not that a save will
// succeed.
std::optional<std::string> folderCannotBeMade(const fs::path& file) {
    // The nearest part of the path that exists: the folder itself, or where the first save would make it.
    fs::path at = file.parent_path();
    if (at.empty()) at = ".";
    struct stat own {};
    bool missing = false;
    // lstat does not follow links, so a dangling link stops the climb and is named below as not a
    // folder; stat would have passed over it as missing.
    while (::lstat(at.c_str(), &own) != 0) {
        // ENOTDIR means some ancestor is a plain file, so climbing goes on until it is reached.
        // Other errors, the root, or a relative path with no parent left end the search without a
        // verdict.
        if ((errno != ENOENT && errno != ENOTDIR) || at == at.parent_path() || at.parent_path().empty()) return std::nullopt;
        missing = true;
        at = at.parent_path();
    }
    const std::string made = "cannot be saved because its folder cannot be made: " + at.string();
    struct stat target {};
    if (::stat(at.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return made + " is not a folder";
    // The folder itself exists, so nothing needs making and its permissions are not judged here.
    if (!missing) return std::nullopt;
    // Making an entry in a folder takes both write and search permission on it.
    if (::access(at.c_str(), W_OK | X_OK) != 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return made + " is read-only";
        return made + " cannot be written (" + std::strerror(errno) + ")";
    }
    return std::nullopt;
}

// Can move the file aside, as open() does. None means unreadable content; a missing or refused
// file gives defaults.
std::optional<SettingsFile> Settings::load(const fs::path& url) { return open(url).file; }

Settings::Opened Settings::open(const fs::path& url) {
    Opened out;
    // Only a file of ours is read, and set aside when it cannot be: a folder, a device or a pipe named
    // by a slip stays where it is, untouched.
    if (AtomicFile::Outcome target = AtomicFile::checkTarget(url); !target) {
        logger().error("settings file %s %s; it is left as it is and nothing is saved to it", url.c_str(),
                       target.problem.c_str());
        // Defaults are returned along with the refusal, so callers can tell this from unreadable
        // content, which leaves `file` empty.
        out.file = SettingsFile{};
        out.refused = target.problem;
        return out;
    }
    FileBytes read = readBoundedFile(url, maxFileBytes);
    // A file that does not exist yet is no error: defaults, with nothing to set aside.
    if (read.missing) {
        out.file = SettingsFile{};
        return out;
    }
    std::optional<json::Json> root;
    if (read.bytes) root = json::parse(*read.bytes);
    if (root) out.file = SettingsFile::fromJson(*root);
    if (!out.file) {
        // The tests run from the earliest failure to the latest: no bytes read, then bytes that
        // did not parse, and last JSON of the wrong shape.
        const std::string why = !read.bytes ? read.problem
                                : root      ? "is not a settings file"
                                            : "is not JSON (or nested too deeply)";
        setAside(url, why, out);
        return out;
    }
    if (out.file->routes.size() > maxInputs) {
        const size_t ignored = out.file->routes.size() - maxInputs;
        logger().notice("settings file %s holds %zu saved apps; only the first %zu are routed, and %s %s not",
                        url.c_str(), out.file->routes.size(), maxInputs, ignoredRoutesNamed(out.file->routes).c_str(),
                        ignored == 1 ? "is" : "are");
    }
    // Lenient reading drops what it cannot use; the user's text is then copied aside before the
    // first save replaces the file, so nothing written by hand is lost.
    size_t more = 0;
    try {
        // Compares the parsed text with what would be written back, and names at most 20
        // differences; the rest are counted in `more`.
        out.notKept = json::notKept(*root, out.file->toJson(), 20, &more);
    } catch (const std::exception&) {
        // The placeholder makes the list non-empty, so this case also leads to the copy below.
        out.notKept = {"(values that cannot be written back)"};
    }
    if (!out.notKept.empty()) {
        logger().notice("settings file %s: reading did not keep %s; the file as read is copied to %s before "
                        "the next save",
                        url.c_str(), joined(out.notKept, more).c_str(), unreadableURL(url).filename().c_str());
        out.lossyBytes = std::move(read.bytes);
    }
    return out;
}

void Settings::setAside(const fs::path& url, const std::string& why, Opened& opened) {
    const AsideFile::Outcome moved = moveAside(url);
    if (moved) {
        logger().error("settings file %s %s; moved it aside to %s%s and starting from defaults", url.c_str(), why.c_str(),
                       moved.kept.filename().c_str(), olderNote(moved).c_str());
        // Returning with notSetAside unset tells the constructor that the path is free, so the
        // next save simply writes a new file.
        return;
    }
    logger().error("settings file %s %s, and it %s; it is left as it is, nothing is saved over it until it can be set "
                   "aside, and the changes are kept in memory",
                   url.c_str(), why.c_str(), moved.problem.c_str());
    // Through this the constructor makes the first save try the move again before it writes.
    opened.notSetAside = moved.problem;
}

fs::path Settings::unreadableURL(const fs::path& url) { return AsideFile::latestName(url); }

AsideFile::Outcome Settings::moveAside(const fs::path& url) { return AsideFile::moveAside(url, dispatch::now()); }

void Settings::cancelPendingSave() {
    if (pendingSave_) {
        pendingSave_->cancel();
        pendingSave_.reset();
    }
}

void Settings::save() {
    // This save writes the current state, including any deferred change, so the pending one would
    // only write the same again.
    cancelPendingSave();
    std::string bytes;
    try {
        // Encoding comes before anything on disk is touched, so a value that cannot be written
        // costs neither the old file nor its copy.
        bytes = file_.encode();
    } catch (const std::exception& e) {
        // Nothing is written and the file on disk stays as it was.
        logger().error("settings not saved: %s", e.what());
        return;
    }
    std::error_code error;
    // The error is not examined here: whether the save worked is judged by the writer's outcome.
    fs::create_directories(url_.parent_path(), error);
    if (beforeSave_.due()) {
        // The file as read is kept beside it first; without that it is not replaced.
        const bool moving = beforeSave_.moves();
        const AsideFile::Outcome kept = beforeSave_.keep(url_, dispatch::now());
        if (!kept) {
            // Returns before the writer is called; the problem stays recorded, so
            // retryFailedSave() goes through the same step again.
            noteSave(asideProblem(kept.problem));
            return;
        }
        logger().notice("settings file %s %s %s%s before it is saved over", url_.c_str(),
                        moving ? "moved aside to" : "copied to", kept.kept.filename().c_str(), olderNote(kept).c_str());
    }
    const AtomicFile::Outcome saved = writer_(url_, bytes);
    noteSave(saved ? std::nullopt : std::optional<std::string>(url_.string() + " " + saved.problem));
}

std::string Settings::asideProblem(const std::string& problem) const {
    return url_.string() + (beforeSave_.moves() ? " cannot be read and " : " ") + problem;
}

void Settings::noteSave(std::optional<std::string> problem) {
    // Also covers success after success, where both are empty, so listeners hear of changes only.
    if (problem == saveProblem_) return;
    // One line when saving starts failing, fails otherwise, or works again; not one per retry.
    if (problem) {
        logger().error("settings not saved: %s; the changes are kept in memory and saved when it can be written",
                       problem->c_str());
    } else {
        logger().notice("settings saved again to %s", url_.c_str());
    }
    saveProblem_ = std::move(problem);
    // Called after saveProblem_ is updated, so that the listener sees the new state.
    if (onSaveStatus_) onSaveStatus_();
}

void Settings::retryFailedSave() {
    // Does nothing while saving works, so it can be called repeatedly without causing writes.
    if (saveProblem_) save();
}

void Settings::scheduleSave() {
    // Each call restarts the delay, so a run of quick changes ends in one write, saveDelay after
    // the last.
    cancelPendingSave();
    std::weak_ptr<Settings*> weak = self_;
    pendingSave_ = dispatch::WorkItem::make([weak] {
        // The queue can hold the item longer than this object lives; the lock fails then and
        // nothing is touched.
        if (auto self = weak.lock()) (*self)->save();
    });
    dispatch::mainQueue().asyncAfter(saveDelay, pendingSave_);
}

void Settings::flush() {
    // Writes now if a save is waiting or the last one failed; otherwise the disk is left alone.
    if (pendingSave_ || saveProblem_) save();
}

void Settings::write(bool deferred) {
    if (deferred) {
        scheduleSave();
    } else {
        save();
    }
}

// MARK: Lookups

std::optional<AppRoutePreference> Settings::preference(std::string_view bundleID) const {
    const auto found = routeIndex_.find(text::lower(bundleID));
    if (found == routeIndex_.end()) return std::nullopt;
    return file_.routes[found->second];
}

bool Settings::ignoresRoute(std::string_view bundleID) const {
    const auto found = routeIndex_.find(text::lower(bundleID));
    // A route can be saved and still not be routed: only positions below maxInputs are, so the
    // order of the list matters.
    return found != routeIndex_.end() && found->second >= maxInputs;
}

std::string Settings::ignoredRoutesNamed(const std::vector<AppRoutePreference>& routes) {
    if (routes.size() <= maxInputs) return {};
    const size_t ignored = routes.size() - maxInputs;
    // If the limit were two, five ignored routes would read "A, B and 3 others"; with exactly two
    // ignored it is "A and B".
    const size_t named = ignored <= ignoredRoutesNamedAtMost ? ignored : ignoredRoutesNamedAtMost;
    // Names written by hand: one line each, of a sensible length.
    auto name = [&](size_t i) {
        const AppRoutePreference& r = routes[maxInputs + i];
        const std::string shown = text::visibleControls(text::trimWhitespace(r.displayName.empty() ? r.bundleID : r.displayName));
        constexpr size_t longest = 40;
        // 39 characters and the ellipsis make 40. Cutting by characters rather than bytes keeps
        // accented letters whole.
        return text::characterCount(shown) > longest ? text::prefixCharacters(shown, longest - 1) + "…" : shown;
    };
    std::string out;
    for (size_t i = 0; i < named; ++i) {
        if (i > 0) out += ignored == named && i == named - 1 ? " and " : ", ";
        out += name(i);
    }
    if (const size_t rest = ignored - named; rest > 0)
        out += " and " + std::to_string(rest) + (rest == 1 ? " other" : " others");
    return out;
}

void Settings::indexRoutes() {
    routeIndex_.clear();
    routeIndex_.reserve(file_.routes.size());
    // The first of two routes whose identifiers differ only in case is the one found.
    for (size_t i = 0; i < file_.routes.size(); ++i) routeIndex_.emplace(text::lower(file_.routes[i].bundleID), i);
}

StripStyle Settings::style(std::string_view bundleID) const {
    auto found = file_.strips.find(text::lower(bundleID));
    return found != file_.strips.end() ? found->second : StripStyle{};
}

int Settings::speakerDelay(const std::string& uid) const {
    // Unlike bundle identifiers, a device UID is looked up exactly as given, letter case included.
    auto found = file_.speakerDelays.find(uid);
    return found != file_.speakerDelays.end() ? found->second : 0;
}

Exclusions Settings::exclusions() const { return userHiddenApplied(Exclusions::standard(), file_.userHidden); }

// MARK: Changes

bool Settings::set(const AppRoutePreference& preference, const Exclusions& exclusions, bool deferSave) {
    if (preference.bundleID.empty() || exclusions.isProtected(preference.bundleID)) return false;
    // Looked up before isFull() is asked, so a known application can be changed even when the list
    // is full. It keeps its position, and with it its standing against maxInputs.
    const auto existing = routeIndex_.find(text::lower(preference.bundleID));
    if (existing != routeIndex_.end()) {
        file_.routes[existing->second] = preference;
    } else if (isFull()) {
        return false;
    } else {
        file_.routes.push_back(preference);
    }
    indexRoutes();
    write(deferSave);
    return true;
}

void Settings::setScenes(std::vector<ConsoleScene> scenes) {
    file_.scenes = std::move(scenes);
    save();
}

void Settings::replaceRoutes(const std::vector<AppRoutePreference>& routes, const Exclusions& exclusions) {
    // The list passed in is filtered, so fewer routes may be stored than were given.
    file_.routes = SceneBook::sanitizedRoutes(routes, exclusions);
    indexRoutes();
    save();
}

void Settings::setStyle(const StripStyle& style, std::string_view bundleID) {
    std::string key = text::lower(bundleID);
    // The comparison goes through style(), so a default style for a strip without an entry counts
    // as no change.
    if (key.empty() || style == this->style(key)) return;
    if (style.isPlain()) {
        // Plain styles are not stored: a missing entry already reads as the default.
        file_.strips.erase(key);
    } else {
        file_.strips[key] = style;
    }
    save();
}

namespace {
template <class T>
bool change(T& stored, const T& value) {
    if (stored == value) return false;
    stored = value;
    return true;
}
}  // namespace

void Settings::setPaused(bool paused) {
    if (change(file_.paused, paused)) save();
}

void Settings::setSolo(const std::set<std::string>& soloed, const std::map<std::string, bool>& safeOverrides,
                       bool remember) {
    std::vector<std::string> kept = remember ? std::vector<std::string>(soloed.begin(), soloed.end())
                                             : std::vector<std::string>{};
    bool changed = change(file_.soloSafe, safeOverrides);
    // The call stands left of ||, because on the right it would be skipped once `changed` is true
    // and the value would not be stored.
    changed = change(file_.rememberSolo, remember) || changed;
    changed = change(file_.soloed, kept) || changed;
    if (changed) save();
}

void Settings::setDuck(const DuckSettings& duck) {
    // The model clamps the depth, but a value that is not finite must never reach the file.
    DuckSettings stored = duck;
    stored.depthDB = DuckSettings::clamped(duck.depthDB);
    // Compared after clamping, so a depth beyond the range that clamps to the stored one causes no
    // write.
    if (file_.duck && *file_.duck == stored) return;
    file_.duck = stored;
    save();
}

void Settings::setAlignOutputs(bool on) {
    if (change(file_.alignOutputs, on)) save();
}

void Settings::setAnchorOutput(bool on) {
    if (change(file_.anchorOutput, on)) save();
}

void Settings::setClockMaster(const std::string& uid) {
    if (change(file_.clockMaster, uid)) save();
}

void Settings::setShowLock(bool on) {
    if (change(file_.showLock, on)) save();
}

void Settings::setEverythingElse(const std::string& target) {
    if (change(file_.everythingElse, target)) save();
}

void Settings::setAnchorState(const std::optional<std::string>& previous, const std::optional<std::string>& anchoredTo,
                              bool movedSystemOutput) {
    // All three values are stored before a single save, so the file never holds a half-updated
    // anchor state.
    bool changed = change(file_.anchorPrevious, previous);
    changed = change(file_.anchoredTo, anchoredTo) || changed;
    changed = change(file_.anchorMovedSystemOutput, movedSystemOutput) || changed;
    if (changed) save();
}

void Settings::setRouteClock(RouteClockMode mode) {
    if (change(file_.routeClock, std::string(toWord(mode)))) save();
}

void Settings::setSpeakerDelay(int64_t milliseconds, const std::string& uid) {
    if (uid.empty()) return;
    int clamped = SettingsFile::clampSpeakerDelay(milliseconds);
    auto entry = file_.speakerDelays.find(uid);
    if (entry != file_.speakerDelays.end()) {
        if (entry->second == clamped) return;
        // Zero and negative delays are held as a missing entry, which speakerDelay() reads as 0.
        // With no entry, -5 therefore returns below without a save.
        if (milliseconds <= 0) {
            file_.speakerDelays.erase(entry);
        } else {
            entry->second = clamped;
        }
    } else {
        if (milliseconds <= 0) return;
        file_.speakerDelays[uid] = clamped;
    }
    save();
}

void Settings::remove(std::string_view bundleID) {
    std::string wanted = text::lower(bundleID);
    // Removes every route whose identifier matches in any letter case; erasing just the indexed
    // one would bring a hidden duplicate to light.
    std::erase_if(file_.routes, [&](const AppRoutePreference& r) { return text::lower(r.bundleID) == wanted; });
    // Erasing shifts the later routes forward, so their old positions are stale, and one that lay
    // beyond maxInputs may now fall within it.
    indexRoutes();
    save();
}

}  // namespace quill
