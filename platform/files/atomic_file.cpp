#include "platform/files/atomic_file.h"

#include "platform/files/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace quill::AtomicFile {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryLetters = 6;  // the XXXXXX of mkostemp
constexpr int kMaxLinks = 40;

bool syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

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

std::string writeProblem(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "cannot be written because the disk is full";
    case EROFS: return "cannot be written because the disk is read-only";
    case EACCES:
    case EPERM: return "cannot be written because its folder is read-only";
    case EISDIR: return "is a folder, not a file";
    case ENOENT: return "cannot be written because its folder is missing";
    case ENOTDIR: return "cannot be written because its folder is not a folder";
    default: return std::string("cannot be written (") + std::strerror(error) + ")";
    }
}

Outcome checkTarget(const fs::path& path) {
    // What cannot be examined (a folder that cannot be searched) is not refused: writing it fails and
    // says why.
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return {};
    if (S_ISREG(own.st_mode)) return {};
    if (!S_ISLNK(own.st_mode)) return {"is " + kindText(own.st_mode) + ", not a file"};
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        const int error = errno;
        if (error == ENOENT) return {"is a link to " + resolvedTarget(path).string() + ", which does not exist"};
        if (error == ELOOP) return {"is a link that cannot be followed (" + std::string(std::strerror(error)) + ")"};
        return {};
    }
    if (S_ISREG(target.st_mode)) return {};
    return {"is a link to " + kindText(target.st_mode) + ", not to a file"};
}

Outcome write(const fs::path& path, std::string_view bytes, const WriteStep& step) {
    auto failed = [](int error) {
        errno = error;
        return Outcome{writeProblem(error), error};
    };
    if (Outcome refused = checkTarget(path); !refused) {
        errno = refused.error;
        return refused;
    }
    const fs::path target = resolvedTarget(path);
    const fs::path folder = target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + std::string(kTemporaryMark) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const fs::path temporary(name.data());

    // The new file takes the permission bits of the one it replaces.
    bool ok = true;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && step(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return failed(error != 0 ? error : EIO);
    }
    // The rename is durable only once the folder itself is synced; the new file is in place either way.
    syncFolder(folder);
    return {};
}

bool isTemporaryName(const fs::path& path, std::string_view name) {
    const std::string prefix = "." + path.filename().string() + std::string(kTemporaryMark);
    if (name.size() != prefix.size() + kTemporaryLetters || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
        if (!isLetterOrDigit(c)) return false;
    return true;
}

int removeLeftovers(const fs::path& path) {
    int removed = 0;
    std::error_code error;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!isTemporaryName(path, it->path().filename().string())) continue;
        std::error_code statError;
        if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
        if (fs::remove(it->path(), statError)) ++removed;
    }
    return removed;
}

}  // namespace quill::AtomicFile
