/*
 * Replaces a file by running a caller-supplied write step on a fresh temporary file, then syncing,
 * closing and renaming it, with any failure before the rename taking effect leading to one shared
 * cleanup.
 */
#include "core/state/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quill::AtomicFile {

namespace {

bool syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes, so the loop drops what was taken and continues;
        // a call interrupted by a signal is repeated.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool write(const std::filesystem::path& path, std::string_view bytes, const WriteStep& step) {
    const std::filesystem::path folder = path.parent_path();
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp overwrites the six X characters in place, so it needs a writable buffer ending in a
    // null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const std::filesystem::path temporary(name.data());

    bool ok = step(fd, bytes) && ::fsync(fd) == 0;
    // close stands first in the condition so the descriptor is closed even after a failed step.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename is durable only once the folder itself is synced; the new file is in place either way.
    syncFolder(folder);
    return true;
}

}  // namespace quill::AtomicFile
