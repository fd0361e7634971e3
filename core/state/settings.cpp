#include "core/state/settings.h"

#include "core/hardware/names.h"
#include "core/state/atomic_file.h"
#include "core/state/scene_book.h"
#include "core/state/unicode_text.h"
#include "core/state/uuid.h"
#include "platform/log/log.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quill {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
    static const log::Logger instance("app");
    return instance;
}

std::optional<std::string> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad() || (in.fail() && !in.eof())) return std::nullopt;
    return std::move(bytes).str();
}

bool somethingAt(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return {};
}

}  // namespace

Exclusions userHiddenApplied(const Exclusions& exclusions, const std::vector<std::string>& hidden) {
    return Exclusions(exclusions.protectedBundleIDs(), exclusions.protectedPrefixes(),
                      std::set<std::string>(hidden.begin(), hidden.end()));
}

Settings::Settings(fs::path url, FileWriter writer)
    : url_(std::move(url)), writer_(std::move(writer)), self_(std::make_shared<Settings*>(this)) {
    if (!writer_) {
        writer_ = [](const fs::path& path, std::string_view bytes) { return AtomicFile::write(path, bytes); };
    }
    file_ = load(url_).value_or(SettingsFile{});
}

Settings::~Settings() { cancelPendingSave(); }

fs::path Settings::defaultURL() {
    fs::path base;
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

std::optional<SettingsFile> Settings::load(const fs::path& url) {
    auto bytes = readBytes(url);
    if (!bytes) {
        if (somethingAt(url)) {
            logger().error("settings file cannot be read; moving it aside");
            moveAside(url);
            return std::nullopt;
        }
        return SettingsFile{};
    }
    auto decoded = SettingsFile::decode(*bytes);
    if (!decoded) {
        logger().error("settings file is not readable; moving it aside and starting from defaults");
        moveAside(url);
    }
    return decoded;
}

fs::path Settings::unreadableURL(const fs::path& url) {
    return url.parent_path() / (url.stem().string() + ".unreadable.json");
}

void Settings::moveAside(const fs::path& url) {
    const fs::path aside = unreadableURL(url);
    std::error_code error;
    if (somethingAt(aside)) {
        auto seconds = static_cast<long long>(std::floor(dispatch::now()));
        std::string stamp = std::to_string(seconds) + "-" + Uuid::random().string().substr(0, 8);
        fs::rename(aside, url.parent_path() / (url.stem().string() + ".unreadable-" + stamp + ".json"), error);
    }
    fs::rename(url, aside, error);
}

void Settings::cancelPendingSave() {
    if (pendingSave_) {
        pendingSave_->cancel();
        pendingSave_.reset();
    }
}

void Settings::save() {
    cancelPendingSave();
    std::string bytes;
    try {
        bytes = file_.encode();
    } catch (const std::exception& e) {
        // Nothing is written and the file on disk stays as it was.
        logger().error("settings not saved: %s", e.what());
        return;
    }
    std::error_code error;
    fs::create_directories(url_.parent_path(), error);
    if (!writer_(url_, bytes)) logger().error("settings not saved: cannot write %s", url_.c_str());
}

void Settings::scheduleSave() {
    cancelPendingSave();
    std::weak_ptr<Settings*> weak = self_;
    pendingSave_ = dispatch::WorkItem::make([weak] {
        if (auto self = weak.lock()) (*self)->save();
    });
    dispatch::mainQueue().asyncAfter(saveDelay, pendingSave_);
}

void Settings::flush() {
    if (pendingSave_) save();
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
    std::string wanted = text::lower(bundleID);
    for (const AppRoutePreference& r : file_.routes) {
        if (text::lower(r.bundleID) == wanted) return r;
    }
    return std::nullopt;
}

StripStyle Settings::style(std::string_view bundleID) const {
    auto found = file_.strips.find(text::lower(bundleID));
    return found != file_.strips.end() ? found->second : StripStyle{};
}

int Settings::speakerDelay(const std::string& uid) const {
    auto found = file_.speakerDelays.find(uid);
    return found != file_.speakerDelays.end() ? found->second : 0;
}

Exclusions Settings::exclusions() const { return userHiddenApplied(Exclusions::standard(), file_.userHidden); }

// MARK: Changes

bool Settings::set(const AppRoutePreference& preference, const Exclusions& exclusions, bool deferSave) {
    if (preference.bundleID.empty() || exclusions.isProtected(preference.bundleID)) return false;
    std::string wanted = text::lower(preference.bundleID);
    auto existing = std::find_if(file_.routes.begin(), file_.routes.end(),
                                 [&](const AppRoutePreference& r) { return text::lower(r.bundleID) == wanted; });
    if (existing != file_.routes.end()) {
        *existing = preference;
    } else if (isFull()) {
        return false;
    } else {
        file_.routes.push_back(preference);
    }
    write(deferSave);
    return true;
}

void Settings::setScenes(std::vector<ConsoleScene> scenes) {
    file_.scenes = std::move(scenes);
    save();
}

void Settings::replaceRoutes(const std::vector<AppRoutePreference>& routes, const Exclusions& exclusions) {
    file_.routes = SceneBook::sanitizedRoutes(routes, exclusions);
    save();
}

void Settings::setStyle(const StripStyle& style, std::string_view bundleID) {
    std::string key = text::lower(bundleID);
    if (key.empty() || style == this->style(key)) return;
    if (style.isPlain()) {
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
    changed = change(file_.rememberSolo, remember) || changed;
    changed = change(file_.soloed, kept) || changed;
    if (changed) save();
}

void Settings::setDuck(const DuckSettings& duck) {
    // The model clamps the depth, but a value that is not finite must never reach the file.
    DuckSettings stored = duck;
    stored.depthDB = DuckSettings::clamped(duck.depthDB);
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
    std::erase_if(file_.routes, [&](const AppRoutePreference& r) { return text::lower(r.bundleID) == wanted; });
    save();
}

}  // namespace quill
