#pragma once
// The application-side name of an application: bundle identifier, display name, bundle location and
// whether it counts as a media application; the resolution of a helper process to its application,
// the installed-applications scan and the identity, icon and category caches.

#include "app/model/desktop_services.h"
#include "core/hardware/app_category.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct AppIdentity {
    std::string bundleID;             // as the system reports it (case kept)
    std::string name;                 // display name
    std::optional<std::string> url;   // the application's .desktop file
    bool isMedia = false;

    AppIdentity() = default;
    AppIdentity(std::string bundleID, std::string name, std::optional<std::string> url = std::nullopt,
                bool isMedia = false);

    // The key everywhere in the model: the bundle identifier in lower case (worked out once).
    const std::string& id() const { return id_; }

    // The application a process's bundle identifier belongs to, walking the identifier's dot-separated
    // prefixes; cached by lower-cased identifier for the life of the process.
    static AppIdentity resolve(const std::string& bundleID, const std::string& fallbackName);
    static std::optional<AppIdentity> fromBundle(const std::string& url);
    // The display name of a bundle: its name without a trailing ".app".
    static std::string displayName(const BundleInfo& bundle);
    // The scan of the application folders plus `including`; off the main thread.
    static std::vector<AppIdentity> installedApps(const std::vector<std::string>& including);
    static bool isMediaApp(std::string_view bundleID, const std::optional<std::string>& url);
    static std::string realHomeDirectory();
    // The Desktop of the real home folder: XDG_DESKTOP_DIR of its user-dirs.dirs, else ~/Desktop.
    static std::string desktopDirectory();

    AppIcon icon() const;
    std::optional<AppCategory> category() const;

    // The catalogue and icon provider every identity uses; installing them empties the caches.
    static void install(std::shared_ptr<ApplicationCatalogue> catalogue, std::shared_ptr<IconProvider> icons);
    static std::shared_ptr<ApplicationCatalogue> catalogue();

    static constexpr std::array<std::string_view, 3> mediaCategoryEndings = {".music", ".video", ".entertainment"};
    static const std::vector<std::string_view>& knownMediaBundleIDs();

    struct DemoTile {
        std::string_view name;
        std::string_view symbol;
        double red, green, blue;
    };
    static const std::array<DemoTile, 6>& demoTiles();

    bool operator==(const AppIdentity& o) const {
        return bundleID == o.bundleID && name == o.name && url == o.url && isMedia == o.isMedia;
    }

private:
    std::string id_;
};

}  // namespace quill

template <>
struct std::hash<quill::AppIdentity> {
    size_t operator()(const quill::AppIdentity& a) const;
};
