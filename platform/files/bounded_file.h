#pragma once
// Reading a whole file that someone else may have put there. Opening never blocks (a named pipe in
// place of the file would otherwise wait for a writer for ever), and only a regular file (after
// following links) of at most `limit` bytes is read, so a link to a device, a folder or a huge file
// costs a clear reason instead of a stalled or exhausted program. Nothing here throws.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quill {

struct FileBytes {
    std::optional<std::string> bytes;  // the whole file, when it could be read
    bool missing = false;              // nothing is there (a link to nothing counts as missing)
    std::string problem;               // why something that is there cannot be read, e.g. "is a named pipe, not a regular file"

    explicit operator bool() const { return bytes.has_value(); }
    // "is missing" or the problem: the end of a sentence that starts with the file's name.
    std::string reason() const { return missing ? "is missing" : problem; }
};

// With `followLinks` false, a link at the path is not read: a reason ("cannot be opened") instead.
FileBytes readBoundedFile(const std::filesystem::path& path, uint64_t limit, bool followLinks = true);

// "a folder", "a named pipe", "a device", "a socket": what an object that is not a regular file is.
std::string kindText(mode_t mode);

// "64 KB", "16 MB": a size limit as the reasons write it.
std::string sizeText(uint64_t bytes);

}  // namespace quill
