#pragma once
// The desktop services of the model on Linux: running applications from the simulated world, icons of
// .desktop files, the XDG autostart entry as the login item, the Qt clipboard, announcements, window
// appearance, launch arguments and the temporary folder.

#include "app/model/desktop_services.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace quill {

namespace hal {
class SimulatedAudioServer;
struct WorldSpec;
}  // namespace hal

// Every named process of the simulated world is a running application (a process without a name is a
// helper or a background service, not an application).
class SimulatedRunningApplications final : public RunningApplications {
public:
    explicit SimulatedRunningApplications(std::weak_ptr<hal::SimulatedAudioServer> server);
    // The .desktop files of a world's applications, also those its script starts later: the world's own
    // installed applications, which a helper process resolves to.
    static std::vector<std::string> desktopFiles(const hal::WorldSpec& world);
    std::vector<RunningApplication> list() const override;
    int32_t ownPid() const override;

private:
    std::weak_ptr<hal::SimulatedAudioServer> server_;
};

// The Icon= of an application's .desktop file (a theme name or a file path).
class DesktopFileIcons final : public IconProvider {
public:
    explicit DesktopFileIcons(std::shared_ptr<ApplicationCatalogue> catalogue);
    AppIcon iconForFile(const std::optional<std::string>& url) const override;

private:
    std::shared_ptr<ApplicationCatalogue> catalogue_;
};

// "Open at Login" as an XDG autostart entry that starts the program with --at-login.
class AutostartLoginItem final : public LoginItem {
public:
    static constexpr std::string_view fileName = "com.quillotone.app.desktop";
    static constexpr std::string_view launchReason = "--at-login";

    AutostartLoginItem(std::filesystem::path folder = standardFolder(), std::string program = {});
    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static std::filesystem::path standardFolder();

    Status status() const override;
    void setEnabled(bool enabled) override;
    // Login items are approved nowhere here: the autostart folder is shown instead.
    void openSettings() override;
    std::filesystem::path entryPath() const { return folder_ / fileName; }
    // The entry's Exec= value for this program, quoted and escaped by the desktop-entry rules.
    static std::string execValue(const std::string& program);

private:
    std::filesystem::path folder_;
    std::string program_;
};

// The application's clipboard (needs a QGuiApplication).
class QtClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override;
};

// Qt 6.4 has no announcement event for screen readers: the text goes to the program's log, where
// the accessibility bridge of a later Qt can take over.
class LoggedAnnouncer final : public Announcer {
public:
    void announce(const std::string& text, int priority) override;
};

// Marks every top-level window light or dark (the "appearance" property the views read) and repaints.
class QtWindowAppearance final : public WindowAppearance {
public:
    void apply(bool light) override;
};

class FixedLaunchArguments final : public LaunchArguments {
public:
    explicit FixedLaunchArguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
    std::vector<std::string> arguments() const override { return arguments_; }

private:
    std::vector<std::string> arguments_;
};

// Ctrl stands for Command.
class QtKeyboardModifiers final : public KeyboardModifiers {
public:
    bool commandHeld() const override;
};

// The addresses the program opens are settings panes of another system: they are only logged.
class LoggedAddressOpener final : public AddressOpener {
public:
    void open(const std::string& address) override;
};

// A Qt save dialog; showing a file opens its folder in the file manager.
class QtSaveDialogs final : public SaveDialogs {
public:
    std::optional<std::string> runSave(const SaveRequest& request) override;
    void reveal(const std::string& path) override;
};

class QtOpenDialogs final : public OpenDialogs {
public:
    std::optional<std::string> runOpen(const OpenRequest& request) override;
};

// A modal message box over the active window; its text field, when asked for, has the focus.
class QtAlerts final : public Alerts {
public:
    AlertAnswer run(const Alert& alert) override;
    // The alert as a message box (not shown): its texts, its buttons (the first the default) and, between
    // the texts and the buttons, its field.
    static QMessageBox* box(const Alert& alert, QWidget* parent = nullptr);
};

// The distribution's name and version (os-release), else the kernel's.
class LinuxSystemInfo final : public SystemInfo {
public:
    std::string versionString() const override;
};

class SystemTemporaryFolder final : public TemporaryFolder {
public:
    std::string path() const override;
};

}  // namespace quill
