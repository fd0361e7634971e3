#pragma once
// Replacing a file in one step: the bytes go to a temporary file in the same folder, which is synced
// and then renamed over the old file, and the folder is synced too. A reader sees the old file or the
// new one, never half a file; a failure at any step leaves the old file as it was.
//
// Only a regular file, or nothing, is replaced. A path that is a symbolic link to a regular file is
// written through: the link's target is replaced in the target's own folder and the link stays. A
// folder, device, pipe or socket, a link to one and a link to nothing are refused and left as they are,
// and so is a path too long to be made at all. Every path that can be made can be written: the
// temporary file is made relative to its folder, and its name is shortened where the file's own name
// leaves no room for the temporary mark.
// The replaced file keeps its permission bits (unless asked to make it private); a new file is private
// (0600).

#include <climits>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quill::AtomicFile {

inline constexpr size_t nameMax = NAME_MAX;      // bytes of one name in a path
inline constexpr size_t pathMax = PATH_MAX - 1;  // bytes of a whole path the system takes

// What a write did. A failure says why as the end of a sentence that starts with the file's name:
// "is a folder, not a file", "cannot be written because the disk is full".
struct Outcome {
    std::string problem;  // empty when the file was written
    int error = 0;        // the system's error number when a call failed; 0 for a refusal
    explicit operator bool() const { return problem.empty(); }
};

// Puts the bytes into the open temporary file; true when all were written.
using WriteStep = std::function<bool(int fd, std::string_view bytes)>;

bool writeAll(int fd, std::string_view bytes);

// What the written file's permission bits are: the replaced file's, or private (0600) whatever they were
// (a file of the program's own, which a replaced file's bits must not make unreadable). A file of the
// program's own is also never written through a link: a link at its name is refused, even to a file.
enum class Permissions { kept, own };

// A failure when any step failed (errno is then its error number, or 0 for a refusal); the temporary
// file is removed.
Outcome write(const std::filesystem::path& path, std::string_view bytes, const WriteStep& step = writeAll,
              Permissions permissions = Permissions::kept);
inline Outcome write(const std::filesystem::path& path, std::string_view bytes, Permissions permissions) {
    return write(path, bytes, writeAll, permissions);
}

// Whether `write` may replace what is at the path: nothing wrong when nothing is there or a regular file
// is (itself or at the end of its links) and the path is short enough to be made; otherwise the refusal
// `write` would give.
Outcome checkTarget(const std::filesystem::path& path, Permissions permissions = Permissions::kept);

// The end of a sentence for a failed call's error number: "cannot be written because the disk is full".
std::string writeProblem(int error);
// The same for the last step, the new file put in the old one's place: a refusal there comes from the
// file itself (locked: made immutable, or another user's in a shared folder), its folder having taken
// the new file.
std::string replaceProblem(int error);
// The same for any action: failedBecause("cannot be moved", EROFS) is "cannot be moved because the disk
// is read-only"; an error a user can do nothing about is named in parentheses.
std::string failedBecause(std::string_view what, int error);

// The name as it is when it has at most `room` bytes; otherwise cut where no character is split, with
// "~" and eight hex digits of the whole name after the cut, so that two long names that begin alike
// stay apart. Names made from a file's name (a temporary file, a copy set aside) fit this way.
std::string fittedName(std::string_view name, size_t room);

// The file a path names once every symbolic link on the way is followed (at most 40 links); the path
// itself when it is not a link. A link to nothing gives the path the link names.
std::filesystem::path resolvedTarget(const std::filesystem::path& path);

// The temporary file names `write` uses for a path: "." + file name + ".tmp-" + six letters or digits;
// where that is longer than a name may be, the file name is cut (at a character's edge) and "~" and eight
// hex digits of the whole name follow the cut.
bool isTemporaryName(const std::filesystem::path& path, std::string_view name);

// Removes the temporary files that interrupted writes of this path left in its folder (regular files
// only); returns how many were removed.
int removeLeftovers(const std::filesystem::path& path);

}  // namespace quill::AtomicFile
