#pragma once
// The kinds of object a careless or hostile user can leave where the program keeps a file of its own:
// a folder, a named pipe, a device node, a socket, and links to those or to nothing. Stores must leave
// every one of them as it is; only a regular file of ours is read, set aside or replaced.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill::testing {

struct PathObject {
    const char* name;
    // Makes the object at the path; false when it cannot be made here (a device node needs privilege).
    std::function<bool(const std::filesystem::path&)> make;
    // The end of the refusal ("is a folder, not a file"), given the path.
    std::function<std::string(const std::filesystem::path&)> refusal;
};

// What is at a path, not following a link, and what a link names: compared before and after.
struct PathState {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    ino_t inode = 0;
    mode_t mode = 0;
    std::string link;  // a link's text
    bool operator==(const PathState&) const = default;
};

inline PathState pathState(const std::filesystem::path& path) {
    PathState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return state;
    state.type = std::filesystem::symlink_status(path).type();
    state.inode = info.st_ino;
    state.mode = info.st_mode;
    std::error_code error;
    if (S_ISLNK(info.st_mode)) state.link = std::filesystem::read_symlink(path, error).string();
    return state;
}

// Locks a file or a folder as `chattr +i` does (immutable: neither replaced, renamed nor written, its
// folder's entries neither added nor removed), or unlocks it; false where that cannot be done here (it
// takes root, and a file system that keeps the flag).
inline bool setLocked(const std::filesystem::path& path, bool locked) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

inline bool makeSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);  // the socket's name stays in the folder
    return bound;
}

// Every kind that must be refused. `aside` names a folder beside the path where link targets live.
inline std::vector<PathObject> refusedObjects() {
    namespace fs = std::filesystem;
    auto fixed = [](const char* text) { return [text](const fs::path&) { return std::string(text); }; };
    return {
        {"folder", [](const fs::path& p) { return fs::create_directories(p / "inside"); }, fixed("is a folder, not a file")},
        {"named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, fixed("is a named pipe, not a file")},
        {"device node", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         fixed("is a device, not a file")},
        {"socket", makeSocket, fixed("is a socket, not a file")},
        {"dangling link", [](const fs::path& p) {
             fs::create_symlink(p.parent_path() / "gone" / "settings.json", p);
             return true;
         }, [](const fs::path& p) { return "is a link to " + (p.parent_path() / "gone" / "settings.json").string() + ", which does not exist"; }},
        {"link to a folder", [](const fs::path& p) {
             fs::create_directories(p.parent_path() / "Music" / "album");
             fs::create_directory_symlink(p.parent_path() / "Music", p);
             return true;
         }, fixed("is a link to a folder, not to a file")},
        {"link to a device", [](const fs::path& p) {
             // A node of the test's own: a writer that wrongly followed the link, run as root, would
             // otherwise replace the system's /dev/null. Another user cannot replace it, so uses it.
             const fs::path node = p.parent_path() / "null-device";
             if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
                 fs::create_symlink(node, p);
                 return true;
             }
             if (::geteuid() == 0) return false;
             fs::create_symlink("/dev/null", p);
             return true;
         }, fixed("is a link to a device, not to a file")},
    };
}

}  // namespace quill::testing
