#include "app/services/xdg_application_catalogue.h"

#include "platform/files/bounded_file.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace quill {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool hasDesktopSuffix(const fs::path& p) { return p.extension() == ".desktop"; }

void walk(const fs::path& root, const fs::path& folder, int depth, std::vector<std::string>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code typeError;
        if (hasDesktopSuffix(e.path()) && !e.is_directory(typeError)) {
            out.push_back(e.path().string());
        } else if (e.is_directory(typeError) && depth < XdgApplicationCatalogue::maxDepth) {
            walk(root, e.path(), depth + 1, out);
        }
    }
}

}  // namespace

XdgApplicationCatalogue::XdgApplicationCatalogue(std::vector<fs::path> folders, std::vector<std::string> knownFiles)
    : folders_(std::move(folders)), knownFiles_(std::move(knownFiles)) {}

std::vector<fs::path> XdgApplicationCatalogue::standardFolders() {
    std::vector<fs::path> out;
    std::string dataHome = environment("XDG_DATA_HOME");
    if (dataHome.empty() || dataHome.front() != '/') {
        std::string home = environment("HOME");
        if (!home.empty()) out.push_back(fs::path(home) / ".local/share/applications");
    } else {
        out.push_back(fs::path(dataHome) / "applications");
    }
    std::string dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && dir.front() == '/') out.push_back(fs::path(dir) / "applications");
        start = colon + 1;
    }
    return out;
}

std::string XdgApplicationCatalogue::fileID(const fs::path& relative) {
    std::string id = relative.generic_string();
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

std::optional<std::string> XdgApplicationCatalogue::categoryText(std::string_view categories) {
    size_t start = 0;
    while (start < categories.size()) {
        size_t semi = categories.find(';', start);
        if (semi == std::string_view::npos) semi = categories.size();
        std::string_view c = trimmed(categories.substr(start, semi - start));
        if (c == "Audio") return "public.app-category.music";
        if (c == "Video") return "public.app-category.video";
        if (c == "AudioVideo") return "public.app-category.entertainment";
        if (c == "Game") return "public.app-category.games";
        start = semi + 1;
    }
    return std::nullopt;
}

std::optional<BundleInfo> XdgApplicationCatalogue::parse(std::string_view text, const std::string& fileID) {
    if (fileID.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    bool inEntry = false, sawEntry = false;
    std::optional<std::string> name, icon, categories;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
        // Only the unlocalised keys; the first occurrence counts.
        if (key == "Name" && !name) name = std::string(value);
        else if (key == "Icon" && !icon) icon = std::string(value);
        else if (key == "Categories" && !categories) categories = std::string(value);
        else if (key == "Hidden" && value == "true") return std::nullopt;
    }
    if (!sawEntry) return std::nullopt;
    BundleInfo info;
    info.bundleID = fileID;
    info.name = name && !name->empty() ? *name : fileID;
    if (categories) info.category = categoryText(*categories);
    if (icon && !icon->empty()) info.icon = icon;
    return info;
}

std::optional<std::string> XdgApplicationCatalogue::fileIDOf(const std::string& url) const {
    const fs::path path(url);
    if (!hasDesktopSuffix(path)) return std::nullopt;
    for (const auto& folder : folders_) {
        auto rel = path.lexically_relative(folder);
        if (!rel.empty() && rel.native().front() != '.') return fileID(rel);
    }
    return fileID(path.filename());
}

std::optional<BundleInfo> XdgApplicationCatalogue::readBundle(const std::string& url) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = bundles_.find(url); it != bundles_.end()) return it->second;
    }
    std::optional<BundleInfo> info;
    if (auto id = fileIDOf(url)) {
        if (auto text = readBoundedFile(url, maxFileBytes).bytes) info = parse(*text, *id);
    }
    std::lock_guard lock(mutex_);
    bundles_.emplace(url, info);
    return info;
}

std::optional<std::string> XdgApplicationCatalogue::urlForBundleIdentifier(const std::string& bundleID) const {
    if (bundleID.empty() || bundleID.find('/') != std::string::npos || bundleID.front() == '.') return std::nullopt;
    for (const auto& folder : folders_) {
        fs::path candidate = folder / (bundleID + ".desktop");
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    for (const auto& file : knownFiles_)
        if (fileID(fs::path(file).filename()) == bundleID) return file;
    return std::nullopt;
}

std::vector<std::string> XdgApplicationCatalogue::scanApplicationFolders() const {
    std::vector<std::string> out;
    for (const auto& folder : folders_) walk(folder, folder, 1, out);
    return out;
}

}  // namespace quill
