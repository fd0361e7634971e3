#include "platform/files/aside_file.h"

#include "platform/files/atomic_file.h"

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

// The latest name, made free: a file already there moves to a time-stamped name first.
Outcome freeLatestName(const fs::path& file, double unixSeconds) {
    Outcome out;
    out.kept = latestName(file);
    struct stat info {};
    if (::lstat(out.kept.c_str(), &info) != 0) return out;
    const fs::path older = olderName(file, static_cast<long long>(std::floor(unixSeconds)), randomTag());
    if (::rename(out.kept.c_str(), older.c_str()) != 0) {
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
    if (out && ::rename(file.c_str(), out.kept.c_str()) != 0)
        out.problem = AtomicFile::failedBecause("cannot be set aside as " + out.kept.filename().string(), errno);
    return out;
}

Outcome copyAside(const fs::path& file, std::string_view bytes, double unixSeconds) {
    Outcome out = freeLatestName(file, unixSeconds);
    if (!out) return out;
    const AtomicFile::Outcome written = AtomicFile::write(out.kept, bytes);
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
