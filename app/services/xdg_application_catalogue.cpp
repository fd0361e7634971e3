/*
 * Finds .desktop files in the application folders and turns each into a bundle record. A lookup by
 * identifier gives a path, and readBundle() derives the file ID from that path, reads the file
 * under the size cap, parses it and keeps the answer by path. The mutex guards only that cache;
 * the folder and known-file lists are set in the constructor and just read afterwards.
 */
#include "app/services/xdg_application_catalogue.h"

#include "platform/files/bounded_file.h"
#include "platform/files/desktop_file.h"

#include <system_error>

namespace quill {

namespace fs = std::filesystem;

XdgApplicationCatalogue::XdgApplicationCatalogue(std::vector<fs::path> folders, std::vector<std::string> knownFiles)
    : folders_(std::move(folders)), knownFiles_(std::move(knownFiles)) {}

std::vector<fs::path> XdgApplicationCatalogue::standardFolders() { return applicationFolders(); }

std::string XdgApplicationCatalogue::fileID(const fs::path& relative) { return desktopFileID(relative); }

// The order of the list decides, not the order of the tests: "AudioVideo;Audio;" gives
// entertainment, "Audio;AudioVideo;" gives music.
std::optional<std::string> XdgApplicationCatalogue::categoryText(std::string_view categories) {
    for (std::string_view c : desktopListItems(categories)) {
        if (c == "Audio") return "public.app-category.music";
        if (c == "Video") return "public.app-category.video";
        if (c == "AudioVideo") return "public.app-category.entertainment";
        if (c == "Game") return "public.app-category.games";
    }
    return std::nullopt;
}

std::optional<BundleInfo> XdgApplicationCatalogue::parse(std::string_view text, const std::string& fileID) {
    if (fileID.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<std::string> name, icon, categories;
    bool hidden = false;
    // Only the unlocalised keys; the first occurrence counts.
    const bool sawEntry = readDesktopEntryGroup(text, [&](std::string_view key, std::string_view value) {
        // An empty first Name= still counts as seen, so a later one can't replace it and the file
        // ID becomes the name below.
        if (key == "Name" && !name) name = std::string(value);
        else if (key == "Icon" && !icon) icon = std::string(value);
        else if (key == "Categories" && !categories) categories = std::string(value);
        else if (key == "Hidden" && value == "true") hidden = true;
    });
    if (!sawEntry || hidden) return std::nullopt;
    BundleInfo info;
    info.bundleID = fileID;
    info.name = name && !name->empty() ? *name : fileID;
    if (categories) info.category = categoryText(*categories);
    if (icon && !icon->empty()) info.icon = icon;
    return info;
}

// Below a folder the subfolders become part of the ID. For a path outside it the relative path is
// empty or starts with "..", so the next folder is tried, and at last the file name alone serves.
std::optional<std::string> XdgApplicationCatalogue::fileIDOf(const std::string& url) const {
    const fs::path path(url);
    if (path.extension() != ".desktop") return std::nullopt;
    for (const auto& folder : folders_) {
        auto rel = path.lexically_relative(folder);
        if (!rel.empty() && rel.native().front() != '.') return fileID(rel);
    }
    return fileID(path.filename());
}

std::optional<BundleInfo> XdgApplicationCatalogue::readBundle(const std::string& url) const {
    {
        // The lock is not held while the file is read, so two threads may read the same one;
        // emplace then keeps the first entry. Failures are cached too, and a file that changes
        // later is not read again by this object.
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
    // The identifier becomes part of a path, so a slash or a leading dot is refused before it can
    // point outside the folder.
    if (bundleID.empty() || bundleID.find('/') != std::string::npos || bundleID.front() == '.') return std::nullopt;
    for (const auto& folder : folders_) {
        fs::path candidate = folder / (bundleID + ".desktop");
        // With an error code a missing or unreadable folder counts as no match instead of
        // throwing.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    for (const auto& file : knownFiles_)
        if (fileID(fs::path(file).filename()) == bundleID) return file;
    return std::nullopt;
}

// Duplicates stay: an ID present in two folders is listed twice, in folder order.
std::vector<std::string> XdgApplicationCatalogue::scanApplicationFolders() const {
    std::vector<std::string> out;
    for (const auto& folder : folders_)
        for (const auto& file : desktopFilesBelow(folder)) out.push_back(file.string());
    // The simulated world's applications are installed too, whether they run now or not.
    out.insert(out.end(), knownFiles_.begin(), knownFiles_.end());
    return out;
}

}  // namespace quill
