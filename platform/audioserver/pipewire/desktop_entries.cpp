#include "platform/audioserver/pipewire/desktop_entries.h"
#include "platform/files/bounded_file.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

namespace quill::hal {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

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
    size_t i = 0;
    if (i < words.size() && basename(words[i]) == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
    }
    return i < words.size() ? basename(words[i]) : std::string();
}

void walk(const fs::path& root, const fs::path& folder, int depth, std::set<std::string>& seen,
          std::vector<DesktopEntry>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> list;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        list.push_back(*it);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& e : list) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code typeError;
        if (e.is_directory(typeError)) {
            if (depth < DesktopEntries::maxDepth) walk(root, e.path(), depth + 1, seen, out);
            continue;
        }
        if (e.path().extension() != ".desktop") continue;
        // The file ID: the path below the folder with "/" as "-", without the suffix.
        std::string id = e.path().lexically_relative(root).replace_extension().string();
        std::replace(id.begin(), id.end(), '/', '-');
        if (!seen.insert(id).second) continue;  // an earlier folder has it
        if (auto text = readBoundedFile(e.path(), DesktopEntries::maxFileBytes).bytes) {
            if (auto entry = DesktopEntries::parse(*text, id)) out.push_back(std::move(*entry));
        }
    }
}

}  // namespace

DesktopEntries::DesktopEntries(std::vector<fs::path> folders) : folders_(std::move(folders)) {
    if (!folders_.empty()) return;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && dataHome[0] == '/') folders_.push_back(fs::path(dataHome) / "applications");
    else if (home != nullptr && home[0] == '/') folders_.push_back(fs::path(home) / ".local/share/applications");
    const char* dirsText = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dirsText != nullptr && dirsText[0] != 0 ? dirsText : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = std::min(dirs.find(':', start), dirs.size());
        std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && dir.front() == '/') folders_.push_back(fs::path(dir) / "applications");
        start = colon + 1;
    }
}

std::optional<DesktopEntry> DesktopEntries::parse(const std::string& text, const std::string& id) {
    DesktopEntry entry;
    entry.id = id;
    bool inEntry = false, seenGroup = false, hidden = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            seenGroup = seenGroup || inEntry;
            continue;
        }
        if (!inEntry) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
        if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = execProgram(value);
        else if (key == "StartupWMClass") entry.wmClass = value;
        else if (key == "Hidden") hidden = value == "true";
    }
    if (!seenGroup || hidden) return std::nullopt;
    return entry;
}

std::vector<fs::file_time_type> DesktopEntries::folderTimes() const {
    std::vector<fs::file_time_type> times;
    for (const auto& folder : folders_) {
        std::error_code ec;
        times.push_back(fs::last_write_time(folder, ec));
    }
    return times;
}

void DesktopEntries::scan() {
    times_ = folderTimes();
    entries_.clear();
    std::set<std::string> seen;
    for (const auto& folder : folders_) walk(folder, folder, 1, seen, entries_);
    scanned_ = std::chrono::steady_clock::now();
}

std::optional<DesktopEntry> DesktopEntries::match(const std::string& binaryPath) {
    std::string binary = lower(basename(binaryPath));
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
        std::erase_if(byBinary_, [](const auto& item) { return !item.second; });
    }
    std::optional<DesktopEntry> found;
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
        return id == binary || (dot != std::string::npos && id.substr(dot + 1) == binary);
    });
    byBinary_[binary] = found;
    return found;
}

}  // namespace quill::hal
