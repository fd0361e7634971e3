#pragma once
// Replacing a file in one step: the bytes go to a temporary file in the same folder, which is synced
// and then renamed over the old file, and the folder is synced too. A reader sees the old file or the
// new one, never half a file; a failure at any step leaves the old file as it was.

#include <filesystem>
#include <functional>
#include <string_view>

namespace quill::AtomicFile {

// Puts the bytes into the open temporary file; true when all were written.
using WriteStep = std::function<bool(int fd, std::string_view bytes)>;

bool writeAll(int fd, std::string_view bytes);

// False when any step failed; the temporary file is then removed.
bool write(const std::filesystem::path& path, std::string_view bytes, const WriteStep& step = writeAll);

}  // namespace quill::AtomicFile
