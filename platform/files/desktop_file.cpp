/*
 * Finds .desktop files on disk and splits their text into keys and list items. applicationFolders
 * gives the folders that desktopFilesBelow can walk, and desktopFileID expects a path relative to
 * such a folder. A walk keeps its state in one Walk: real folders are read at once, linked ones
 * are queued until the real ones are done. The text functions open no file and hand out views into
 * the caller's text, which must outlive them.
 */
#include "platform/files/desktop_file.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <cstdlib>
#include <system_error>

namespace quill {

namespace fs = std::filesystem;

namespace {

// A carriage return is dropped at the end only, which lets files with CRLF line ends read the
// same.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// One walk of an applications folder. Folders are known by device and inode, so that none is read twice
// (a link to a folder of the tree, a loop of links); a linked folder is followed only into the tree and
// only after every real folder, so that an entry keeps the ID of its real place.
struct Walk {
    fs::path root;  // canonical
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::pair<fs::path, int>> links;  // linked folders met, with their depth
    std::vector<fs::path> out;

    // stat follows links, so a link and the folder it names give the same key. A folder that
    // cannot be examined counts as visited and is skipped.
    bool firstVisit(const fs::path& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return false;
        return seen.insert({st.st_dev, st.st_ino}).second;
    }
    bool insideTree(const fs::path& folder) const {
        std::error_code ec;
        const fs::path real = fs::canonical(folder, ec);
        if (ec) return false;
        // Compares whole path components, so with the root /a/apps the folder /a/apps2 is outside,
        // though its text begins alike. The root itself counts as inside.
        auto [r, f] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        return r == root.end();
    }
    void folder(const fs::path& path, int depth) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        // An error ends the listing and keeps the entries read so far; the error_code forms avoid
        // an exception.
        for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
             it.increment(ec))
            entries.push_back(*it);
        // The system lists a folder in no fixed order; sorting makes the result, and which of two
        // links to one folder wins, repeatable.
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        std::vector<fs::path> real, linked;
        for (const auto& e : entries) {
            const std::string name = e.path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            std::error_code typeError;
            // is_directory follows links, so linked folders come this way too, and so does a
            // folder whose name ends in ".desktop".
            if (e.is_directory(typeError)) {
                // The walk starts at depth 1, so with a maximum of 3 the files in a third-level
                // folder are listed but its subfolders are not entered.
                if (depth >= maxDesktopFolderDepth) continue;
                (e.is_symlink(typeError) ? linked : real).push_back(e.path());
            } else if (e.path().extension() == ".desktop") {
                out.push_back(e.path());
            }
        }
        for (const auto& f : real) {
            if (firstVisit(f)) folder(f, depth + 1);
        }
        for (auto& f : linked) links.emplace_back(std::move(f), depth + 1);
    }
};

}  // namespace

std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> out;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (absolute(dataHome)) out.push_back(fs::path(dataHome) / "applications");
    else if (absolute(home)) out.push_back(fs::path(home) / ".local/share/applications");
    const char* dirsText = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset.
    const std::string dirs = dirsText != nullptr && dirsText[0] != 0 ? dirsText : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        // A missing colon is clamped to the end, which takes the last part too: "/a:/b" gives
        // "/a", then "/b", and start becomes 6, past the size of 5.
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, colon - start);
        if (absolute(dir.c_str())) out.push_back(fs::path(dir) / "applications");
        start = colon + 1;
    }
    return out;
}

std::vector<fs::path> desktopFilesBelow(const fs::path& folder) {
    Walk walk;
    std::error_code ec;
    walk.root = fs::canonical(folder, ec);
    // Marks the top folder as seen, so a link back to it adds nothing.
    if (ec || !walk.firstVisit(folder)) return {};
    // Every real folder first: a link in the tree to one of them is then known, and their entries keep
    // the IDs of their real places.
    walk.folder(folder, 1);
    for (size_t i = 0; i < walk.links.size(); ++i) {
        auto [link, depth] = walk.links[i];  // a copy: walking it can add links
        if (walk.insideTree(link) && walk.firstVisit(link)) walk.folder(link, depth);
    }
    return std::move(walk.out);
}

std::string desktopFileID(const fs::path& relative) {
    std::string id = relative.generic_string();
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    // Different paths can share an ID: "a/b.desktop" and "a-b.desktop" both give "a-b".
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

bool readDesktopEntryGroup(std::string_view text,
                           const std::function<void(std::string_view key, std::string_view value)>& entry) {
    bool inEntry = false, sawEntry = false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other header closes the group; a repeated [Desktop Entry] opens it again.
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first "=" splits: "Exec=env A=1 x" gives the value "env A=1 x". Repeated keys
        // are each handed on, so the callback decides which one counts.
        entry(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
    }
    return sawEntry;
}

std::vector<std::string_view> desktopListItems(std::string_view value) {
    std::vector<std::string_view> items;
    size_t start = 0;
    // A closing semicolon adds no item, but an empty one in the middle is kept: "a;;b" gives
    // three.
    while (start < value.size()) {
        const size_t semi = std::min(value.find(';', start), value.size());
        items.push_back(trimmed(value.substr(start, semi - start)));
        start = semi + 1;
    }
    return items;
}

}  // namespace quill
