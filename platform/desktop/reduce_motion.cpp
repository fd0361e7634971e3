/*
 * Tells whether the desktop wants animations off, by reading its INI-style settings files. The
 * path runs from configHome, which picks the folder, to readSettings, which asks kdeglobals first
 * and the two GTK files after it, with iniValue extracting one entry each time. isOn puts a cache
 * in front of this: cacheMutex guards lastRead and cached, so callers within one second share one
 * read. A setting made through setForTesting is checked before the cache and touches neither files
 * nor lock.
 */
#include "platform/desktop/reduce_motion.h"

#include "platform/files/bounded_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <mutex>
#include <string>

namespace quill::desktop::ReduceMotion {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string s) {
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    // For a string of nothing but spaces this step already empties it, and the second erase then
    // gets an empty range.
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
    return s;
}

// The value of `key` in `[group]` of an INI-style file; none when absent.
std::optional<std::string> iniValue(const fs::path& file, std::string_view group, std::string_view key) {
    // Someone else's file: a named pipe or a huge file in its place must not stall the interface.
    const FileBytes read = readBoundedFile(file, 1u << 20);
    if (!read.bytes) return std::nullopt;
    std::istringstream in(*read.bytes);
    std::string line;
    bool inGroup = false;
    std::optional<std::string> found;
    for (int lines = 0; std::getline(in, line) && lines < 10000; ++lines) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            // The header must match exactly after trimming, so "[KDE]" opens the group "KDE" but
            // "[KDE][x]" closes it.
            inGroup = line == "[" + std::string(group) + "]";
            continue;
        }
        if (!inGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The search goes on after a match, so the last of several duplicate entries wins.
        if (trimmed(line.substr(0, eq)) == key) found = trimmed(line.substr(eq + 1));
    }
    return found;
}

// An unknown word gives none rather than false, which lets readSettings go on to the next file.
std::optional<bool> word(const std::string& value) {
    std::string v = value;
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (v == "true" || v == "1" || v == "yes") return true;
    if (v == "false" || v == "0" || v == "no") return false;
    return std::nullopt;
}

fs::path configHome() {
    // A relative XDG_CONFIG_HOME is ignored. The empty path returned at the end makes readSettings
    // answer none.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
    return {};
}

std::atomic<int> testSetting{-1};  // -1 none, 0 off, 1 on
std::mutex cacheMutex;
std::optional<std::chrono::steady_clock::time_point> lastRead;
bool cached = false;

}  // namespace

std::optional<bool> readSettings(const fs::path& home) {
    if (home.empty()) return std::nullopt;
    if (auto factor = iniValue(home / "kdeglobals", "KDE", "AnimationDurationFactor")) {
        try {
            size_t used = 0;
            double f = std::stod(*factor, &used);
            // Only a number that fills the whole value counts: "0" gives true, "0.5" gives false
            // without asking the GTK files, and "0x" or "fast" falls through to them.
            if (used == factor->size()) return f == 0;
        } catch (const std::exception&) {
        }
    }
    for (const char* folder : {"gtk-4.0", "gtk-3.0"}) {
        if (auto enabled = iniValue(home / folder / "settings.ini", "Settings", "gtk-enable-animations")) {
            if (auto on = word(*enabled)) return !*on;
        }
    }
    return std::nullopt;
}

bool isOn() {
    int forced = testSetting.load();
    if (forced >= 0) return forced == 1;
    std::lock_guard lock(cacheMutex);
    auto now = std::chrono::steady_clock::now();
    // The lock is held through the read, so threads that arrive together wait for one result
    // instead of each reading the files.
    if (!lastRead || now - *lastRead >= std::chrono::seconds(1)) {
        cached = readSettings(configHome()).value_or(false);
        lastRead = now;
    }
    return cached;
}

void setForTesting(std::optional<bool> on) { testSetting.store(on ? (*on ? 1 : 0) : -1); }

}  // namespace quill::desktop::ReduceMotion
