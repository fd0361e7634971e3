#pragma once
// Replacing a file in one step: the bytes go to a temporary file in the same folder, which is synced
// and then renamed over the old file, and the folder is synced too. A reader sees the old file or the
// new one, never half a file; a failure at any step leaves the old file as it was.
//
// A path that is a symbolic link is written through: the link's target is replaced in the target's own
// folder and the link stays. The replaced file keeps its permission bits; a new file is private (0600).

#include <filesystem>
#include <functional>
#include <string_view>

namespace quill::AtomicFile {

// Puts the bytes into the open temporary file; true when all were written.
using WriteStep = std::function<bool(int fd, std::string_view bytes)>;

bool writeAll(int fd, std::string_view bytes);

// False when any step failed; the temporary file is then removed.
bool write(const std::filesystem::path& path, std::string_view bytes, const WriteStep& step = writeAll);

// The file a path names once every symbolic link on the way is followed (at most 40 links); the path
// itself when it is not a link. A link to nothing gives the path the link names.
std::filesystem::path resolvedTarget(const std::filesystem::path& path);

// The temporary file names `write` uses for a path: "." + file name + ".tmp-" + six letters or digits.
bool isTemporaryName(const std::filesystem::path& path, std::string_view name);

// Removes the temporary files that interrupted writes of this path left in its folder (regular files
// only); returns how many were removed.
int removeLeftovers(const std::filesystem::path& path);

}  // namespace quill::AtomicFile
