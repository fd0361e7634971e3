#include "platform/files/aside_file.h"

#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

namespace quill::AsideFile {

namespace fs = std::filesystem;

namespace {

// The file's stem fitted so that the stem and the suffix make a name, and a path, the system takes.
fs::path beside(const fs::path& file, const std::string& suffix) {
    const size_t folderBytes = file.string().size() - file.filename().string().size();
    const size_t byPath = AtomicFile::pathMax > folderBytes ? AtomicFile::pathMax - folderBytes : 0;
    const size_t room = std::min(AtomicFile::nameMax, byPath);
    const std::string stem = AtomicFile::fittedName(file.stem().string(), room > suffix.size() ? room - suffix.size() : 0);
    return file.parent_path() / (stem + suffix);
}

// Eight upper-case hex digits, as the start of a new random UUID.
std::string randomTag() {
    uint32_t bits = 0;
    try {
        bits = std::random_device{}();
    } catch (const std::exception&) {
        bits = static_cast<uint32_t>(::getpid()) * 2654435761u;
    }
    char out[9];
    std::snprintf(out, sizeof out, "%08X", static_cast<unsigned>(bits));
    return out;
}

// Renames without replacing whatever has the new name meanwhile.
int renameKeeping(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot promise it: the name was free a moment ago.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// The latest name, made free: a file set aside before (a regular file) moves to a time-stamped name
// first. Anything else holding the name (a link, a folder, a pipe: not ours) stays as it is, and the
// file is kept under the time-stamped name instead.
Outcome freeLatestName(const fs::path& file, double unixSeconds) {
    Outcome out;
    out.kept = latestName(file);
    struct stat info {};
    if (::lstat(out.kept.c_str(), &info) != 0) return out;
    const fs::path older = olderName(file, static_cast<long long>(std::floor(unixSeconds)), randomTag());
    if (!S_ISREG(info.st_mode)) {
        out.kept = older;
        return out;
    }
    if (renameKeeping(out.kept, older) != 0) {
        out.problem = AtomicFile::failedBecause("cannot be set aside, since the older " + out.kept.filename().string() +
                                                    " cannot be moved to " + older.filename().string(),
                                                errno);
        return out;
    }
    out.older = older;
    return out;
}

}  // namespace

fs::path latestName(const fs::path& file) { return beside(file, ".unreadable.json"); }

fs::path olderName(const fs::path& file, long long unixSeconds, std::string_view tag) {
    return beside(file, ".unreadable-" + std::to_string(unixSeconds) + "-" + std::string(tag) + ".json");
}

Outcome moveAside(const fs::path& file, double unixSeconds) {
    Outcome out = freeLatestName(file, unixSeconds);
    if (out && renameKeeping(file, out.kept) != 0)
        out.problem = AtomicFile::failedBecause("cannot be set aside as " + out.kept.filename().string(), errno);
    return out;
}

Outcome copyAside(const fs::path& file, std::string_view bytes, double unixSeconds) {
    Outcome out = freeLatestName(file, unixSeconds);
    if (!out) return out;
    const AtomicFile::Outcome written = AtomicFile::write(out.kept, bytes, AtomicFile::Permissions::own);
    if (written) return out;
    const std::string what = "cannot be copied to " + out.kept.filename().string();
    out.problem = written.error != 0 ? AtomicFile::failedBecause(what, written.error) : what + ", which " + written.problem;
    return out;
}

Outcome BeforeSave::keep(const fs::path& file, double unixSeconds) {
    if (move_) {
        Outcome out = moveAside(file, unixSeconds);
        if (out) {
            move_ = false;
            bytes_.reset();  // the file itself is kept: no copy of it is needed
        }
        return out;
    }
    if (!bytes_) return {};
    Outcome out = copyAside(file, *bytes_, unixSeconds);
    if (out) bytes_.reset();
    return out;
}

}  // namespace quill::AsideFile
