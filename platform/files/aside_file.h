#pragma once
// Keeping a file that a store cannot use where the user finds it, before anything replaces it: beside
// it, as <stem>.unreadable.json. An older file under that name first moves to
// <stem>.unreadable-<unix seconds>-<8 hex digits>.json, so the latest one always has the plain name.
// Where a name would pass the system's limits (a file name near 255 bytes, a path near 4095), the stem
// is fitted (AtomicFile::fittedName): every file that can be saved can also be set aside.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::AsideFile {

// What setting a file aside did.
struct Outcome {
    std::filesystem::path kept;   // the name the file, or its copy, is kept under
    std::filesystem::path older;  // where an older file under that name went; empty when none was there
    // Empty when kept; else why not, as the end of a sentence that starts with the file's name ("cannot
    // be set aside as settings.unreadable.json because its folder is read-only"); the file stays as it is.
    std::string problem;
    explicit operator bool() const { return problem.empty(); }
};

// <stem>.unreadable.json beside the file, fitted.
std::filesystem::path latestName(const std::filesystem::path& file);
// <stem>.unreadable-<seconds>-<tag>.json beside the file, fitted.
std::filesystem::path olderName(const std::filesystem::path& file, long long unixSeconds, std::string_view tag);

// Moves the file itself (whatever it holds) to its latest name.
Outcome moveAside(const std::filesystem::path& file, double unixSeconds);
// Writes the bytes read from the file to its latest name in one step; the file stays as it is.
Outcome copyAside(const std::filesystem::path& file, std::string_view bytes, double unixSeconds);

// What a store must set aside before its first save replaces its file: the file itself, when it could
// not be read and could not be moved when it was opened, or the bytes read, when reading did not keep
// all of them. Until that is done the file must not be replaced.
class BeforeSave {
public:
    void move() { move_ = true; }
    void copy(std::string bytes) { bytes_ = std::move(bytes); }
    bool due() const { return move_ || bytes_.has_value(); }
    bool moves() const { return move_; }
    // Sets aside what is due (nothing when nothing is: an empty outcome); what could not be stays due.
    Outcome keep(const std::filesystem::path& file, double unixSeconds);

private:
    bool move_ = false;
    std::optional<std::string> bytes_;
};

}  // namespace quill::AsideFile
