/*
 * Reads a file into memory under a byte limit and words each failure as the end of a sentence.
 * Kind and size are taken from the open descriptor, not from the path, so the object checked is
 * the object read. The reader builds its refusals from the two text helpers, which other code can
 * call too.
 */
#include "platform/files/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quill {

std::string kindText(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

namespace {

// Reads errno, so it must run right after the failed call, before close or another call can change
// it.
std::string systemSays(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

}  // namespace

std::string sizeText(uint64_t bytes) {
    // A larger unit is used only for exact multiples, so nothing is rounded: 65536 gives "64 KB",
    // 1536 stays "1536 bytes".
    if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

FileBytes readBoundedFile(const std::filesystem::path& path, uint64_t limit, bool followLinks) {
    FileBytes out;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ENOENT) {
            out.missing = true;
        } else {
            out.problem = systemSays("cannot be opened");
        }
        return out;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        out.problem = systemSays("cannot be examined");
    } else if (!S_ISREG(info.st_mode)) {
        out.problem = "is " + kindText(info.st_mode) + ", not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > limit) {
        out.problem = "is larger than " + sizeText(limit);
    } else {
        std::string bytes;
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t have = 0;
        // The file may grow while it is read (and files under /proc or /sys give a size of 0 or a page):
        // read on up to the limit and no further.
        while (out.problem.empty()) {
            if (have == bytes.size()) {
                if (bytes.size() > limit) {
                    out.problem = "is larger than " + sizeText(limit);
                    break;
                }
                // The one byte past the limit tells a file of exactly the limit from a longer one:
                // if it gets filled, the next round refuses the file. A 100-byte file grows the
                // buffer to 4096 (given such a limit), the next read returns 0, and the result is
                // cut back to 100.
                bytes.resize(std::min<uint64_t>(std::max<size_t>(2 * bytes.size(), 4096), limit + 1));
            }
            ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) out.problem = systemSays("cannot be read");
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        if (out.problem.empty()) {
            bytes.resize(have);
            out.bytes = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace quill
