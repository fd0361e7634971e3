#pragma once
// XDG .desktop files, as both the application catalogue and the binary-to-application matching read
// them: untrusted text, size-capped, read for a few keys of the [Desktop Entry] group and never run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

inline constexpr uint64_t maxDesktopFileBytes = 64 * 1024;
inline constexpr int maxDesktopFolderDepth = 3;  // the folder itself is level 1

// $XDG_DATA_HOME/applications (default ~/.local/share/applications), then each folder of $XDG_DATA_DIRS
// (default /usr/local/share:/usr/share) followed by /applications; relative paths are ignored.
std::vector<std::filesystem::path> applicationFolders();

// The .desktop files below an applications folder, maxDesktopFolderDepth levels deep, in path order
// folder by folder; names starting with a dot are skipped. Each folder is read once (by device and inode):
// linked folders are followed last and only into the folder's own tree, so links out of it and loops of
// links add nothing.
std::vector<std::filesystem::path> desktopFilesBelow(const std::filesystem::path& folder);

// The file ID of a .desktop file below an applications folder ("kde/org.x.desktop" -> "kde-org.x").
std::string desktopFileID(const std::filesystem::path& relative);

// Hands each key=value line of the [Desktop Entry] group to `entry`, key and value trimmed, in file
// order; false when the text has no such group.
bool readDesktopEntryGroup(std::string_view text,
                           const std::function<void(std::string_view key, std::string_view value)>& entry);

// The items of a list value ("AudioVideo;Audio;"), in order, each trimmed.
std::vector<std::string_view> desktopListItems(std::string_view value);

}  // namespace quill
