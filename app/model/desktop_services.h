#pragma once
// What the model needs of the desktop, each behind a small interface so that the model runs headless:
// the app hands it the platform/desktop stand-ins, tests hand it fakes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// How a running application shows itself: with windows and a Dock icon, as an accessory, or not at
// all (background-only).
enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApplication {
    int32_t pid = 0;
    std::string bundleID;                      // empty when it has none
    std::optional<std::string> localizedName;  // none when it has none
    std::optional<std::string> bundleURL;      // its application's .desktop file, when known
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
};

// The running applications of the desktop, in the order the desktop lists them.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    virtual std::vector<RunningApplication> list() const = 0;
    // The program's own process id.
    virtual int32_t ownPid() const = 0;
};

// What an application bundle (here a .desktop file) says about itself.
struct BundleInfo {
    std::string bundleID;                       // the file ID without ".desktop"
    std::string name;                           // Name=, else the bundle ID
    std::optional<std::string> category;        // the category text ("public.app-category.music"), if any
    std::optional<std::string> icon;            // Icon=, if any
};

// Installed applications: where bundles live, finding one by identifier and reading one.
class ApplicationCatalogue {
public:
    virtual ~ApplicationCatalogue() = default;
    // The location of the application with this bundle identifier, none when there is none.
    virtual std::optional<std::string> urlForBundleIdentifier(const std::string& bundleID) const = 0;
    // None when the bundle cannot be read or has no identifier. Thread-safe (the scan runs off the main
    // thread).
    virtual std::optional<BundleInfo> readBundle(const std::string& url) const = 0;
    // Every application bundle under the application folders, in folder order, then in the order the
    // folders are walked (at most three levels deep), then any the catalogue knows of elsewhere.
    // Thread-safe.
    virtual std::vector<std::string> scanApplicationFolders() const = 0;
};

// An application icon as the views draw it: a file or theme icon of the bundle, the generic
// application icon, or a demo tile (a symbol on a coloured rounded square).
struct AppIcon {
    enum class Kind { bundle, generic, demoTile };
    Kind kind = Kind::generic;
    std::string name;          // bundle: the icon's file path or theme name
    std::string symbol;        // demoTile: the symbol name
    double red = 0, green = 0, blue = 0;  // demoTile: the tile colour
    bool operator==(const AppIcon&) const = default;
};

class IconProvider {
public:
    virtual ~IconProvider() = default;
    // The icon of the bundle at this location; the generic application icon without a location.
    virtual AppIcon iconForFile(const std::optional<std::string>& url) const = 0;
};

// The main application's login item ("Open at Login").
class LoginItem {
public:
    enum class Status { enabled, notRegistered, requiresApproval, notFound };
    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Throws std::runtime_error with the user-facing reason when the desktop refuses.
    virtual void setEnabled(bool enabled) = 0;
    // Shows where the user approves login items.
    virtual void openSettings() {}
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's contents with plain text.
    virtual void setText(const std::string& text) = 0;
};

// Accessibility announcements (screen readers).
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const std::string& text, int priority) = 0;
};

// The light or dark appearance of every window the application has open.
class WindowAppearance {
public:
    virtual ~WindowAppearance() = default;
    virtual void apply(bool light) = 0;
};

// The process's launch arguments, as given on the command line (program name first).
class LaunchArguments {
public:
    virtual ~LaunchArguments() = default;
    virtual std::vector<std::string> arguments() const = 0;
};

class TemporaryFolder {
public:
    virtual ~TemporaryFolder() = default;
    virtual std::string path() const = 0;
};

// The keyboard modifiers held at this moment (Command is Ctrl here).
class KeyboardModifiers {
public:
    virtual ~KeyboardModifiers() = default;
    virtual bool commandHeld() const = 0;
};

// Opens an address with the desktop (the system's settings panes have no counterpart here).
class AddressOpener {
public:
    virtual ~AddressOpener() = default;
    virtual void open(const std::string& address) = 0;
};

// The save dialog of an export and, afterwards, showing the written file.
struct SaveRequest {
    std::string title;
    std::string fileName;   // offered name
    std::string directory;  // folder the dialog opens in
    bool plainText = true;  // only plain-text files are offered
    bool json = false;      // only JSON files are offered (wins over plainText)
};

class SaveDialogs {
public:
    virtual ~SaveDialogs() = default;
    // The chosen path, none when cancelled.
    virtual std::optional<std::string> runSave(const SaveRequest& request) = 0;
    // Shows the file in the file manager.
    virtual void reveal(const std::string& path) = 0;
};

// The open dialog of an import: one file, no folders.
struct OpenRequest {
    std::string title;
    std::string directory;  // folder the dialog opens in
    bool json = true;       // only JSON files are offered
};

class OpenDialogs {
public:
    virtual ~OpenDialogs() = default;
    // The chosen path, none when cancelled.
    virtual std::optional<std::string> runOpen(const OpenRequest& request) = 0;
};

// A modal alert: a message, an explanation, buttons (the first is the default) and, when asked, a
// one-line text field the user can type in at once.
struct AlertField {
    std::string text;         // prefilled
    std::string placeholder;
    int width = 240;
    int height = 24;
};

struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // the first is the default
    std::optional<AlertField> field;
    // The button that Escape and closing the alert choose; when none, one named "Cancel".
    std::optional<size_t> cancel;
};

struct AlertAnswer {
    std::optional<size_t> button;  // index into the buttons; none when closed without one
    std::string text;              // the field's text when the alert closed
};

class Alerts {
public:
    virtual ~Alerts() = default;
    virtual AlertAnswer run(const Alert& alert) = 0;
};

// The operating system's own version text.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual std::string versionString() const = 0;
};

// Everything above, handed to the model in one piece. A missing service is skipped where it is used.
struct DesktopServices {
    std::shared_ptr<RunningApplications> running;
    std::shared_ptr<ApplicationCatalogue> catalogue;
    std::shared_ptr<IconProvider> icons;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Announcer> announcer;
    std::shared_ptr<WindowAppearance> appearance;
    std::shared_ptr<LaunchArguments> arguments;
    std::shared_ptr<TemporaryFolder> temporaryFolder;
    std::shared_ptr<KeyboardModifiers> modifiers;
    std::shared_ptr<AddressOpener> opener;
    std::shared_ptr<SaveDialogs> saveDialogs;
    std::shared_ptr<OpenDialogs> openDialogs;
    std::shared_ptr<Alerts> alerts;
    std::shared_ptr<SystemInfo> system;
};

}  // namespace quill
