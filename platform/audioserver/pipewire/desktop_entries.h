#pragma once
// Which installed application a program binary belongs to: the XDG .desktop file whose Exec program,
// StartupWMClass or file name matches the binary. The files are untrusted text: size-capped, read for a
// few keys of the [Desktop Entry] group and never run.

#include "platform/files/desktop_file.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill::hal {

struct DesktopEntry {
    std::string id;    // the file ID without ".desktop": the bundle identifier
    std::string name;  // Name=
    std::string exec;  // the basename of Exec='s program
    std::string wmClass;
};

class DesktopEntries {
public:
    static constexpr size_t maxFileBytes = maxDesktopFileBytes;
    static constexpr double rescanSeconds = 10;

    // Folders in precedence order (earlier wins); empty: $XDG_DATA_HOME/applications, then each
    // $XDG_DATA_DIRS folder's applications.
    explicit DesktopEntries(std::vector<std::filesystem::path> folders = {});

    // The entry for a binary (a name or a path): Exec's program first, then StartupWMClass, then the file
    // ID or its last dot-separated piece, compared without letter case. The folders are read again when
    // one of them changed, checked at most every rescanSeconds when a binary is not found.
    std::optional<DesktopEntry> match(const std::string& binary);

    static std::optional<DesktopEntry> parse(const std::string& text, const std::string& id);

private:
    void scan();
    std::vector<std::filesystem::file_time_type> folderTimes() const;
    std::vector<std::filesystem::file_time_type> times_;
    std::vector<std::filesystem::path> folders_;
    std::vector<DesktopEntry> entries_;
    std::map<std::string, std::optional<DesktopEntry>> byBinary_;
    std::optional<std::chrono::steady_clock::time_point> scanned_;
};

// ASCII lower case: bundle identifiers, binary names and the like are compared without case.
std::string lower(std::string s);

}  // namespace quill::hal
