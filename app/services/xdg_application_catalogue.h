#pragma once
// Installed applications on the Linux desktop: an application bundle is an XDG .desktop file, its file
// ID (without ".desktop") the bundle identifier. The files are untrusted text: size-capped, read for a
// few keys and never run.

#include "app/model/desktop_services.h"
#include "platform/files/desktop_file.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quill {

class XdgApplicationCatalogue final : public ApplicationCatalogue {
public:
    static constexpr size_t maxFileBytes = maxDesktopFileBytes;

    // The application folders in precedence order (earlier wins), and .desktop files known elsewhere
    // (the simulated world's applications).
    explicit XdgApplicationCatalogue(std::vector<std::filesystem::path> folders = standardFolders(),
                                     std::vector<std::string> knownFiles = {});

    // $XDG_DATA_HOME/applications (default ~/.local/share/applications), then each folder of
    // $XDG_DATA_DIRS (default /usr/local/share:/usr/share) followed by /applications.
    static std::vector<std::filesystem::path> standardFolders();

    std::optional<std::string> urlForBundleIdentifier(const std::string& bundleID) const override;
    std::optional<BundleInfo> readBundle(const std::string& url) const override;
    std::vector<std::string> scanApplicationFolders() const override;

    // The bundle a .desktop file's text describes, for the file ID given; none without a
    // [Desktop Entry] group or for a hidden entry.
    static std::optional<BundleInfo> parse(std::string_view text, const std::string& fileID);
    // The category text of a Categories= list: the first of Audio, Video, AudioVideo and Game.
    static std::optional<std::string> categoryText(std::string_view categories);
    // The file ID of a .desktop file below an applications folder ("kde/org.x.desktop" -> "kde-org.x").
    static std::string fileID(const std::filesystem::path& relative);

private:
    std::optional<std::string> fileIDOf(const std::string& url) const;

    std::vector<std::filesystem::path> folders_;
    std::vector<std::string> knownFiles_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::optional<BundleInfo>> bundles_;  // by path
};

}  // namespace quill
