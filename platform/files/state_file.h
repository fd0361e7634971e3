#pragma once
// A file of the program's own state (in $XDG_STATE_HOME/Quillotone): small JSON that only the program
// writes. Only a regular file at the name itself is ours: a link is never followed, neither to read nor
// to write, so a user's file behind one is never read as ours nor replaced. What is ours but cannot be
// used (unreadable, too large, not JSON, nested too deeply, not of its shape) is set aside as the settings
// file is (AsideFile), so nothing in it is lost; anything else at the name (a link, a folder, a named
// pipe, a device, a socket) stays as it is, and nothing is written there. Reading is bounded in bytes and
// in nesting and never blocks, so it costs little wherever it runs; writing replaces the name itself in
// one step, private (0600). Nothing here throws.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::StateFile {

inline constexpr int maxDepth = 16;  // of the JSON nesting: state files are a list or a map of a few levels

// What opening a state file found.
struct Opened {
    std::optional<nlohmann::json> json;  // what it holds, when it was read and of the shape asked for
    bool missing = false;                // nothing at the name
    // Why it could not be used, as the end of a sentence that starts with the file's name, and what was
    // done with it ("is not JSON (or nested too deeply); it is moved aside to x.unreadable.json"); empty
    // when read or missing.
    std::string problem;
    // Something at the name stays there, not ours or not movable: nothing may be written over it.
    bool leftAlone = false;
};

// Reads the file: at most `limit` bytes, nesting at most maxDepth, whose top level is of `shape`.
Opened open(const std::filesystem::path& path, uint64_t limit, nlohmann::json::value_t shape, double unixSeconds);

// Whether JSON text nests at most `limit` levels (brackets inside strings are not counted); one pass.
bool nestsAtMost(std::string_view text, int limit);

// The JSON of the text when it nests at most `depth` levels; nothing when it is not JSON or nests deeper
// (told before anything deeper is built, so a file of `[` costs one pass over its bytes).
std::optional<nlohmann::json> parseBounded(std::string_view text, int depth = maxDepth);

// Replaces the file in one step (its folder made when missing), private; refused when anything but a
// regular file is at the name, a link included. The outcome says why it failed.
struct Written {
    std::string problem;  // empty when written
    explicit operator bool() const { return problem.empty(); }
};
Written write(const std::filesystem::path& path, std::string_view bytes);

// Removes the file when a regular file is at the name; anything else stays.
void remove(const std::filesystem::path& path);

}  // namespace quill::StateFile
