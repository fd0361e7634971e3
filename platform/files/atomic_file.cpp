#include "platform/files/atomic_file.h"

#include "platform/files/bounded_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace quill::AtomicFile {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryLetters = 6;
constexpr int kMaxLinks = 40;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The folder a file is in, opened for the calls made relative to it (a path near the system's limit is
// still written: the temporary file's own path would pass it).
int openFolder(const fs::path& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string randomLetters() {
    unsigned char bytes[kTemporaryLetters] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::getpid());
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(mix >>= 8);
    }
    std::string out;
    for (unsigned char b : bytes) out += kLetters[b % kLetters.size()];
    return out;
}

// "." + name + ".tmp-", or, when a temporary name would be too long, the name fitted to leave room for
// the dot, the mark and the random letters.
std::string temporaryPrefix(const std::string& name) {
    return "." + fittedName(name, nameMax - 1 - kTemporaryMark.size() - kTemporaryLetters) + std::string(kTemporaryMark);
}

// Words for the failures a user can do something about; none for the rest.
const char* knownReason(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EROFS: return "the disk is read-only";
    case EACCES: return "its folder is read-only";
    case EPERM: return "its folder is locked";
    case ENOENT: return "its folder is missing";
    case ENOTDIR: return "its folder is not a folder";
    case ENAMETOOLONG: return "its path is too long";
    default: return nullptr;
    }
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

fs::path resolvedTarget(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return current;
        fs::path link(std::string(buffer.data(), static_cast<size_t>(n)));
        current = link.is_absolute() ? link : (current.parent_path() / link).lexically_normal();
    }
    return current;
}

std::string fittedName(std::string_view name, size_t room) {
    if (name.size() <= room) return std::string(name);
    static constexpr size_t kMark = 9;  // "~" and eight hex digits
    size_t keep = room > kMark ? room - kMark : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(name.substr(0, keep));
    out += '~';
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
    return out;
}

std::string failedBecause(std::string_view what, int error) {
    if (const char* reason = knownReason(error)) return std::string(what) + " because " + reason;
    return std::string(what) + " (" + std::strerror(error) + ")";
}

std::string writeProblem(int error) {
    if (error == EISDIR) return "is a folder, not a file";
    return failedBecause("cannot be written", error);
}

std::string replaceProblem(int error) {
    if (error == EPERM || error == EACCES) return "cannot be written because the file is locked";
    return writeProblem(error);
}

Outcome checkTarget(const fs::path& path, Permissions permissions) {
    // What cannot be examined (a folder that cannot be searched) is not refused: writing it fails and
    // says why.
    if (path.filename().string().size() > nameMax)
        return {"cannot be saved because its name is too long (more than " + std::to_string(nameMax) + " bytes)"};
    if (path.string().size() > pathMax)
        return {"cannot be saved because its path is too long (more than " + std::to_string(pathMax) + " bytes)"};
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
        if (errno == ENAMETOOLONG) return {"cannot be saved because a folder on its path has too long a name"};
        return {};
    }
    if (S_ISREG(own.st_mode)) return {};
    if (!S_ISLNK(own.st_mode)) return {"is " + kindText(own.st_mode) + ", not a file"};
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        const int error = errno;
        if (error == ENOENT) return {"is a link to " + resolvedTarget(path).string() + ", which does not exist"};
        if (error == ELOOP) return {"is a link that cannot be followed (" + std::string(std::strerror(error)) + ")"};
        return {};
    }
    if (!S_ISREG(target.st_mode)) return {"is a link to " + kindText(target.st_mode) + ", not to a file"};
    if (permissions == Permissions::own) return {"is a link to " + resolvedTarget(path).string() + ", not a file of the program's own"};
    return {};
}

Outcome write(const fs::path& path, std::string_view bytes, const WriteStep& step, Permissions permissions) {
    auto failed = [](int error) {
        errno = error;
        return Outcome{writeProblem(error), error};
    };
    if (Outcome refused = checkTarget(path, permissions); !refused) {
        errno = refused.error;
        return refused;
    }
    // The rename replaces the name itself: a link that came meanwhile goes, never the file it names.
    const fs::path target = permissions == Permissions::own ? path : resolvedTarget(path);
    const std::string name = target.filename().string();
    const int folder = openFolder(target.parent_path());
    if (folder < 0) return failed(errno);
    const std::string prefix = temporaryPrefix(name);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = prefix + randomLetters();
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        ::close(folder);
        return failed(error);
    }

    // The new file takes the permission bits of the one it replaces, or is private.
    bool ok = true;
    struct stat old {};
    if (permissions == Permissions::own) ok = ::fchmod(fd, 0600) == 0;
    else if (::fstatat(folder, name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && step(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    bool replacing = false;
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        replacing = true;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        ::close(folder);
        if (replacing) {
            errno = error;
            return Outcome{replaceProblem(error), error};
        }
        return failed(error != 0 ? error : EIO);
    }
    // The rename is durable only once the folder itself is synced; the new file is in place either way.
    ::fsync(folder);
    ::close(folder);
    return {};
}

bool isTemporaryName(const fs::path& path, std::string_view name) {
    const std::string prefix = temporaryPrefix(path.filename().string());
    if (name.size() != prefix.size() + kTemporaryLetters || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
        if (!isLetterOrDigit(c)) return false;
    return true;
}

int removeLeftovers(const fs::path& path) {
    int removed = 0;
    std::error_code error;
    const fs::path folderPath = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const int folder = openFolder(folderPath);
    if (folder < 0) return 0;
    for (fs::directory_iterator it(folderPath, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isTemporaryName(path, name)) continue;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
    }
    ::close(folder);
    return removed;
}

}  // namespace quill::AtomicFile
