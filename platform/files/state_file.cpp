/*
 * Opens, writes and removes a JSON file of the program's own, judging what is at the name itself,
 * not what a link there leads to. open ends in one of four ways: missing, read, moved aside, or
 * left alone. After the first three the name is free or holds a usable file; after the last a
 * caller must not write.
 */
#include "platform/files/state_file.h"

#include "platform/files/aside_file.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quill::StateFile {

namespace fs = std::filesystem;

// Counts brackets without checking that they match; text with stray ones is left for the parser to
// reject.
bool nestsAtMost(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<nlohmann::json> parseBounded(std::string_view text, int depth) {
    if (!nestsAtMost(text, depth)) return std::nullopt;
    // The last argument turns exceptions off; bad text comes back as a discarded value instead.
    nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) return std::nullopt;
    return root;
}

Opened open(const fs::path& path, uint64_t limit, nlohmann::json::value_t shape, double unixSeconds) {
    Opened out;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
        // ENOTDIR means that a part of the path is not a folder, so nothing can be at the name.
        if (errno == ENOENT || errno == ENOTDIR) {
            out.missing = true;
            return out;
        }
        out.problem = AtomicFile::failedBecause("cannot be examined", errno) + "; it is left as it is";
        out.leftAlone = true;
        return out;
    }
    // Not ours: a link (the file it names may be a user's), a folder, a pipe, a device, a socket.
    if (!S_ISREG(own.st_mode)) {
        const AtomicFile::Outcome refused = AtomicFile::checkTarget(path, AtomicFile::Permissions::own);
        // An Outcome is true when nothing is wrong, so the first wording serves when the object
        // changed between lstat and this second look.
        out.problem = (refused ? "is " + kindText(own.st_mode) + ", not a file" : refused.problem) + "; it is left as it is";
        out.leftAlone = true;
        return out;
    }
    // Links stay refused here because one could take the file's place after the lstat.
    const FileBytes read = readBoundedFile(path, limit, false);
    if (read.missing) {
        out.missing = true;
        return out;
    }
    std::string why;
    if (!read.bytes) {
        why = read.problem;
    } else if (auto root = parseBounded(*read.bytes); !root) {
        why = "is not JSON (or nested too deeply)";
    } else if (root->type() != shape) {
        why = "does not hold what the program keeps there";
    } else {
        out.json = std::move(root);
        return out;
    }
    const AsideFile::Outcome moved = AsideFile::moveAside(path, unixSeconds);
    if (moved) {
        out.problem = why + "; it is moved aside to " + moved.kept.filename().string();
    } else {
        out.problem = why + ", and it " + moved.problem + "; it is left as it is";
        // The unusable bytes are still at the name, so a later write would destroy them.
        out.leftAlone = true;
    }
    return out;
}

Written write(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    // The error is not looked at: without the folder the write below fails and gives the reason.
    fs::create_directories(path.parent_path(), error);
    const AtomicFile::Outcome outcome = AtomicFile::write(path, bytes, AtomicFile::Permissions::own);
    return {outcome.problem};
}

void remove(const fs::path& path) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode)) ::unlink(path.c_str());
}

}  // namespace quill::StateFile
