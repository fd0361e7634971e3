/*
 * Turns a bundle identifier or an application's file into an AppIdentity and works out its icon,
 * category and media flag. Bundle facts come from the installed catalogue; without one, resolve
 * falls back to what it was given and the scan returns an empty list. Identities, icons and
 * categories are cached for the whole process under the lower-cased identifier until install
 * empties them. The mutex guards the catalogue pointer alone, so install, resolve, icon and
 * category belong on one thread, while installedApps, fromBundle and isMediaApp stay away from the
 * other caches.
 */
#include "app/model/app_identity.h"

#include "app/model/perf_harness.h"
#include "core/hardware/hash_combine.h"
#include "core/hardware/text_case.h"
#include "platform/files/bounded_file.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace quill {

namespace {

// icons is the provider and icons_ holds the icons already made. An empty category is stored as
// well, so an application that fits none isn't classified again.
struct Caches {
    std::shared_ptr<ApplicationCatalogue> catalogue;
    std::shared_ptr<IconProvider> icons;
    std::unordered_map<std::string, AppIdentity> resolved;
    std::unordered_map<std::string, AppIcon> icons_;
    std::unordered_map<std::string, std::optional<AppCategory>> categories;
};

Caches& caches() {
    static Caches c;
    return c;
}

// The catalogue is read from the scan's background job too.
std::mutex& catalogueMutex() {
    static std::mutex m;
    return m;
}

// Splits at the dots and drops empty pieces, so "com..example." gives "com" and "example". When no
// dot is left, dot becomes the size and start ends one past it, which stops the loop.
std::vector<std::string> parts(std::string_view id) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= id.size()) {
        size_t dot = id.find('.', start);
        if (dot == std::string_view::npos) dot = id.size();
        if (dot > start) out.emplace_back(id.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

// Empty when there is no url, no catalogue, no readable bundle or no category in it. Each call
// reads the bundle again.
std::optional<std::string> categoryText(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    auto catalogue = AppIdentity::catalogue();
    if (!catalogue) return std::nullopt;
    auto bundle = catalogue->readBundle(*url);
    if (!bundle) return std::nullopt;
    return bundle->category;
}

}  // namespace

// id_ is built from the member because the parameter has been moved from by then, which relies on
// id_ being declared after bundleID. It isn't worked out again if bundleID is assigned later.
AppIdentity::AppIdentity(std::string bundleID_, std::string name_, std::optional<std::string> url_, bool isMedia_)
    : bundleID(std::move(bundleID_)), name(std::move(name_)), url(std::move(url_)), isMedia(isMedia_),
      id_(TextCase::lowercased(bundleID)) {}

void AppIdentity::install(std::shared_ptr<ApplicationCatalogue> catalogue, std::shared_ptr<IconProvider> icons) {
    Caches& c = caches();
    {
        // The lock covers just the swap. A scan that is already running keeps the old catalogue
        // alive through its own shared pointer.
        std::lock_guard lock(catalogueMutex());
        c.catalogue = std::move(catalogue);
    }
    c.icons = std::move(icons);
    // These answers came from the previous catalogue and provider, so they mustn't outlive them.
    c.resolved.clear();
    c.icons_.clear();
    c.categories.clear();
}

std::shared_ptr<ApplicationCatalogue> AppIdentity::catalogue() {
    std::lock_guard lock(catalogueMutex());
    return caches().catalogue;
}

std::string AppIdentity::displayName(const BundleInfo& bundle) {
    std::string name = bundle.name;
    // "Music.app" becomes "Music", while a name that is just ".app" is left alone so that it
    // doesn't end up empty.
    if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
    return name;
}

// Looks up the whole identifier first, then drops its last part and tries again.
// "com.example.player.helper" is followed by "com.example.player" and "com.example"; a single part
// is not looked up, as "com" would say nothing about the application.
AppIdentity AppIdentity::resolve(const std::string& bundleID, const std::string& fallbackName) {
    Caches& c = caches();
    std::string key = TextCase::lowercased(bundleID);
    // A hit ignores fallbackName: for an identifier the catalogue didn't know, the first name
    // given stays until install.
    if (auto it = c.resolved.find(key); it != c.resolved.end()) return it->second;
    std::optional<AppIdentity> found;
    auto catalogue = AppIdentity::catalogue();
    std::vector<std::string> p = parts(bundleID);
    while (!found && p.size() >= 2 && catalogue) {
        std::string candidate;
        for (size_t i = 0; i < p.size(); ++i) candidate += (i ? "." : "") + p[i];
        // A match inside another application's Contents folder is passed over, so that a shorter
        // prefix can reach the outer application.
        if (auto url = catalogue->urlForBundleIdentifier(candidate);
            url && url->find(".app/Contents/") == std::string::npos) {
            auto bundle = catalogue->readBundle(*url);
            // A bundle that can't be read still counts as found, with the candidate serving as
            // both identifier and name.
            std::string id = bundle && !bundle->bundleID.empty() ? bundle->bundleID : candidate;
            std::string name = bundle ? displayName(*bundle) : candidate;
            found = AppIdentity(id, name, *url, false);
        }
        p.pop_back();
    }
    // A failed search is cached like a successful one, which spares the walk through the prefixes
    // next time.
    AppIdentity result = found ? *found : AppIdentity(bundleID, fallbackName, std::nullopt, false);
    c.resolved.emplace(std::move(key), result);
    return result;
}

// Unlike resolve, this gives nothing when the bundle can't be read or has no identifier, and it
// caches nothing. The media flag is left false.
std::optional<AppIdentity> AppIdentity::fromBundle(const std::string& url) {
    auto catalogue = AppIdentity::catalogue();
    if (!catalogue) return std::nullopt;
    auto bundle = catalogue->readBundle(url);
    if (!bundle || bundle->bundleID.empty()) return std::nullopt;
    return AppIdentity(bundle->bundleID, displayName(*bundle), url, false);
}

const std::vector<std::string_view>& AppIdentity::knownMediaBundleIDs() {
    // Entries must be in lower case, because isMediaApp compares them with a lower-cased
    // identifier.
    static const std::vector<std::string_view> ids = {
        "com.spotify.client", "org.videolan.vlc", "com.apple.music", "com.apple.tv", "com.apple.quicktimeplayerx",
        "com.apple.podcasts", "com.colliderli.iina", "com.tidal.desktop", "com.amazon.music",
        "com.deezer.deezer-desktop", "com.plexapp.plexamp", "tv.plex.desktop", "com.plexapp.plexmediaplayer",
        "com.pandora.desktop", "com.soundcloud.desktop", "com.audible.iphone", "com.apple.garageband10",
        "com.apple.logic10", "com.ableton.live", "com.netflix.netflix", "com.disney.disneyplus",
        "com.amazon.aiv.aivapp", "com.firecore.infuse", "io.mpv", "com.apple.voicememos", "com.apple.books",
        "com.google.chrome", "org.mozilla.firefox", "com.microsoft.edgemac", "com.brave.browser",
        "company.thebrowser.browser", "com.operasoftware.opera", "com.vivaldi.vivaldi", "us.zoom.xos",
        "com.microsoft.teams2", "com.microsoft.teams", "com.hnc.discord", "com.apple.facetime",
        "com.tinyspeck.slackmacgap", "net.whatsapp.whatsapp", "com.apple.ichat"};
    return ids;
}

bool AppIdentity::isMediaApp(std::string_view bundleID, const std::optional<std::string>& url) {
    const std::string lid = TextCase::lowercased(bundleID);
    // Tested first, so an identifier such as "com.example.app.helper" is refused whatever its
    // category says.
    if (lid.find(".app.") != std::string::npos) return false;
    const std::string category = TextCase::lowercased(categoryText(url).value_or(""));
    for (auto ending : mediaCategoryEndings)
        if (category.ends_with(ending)) return true;
    for (auto known : knownMediaBundleIDs()) {
        if (lid == known) return true;
        // Accepts identifiers below a known one, but only at a dot: "com.apple.music.helper"
        // passes, while "com.apple.musicbox" fails because the character after the match is "b".
        // The size test comes first so that this character exists.
        if (lid.size() > known.size() && lid.starts_with(known) && lid[known.size()] == '.') return true;
    }
    return false;
}

// Asks the account database before HOME, since the variable can be set to something else for one
// process. Returns an empty string when neither gives a folder.
std::string AppIdentity::realHomeDirectory() {
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0')
        return result->pw_dir;
    // Also reached when the account's entry doesn't fit the buffer, as getpwuid_r then reports an
    // error.
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

std::string AppIdentity::desktopDirectory() {
    const std::string home = realHomeDirectory();
    std::string config = home + "/.config";
    // A relative value is ignored and ~/.config stays in use.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    // With no bytes read the loop sees no lines, and the function ends at the default folder.
    std::istringstream file(readBoundedFile(config + "/user-dirs.dirs", 64u << 10).bytes.value_or(std::string()));
    std::string line;
    while (std::getline(file, line)) {
        const std::string prefix = "XDG_DESKTOP_DIR=\"";
        // The prefix ends in a quote, so without the length test a line holding just the prefix
        // would have its opening quote taken for the closing one.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // With home "/home/me", the value "$HOME/Desk" becomes "/home/me/Desk". Other values must
        // be absolute or the line is skipped, and the first usable line wins.
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        return value;
    }
    return home + "/Desktop";
}

std::vector<AppIdentity> AppIdentity::installedApps(const std::vector<std::string>& including) {
    auto catalogue = AppIdentity::catalogue();
    std::vector<std::string> candidates;
    if (catalogue) candidates = catalogue->scanApplicationFolders();
    // Appended after the scanned files, so when both hold the same identifier the scanned one is
    // kept.
    candidates.insert(candidates.end(), including.begin(), including.end());
    std::vector<AppIdentity> out;
    std::unordered_set<std::string> seen;
    for (const auto& url : candidates) {
        auto bundle = catalogue ? catalogue->readBundle(url) : std::nullopt;
        if (!bundle || bundle->bundleID.empty()) continue;
        // Compared in lower case, so identifiers that differ just in case count as one
        // application.
        if (!seen.insert(TextCase::lowercased(bundle->bundleID)).second) continue;
        out.emplace_back(bundle->bundleID, displayName(*bundle), url, isMediaApp(bundle->bundleID, url));
    }
    // A stable sort keeps applications with equal names in the order they were found.
    std::stable_sort(out.begin(), out.end(),
                     [](const AppIdentity& a, const AppIdentity& b) { return TextCase::localizedLess(a.name, b.name); });
    return out;
}

const std::array<AppIdentity::DemoTile, 6>& AppIdentity::demoTiles() {
    static const std::array<DemoTile, 6> tiles = {{
        {"Music", "music.note", 0.93, 0.27, 0.40},
        {"Podcasts", "mic.fill", 0.60, 0.35, 0.85},
        {"Browser", "globe", 0.20, 0.55, 0.95},
        {"Video Call", "video.fill", 0.20, 0.75, 0.45},
        {"Game", "gamecontroller.fill", 0.95, 0.55, 0.15},
        {"Notes", "note.text", 0.95, 0.78, 0.20},
    }};
    return tiles;
}

// Whatever comes out is cached, including the blank icon when no provider is installed. The key is
// the identifier, so the first identity asked settles the icon for others that share it, even if
// their url differs.
AppIcon AppIdentity::icon() const {
    Caches& c = caches();
    if (auto it = c.icons_.find(id_); it != c.icons_.end()) return it->second;
    AppIcon icon;
    bool made = false;
    if (PerfHarness::demoShots()) {
        for (const auto& tile : demoTiles()) {
            // Tiles are matched by exact display name; a name without a tile goes on to the
            // provider.
            if (tile.name != name) continue;
            icon.kind = AppIcon::Kind::demoTile;
            icon.symbol = tile.symbol;
            icon.red = tile.red;
            icon.green = tile.green;
            icon.blue = tile.blue;
            made = true;
        }
    }
    if (!made && c.icons) icon = c.icons->iconForFile(url);
    c.icons_.emplace(id_, icon);
    return icon;
}

std::optional<AppCategory> AppIdentity::category() const {
    Caches& c = caches();
    if (auto it = c.categories.find(id_); it != c.categories.end()) return it->second;
    auto text = categoryText(url);
    auto result = classify(bundleID, text ? std::optional<std::string_view>(*text) : std::nullopt);
    c.categories.emplace(id_, result);
    return result;
}

}  // namespace quill

size_t std::hash<quill::AppIdentity>::operator()(const quill::AppIdentity& a) const {
    // Covers the same fields as the equality operator and leaves out id_, which follows from
    // bundleID.
    return quill::hashFields(a.bundleID, a.name, a.url.value_or(""), a.url.has_value(), a.isMedia);
}
