/*
 * Finds the desktop entry for a program binary by comparing lower-cased names. match() answers
 * from a per-binary cache where it can; otherwise it searches the entries that scan() collected
 * from the folders, scanning first if none was done or a folder's time changed. Misses are cached
 * too, and dropped after each scan. The cache and entries are changed without a lock, so callers
 * must not run match() concurrently on one object.
 */
#include "platform/audioserver/pipewire/desktop_entries.h"
#include "platform/files/bounded_file.h"
#include "platform/files/desktop_file.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace quill::hal {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

namespace {

std::string basename(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program Exec= runs: its first word, past `env` and its VAR=value words.
std::string execProgram(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : exec) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    // For `env A=1 "/opt/my app/run" %U` the words are env, A=1, /opt/my app/run and %U; the first
    // two are skipped and "run" is returned.
    size_t i = 0;
    if (i < words.size() && basename(words[i]) == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
    }
    return i < words.size() ? basename(words[i]) : std::string();
}

}  // namespace

DesktopEntries::DesktopEntries(std::vector<fs::path> folders) : folders_(std::move(folders)) {
    if (folders_.empty()) folders_ = applicationFolders();
}

std::optional<DesktopEntry> DesktopEntries::parse(const std::string& text, const std::string& id) {
    DesktopEntry entry;
    entry.id = id;
    bool hidden = false;
    const bool seenGroup = readDesktopEntryGroup(text, [&](std::string_view key, std::string_view value) {
        if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = execProgram(std::string(value));
        else if (key == "StartupWMClass") entry.wmClass = value;
        else if (key == "Hidden") hidden = value == "true";
    });
    if (!seenGroup || hidden) return std::nullopt;
    return entry;
}

std::vector<fs::file_time_type> DesktopEntries::folderTimes() const {
    std::vector<fs::file_time_type> times;
    for (const auto& folder : folders_) {
        std::error_code ec;
        // A folder that cannot be read yields the error value instead of throwing, so a missing
        // folder compares equal until it appears.
        times.push_back(fs::last_write_time(folder, ec));
    }
    return times;
}

void DesktopEntries::scan() {
    // Taken before the files are read, so a folder changed during the scan differs at the next
    // check and is scanned again.
    times_ = folderTimes();
    entries_.clear();
    std::set<std::string> seen;
    for (const auto& folder : folders_) {
        for (const auto& file : desktopFilesBelow(folder)) {
            std::string id = desktopFileID(file.lexically_relative(folder));
            // The ID is claimed before the file is parsed, so an entry with Hidden=true in an
            // earlier folder also masks the same ID in later ones.
            if (!seen.insert(id).second) continue;  // an earlier folder has it
            if (auto text = readBoundedFile(file, maxFileBytes).bytes) {
                if (auto entry = parse(*text, id)) entries_.push_back(std::move(*entry));
            }
        }
    }
    scanned_ = std::chrono::steady_clock::now();
}

std::optional<DesktopEntry> DesktopEntries::match(const std::string& binaryPath) {
    std::string binary = lower(basename(binaryPath));
    // Past this point an entry with an empty exec or wmClass cannot match.
    if (binary.empty()) return std::nullopt;
    auto cached = byBinary_.find(binary);
    auto now = std::chrono::steady_clock::now();
    // Read again when a folder changed (an application was installed), checked at most every rescanSeconds.
    bool stale = !scanned_;
    if (!stale && now - *scanned_ > std::chrono::duration<double>(rescanSeconds)) {
        stale = folderTimes() != times_;
        if (!stale) scanned_ = now;
    }
    if (cached != byBinary_.end() && (cached->second || !stale)) return cached->second;
    if (stale) {
        scan();
        // Misses may now have an entry, so they are forgotten; found entries stay.
        std::erase_if(byBinary_, [](const auto& item) { return !item.second; });
    }
    std::optional<DesktopEntry> found;
    // Each pass covers all entries before the next, weaker criterion is tried, and the first hit
    // stands.
    auto pass = [&](auto&& matches) {
        for (const auto& e : entries_) {
            if (!found && matches(e)) found = e;
        }
    };
    pass([&](const DesktopEntry& e) { return lower(e.exec) == binary; });
    pass([&](const DesktopEntry& e) { return lower(e.wmClass) == binary; });
    pass([&](const DesktopEntry& e) {
        std::string id = lower(e.id);
        size_t dot = id.rfind('.');
        // "org.example.Player" matches the binary "player" through its last piece.
        return id == binary || (dot != std::string::npos && id.substr(dot + 1) == binary);
    });
    byBinary_[binary] = found;
    return found;
}

}  // namespace quill::hal
