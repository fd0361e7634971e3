/*
 * Connects the application to the Linux desktop through Qt, files and the environment, and takes
 * its list of running applications from a simulated audio server. The classes do not call each
 * other, apart from what they share through files and the application catalogue. The file dialogs,
 * QtAlerts::run() and the window appearance first look for a QApplication and do nothing without
 * one, so a process without widgets can call them. The login item keeps its state in an autostart
 * entry, which setEnabled() writes or removes and status() reads back. Settings addresses and
 * announcements go to the log only.
 */
#include "app/services/desktop_stand_ins.h"

#include "app/kit/plain_text.h"
#include "core/rules/platform_words.h"

#include "platform/audioserver/simulated_audio_server.h"
#include "platform/audioserver/world_description.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_file.h"
#include "platform/log/log.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QGuiApplication>
#include <QUrl>
#include <QWidget>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quill {

namespace fs = std::filesystem;

// Desktop entries and os-release are a few lines; anything larger is not one of them.
constexpr uint64_t kMaxDesktopEntryBytes = 64u << 10;

SimulatedRunningApplications::SimulatedRunningApplications(std::weak_ptr<hal::SimulatedAudioServer> server)
    : server_(std::move(server)) {}

// Lists the files of the world's processes first, then those of the processes in its script. A
// file named by several of them appears several times.
std::vector<std::string> SimulatedRunningApplications::desktopFiles(const hal::WorldSpec& world) {
    std::vector<std::string> files;
    for (const auto& p : world.processes)
        if (!p.desktopFile.empty()) files.push_back(p.desktopFile);
    for (const auto& s : world.script)
        if (!s.process.desktopFile.empty()) files.push_back(s.process.desktopFile);
    return files;
}

// The server is held weakly, so the list is empty once it is gone; the lock keeps it alive during
// the loop. Processes without a spec or an application name are left out.
std::vector<RunningApplication> SimulatedRunningApplications::list() const {
    std::vector<RunningApplication> out;
    auto server = server_.lock();
    if (!server) return out;
    for (hal::ObjectID id : server->processIDs()) {
        auto spec = server->processSpec(id);
        if (!spec || spec->appName.empty()) continue;
        RunningApplication app;
        app.pid = spec->pid;
        app.bundleID = spec->bundleID;
        app.localizedName = spec->appName;
        if (!spec->desktopFile.empty()) app.bundleURL = spec->desktopFile;
        // The two enumerations are separate types, so they are matched by name and not by cast. A
        // new policy needs its own case here, or the application keeps the default one.
        switch (spec->activation) {
            case hal::ActivationPolicy::regular: app.activationPolicy = ActivationPolicy::regular; break;
            case hal::ActivationPolicy::accessory: app.activationPolicy = ActivationPolicy::accessory; break;
            case hal::ActivationPolicy::prohibited: app.activationPolicy = ActivationPolicy::prohibited; break;
        }
        out.push_back(std::move(app));
    }
    return out;
}

int32_t SimulatedRunningApplications::ownPid() const { return int32_t(getpid()); }

DesktopFileIcons::DesktopFileIcons(std::shared_ptr<ApplicationCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

// Any missing link, be it the path, the catalogue, the bundle or its icon, gives a default
// AppIcon. The kind is set only together with a name.
AppIcon DesktopFileIcons::iconForFile(const std::optional<std::string>& url) const {
    AppIcon icon;
    if (!url || !catalogue_) return icon;
    auto bundle = catalogue_->readBundle(*url);
    if (!bundle || !bundle->icon) return icon;
    icon.kind = AppIcon::Kind::bundle;
    icon.name = *bundle->icon;
    return icon;
}

AutostartLoginItem::AutostartLoginItem(fs::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

// A relative XDG_CONFIG_HOME is ignored, as the base directory specification asks: "/tmp/c" gives
// "/tmp/c/autostart", but "c" falls back to ".config/autostart" under HOME.
fs::path AutostartLoginItem::standardFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / ".config/autostart";
}

// The entry counts as enabled when an Exec line holds launchReason, the mark that execValue()
// adds. An entry without it gives notFound, and a file that yields no bytes gives notRegistered.
LoginItem::Status AutostartLoginItem::status() const {
    const FileBytes entry = readBoundedFile(entryPath(), kMaxDesktopEntryBytes);
    if (!entry.bytes) return Status::notRegistered;
    std::istringstream in(*entry.bytes);
    std::string line;
    bool ours = false;
    for (int lines = 0; lines < 200 && std::getline(in, line); ++lines) {
        // Returns at once, so a disabling line wins even after a matching Exec line. The
        // comparison is exact, and lines past the 200th are not looked at.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return Status::notRegistered;
        if (line.starts_with("Exec=") && line.find(launchReason) != std::string::npos) ours = true;
    }
    return ours ? Status::enabled : Status::notFound;
}

void AutostartLoginItem::setEnabled(bool enabled) {
    std::error_code ec;
    if (!enabled) {
        // Removing a file that does not exist is no error for fs::remove, so switching off twice
        // succeeds.
        fs::remove(entryPath(), ec);
        if (ec) throw std::runtime_error("The login item could not be removed: " + ec.message());
        return;
    }
    // The error code is not examined here: if the folder cannot be made, the write below fails and
    // throws.
    fs::create_directories(folder_, ec);
    std::string program = program_;
    // With no program given, the link in /proc names the executable that is running now.
    if (program.empty()) program = fs::read_symlink("/proc/self/exe", ec).string();
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Quillotone\nExec=" + execValue(program) +
                              "\nX-GNOME-Autostart-enabled=true\n";
    if (!AtomicFile::write(entryPath(), entry)) throw std::runtime_error("The login item could not be written.");
}

std::string AutostartLoginItem::execValue(const std::string& program) {
    // Three layers, undone by a reader in this order: the string escapes of every value (\\ \n \t \r),
    // the quoting of an argument (\" \` \$ \\ inside double quotes), and field codes (%% for %). The
    // path is always quoted, so spaces and reserved characters in it stay one argument.
    std::string quoted = "\"";
    // Quoting and field codes in one pass: /opt/a$b becomes "/opt/a\$b", and a percent sign is
    // doubled.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    // Added outside the quotes, so the reader sees it as a second argument.
    quoted += "\" " + std::string(launchReason);
    std::string out;
    // The string escapes come last because a reader undoes them first. The \$ from the example
    // becomes \\$, and a backslash in the path ends up as four.
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

void AutostartLoginItem::openSettings() {
    std::error_code ec;
    // Created first, so there is a folder to show even if no entry was ever written.
    fs::create_directories(folder_, ec);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder_.string())));
}

bool QtKeyboardModifiers::commandHeld() const {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    // Asks the window system for the keys held now, not for those of the last event Qt handled.
    // Control plays the part of the command key.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

void LoggedAddressOpener::open(const std::string& address) {
    static const log::Logger logger("app");
    logger.info("no settings pane to open here: %s", address.c_str());
}

// Blocks until the dialog closes. No path comes back when it is cancelled, when nothing is
// selected or without a QApplication. If both json and plainText are set, json wins.
std::optional<std::string> QtSaveDialogs::runSave(const SaveRequest& request) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    QFileDialog dialog(nullptr, QString::fromStdString(request.title), QString::fromStdString(request.directory));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (request.json) {
        dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
        // Completes a name typed without an extension: "levels" is returned as "levels.json".
        dialog.setDefaultSuffix(QStringLiteral("json"));
    } else if (request.plainText) {
        dialog.setNameFilter(QStringLiteral("Plain text (*.txt)"));
        dialog.setDefaultSuffix(QStringLiteral("txt"));
    }
    dialog.selectFile(QString::fromStdString(request.fileName));
    if (auto* window = QApplication::activeWindow()) window->activateWindow();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void QtSaveDialogs::reveal(const std::string& path) {
    // Opens the folder that holds the file, without selecting the file: "/home/me/a.json" opens
    // "/home/me".
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
}

std::optional<std::string> QtOpenDialogs::runOpen(const OpenRequest& request) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    QFileDialog dialog(nullptr, QString::fromStdString(request.title), QString::fromStdString(request.directory));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (request.json) dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    if (auto* window = QApplication::activeWindow()) window->activateWindow();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

// The caller owns the box unless a parent does. run() finds the pressed button by its "alertIndex"
// property and the text by the name "alertField", so both have to stay the same in the two
// methods.
QMessageBox* QtAlerts::box(const Alert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->setText(QString::fromStdString(alert.message));
    box->setInformativeText(QString::fromStdString(alert.informative));
    PlainText::plainMessageBox(*box);  // the message may hold a scene's or an app's name
    // The box is as wide as its title; a long explanation under a short title would read as a narrow
    // column that breaks paths and options apart. It gets the width of a line of a letter at least.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        const QFontMetrics metrics = informative->fontMetrics();
        // With letters 7 wide on average the cap is 56 * 7 = 392, while a text only 200 wide asks
        // for just 200.
        informative->setMinimumWidth(std::min(metrics.horizontalAdvance(informative->text()), metrics.averageCharWidth() * 56));
    }
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        // An explicit cancel index decides alone; only without one is the title "Cancel" looked
        // for. For "Delete" and "Cancel" that gives the accept role to index 0 and the reject role
        // to index 1.
        const bool cancels = alert.cancel ? *alert.cancel == i : alert.buttons[i] == "Cancel";
        const auto role = cancels ? QMessageBox::RejectRole : i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole;
        QPushButton* button = box->addButton(PlainText::mnemonicSafe(QString::fromStdString(alert.buttons[i])), role);
        // The box arranges its buttons by role and platform style, so the position on screen does
        // not tell which of the alert's buttons it is.
        button->setProperty("alertIndex", qulonglong(i));
        if (i == 0) box->setDefaultButton(button);
    }
    if (alert.field) {
        auto* field = new QLineEdit(QString::fromStdString(alert.field->text));
        field->setObjectName(QStringLiteral("alertField"));
        field->setPlaceholderText(QString::fromStdString(alert.field->placeholder));
        field->setFixedSize(alert.field->width, alert.field->height);
        // Between the texts and the buttons: the buttons move down a row to make room.
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
            auto* row = box->findChild<QDialogButtonBox*>();
            const int at = row ? grid->indexOf(row) : -1;
            if (at >= 0) {
                int r = 0, c = 0, rows = 0, columns = 0;
                grid->getItemPosition(at, &r, &c, &rows, &columns);
                grid->removeWidget(row);
                // If the buttons were in row 2, the field takes row 2 and the buttons move to row
                // 3. The field starts at column 1 and spans the rest, which leaves column 0 free
                // beside it.
                grid->addWidget(field, r, 1, 1, grid->columnCount() - 1);
                grid->addWidget(row, r + 1, c, rows, columns);
            } else {
                grid->addWidget(field, grid->rowCount(), 1, 1, grid->columnCount() - 1);
            }
        }
        // Runs from the event loop that exec() starts, after the default button has been set up,
        // so the field ends up with the focus. The call is dropped if the field is destroyed
        // first.
        QTimer::singleShot(0, field, [field] {
            field->setFocus();
            field->selectAll();
        });
    }
    return box;
}

AlertAnswer QtAlerts::run(const Alert& alert) {
    AlertAnswer answer;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return answer;
    // Deleting the box at the end of this method also takes it off its parent's list of children,
    // so the parent does not delete it again.
    std::unique_ptr<QMessageBox> shown(box(alert, QApplication::activeWindow()));
    shown->exec();
    // A box closed without one of the alert's own buttons leaves the default answer in place.
    if (QAbstractButton* clicked = shown->clickedButton(); clicked && clicked->property("alertIndex").isValid())
        answer.button = size_t(clicked->property("alertIndex").toULongLong());
    // The field still holds its text here, because exec() only hides the box.
    if (auto* field = shown->findChild<QLineEdit*>(QStringLiteral("alertField"))) answer.text = field->text().toStdString();
    return answer;
}

std::string LinuxSystemInfo::versionString() const {
    std::string osRelease;
    // The second file is read only if the first gave no lines. At most 100 lines are taken, each
    // ended with a newline again because getline() drops it.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::istringstream in(readBoundedFile(file, kMaxDesktopEntryBytes).bytes.value_or(std::string()));
        std::string line;
        for (int lines = 0; lines < 100 && std::getline(in, line); ++lines) osRelease += line + "\n";
        if (!osRelease.empty()) break;
    }
    struct utsname name {};
    // If uname() fails, the release is passed as an empty text and not read from the struct.
    return PlatformWords::systemLine(osRelease, uname(&name) == 0 ? name.release : "");
}

void QtClipboard::setText(const std::string& text) {
    // Cleared first, so no richer form of an earlier copy stays beside the text.
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    }
}

void LoggedAnnouncer::announce(const std::string& text, int priority) {
    static const log::Logger logger("accessibility");
    logger.info("announce (priority %d): %s", priority, text.c_str());
}

void QtWindowAppearance::apply(bool light) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->setProperty("appearance", light ? "NSAppearanceNameAqua" : "NSAppearanceNameDarkAqua");
        // Setting a dynamic property does not repaint a widget, so each window is asked to do so.
        window->update();
    }
}

std::string SystemTemporaryFolder::path() const { return QDir::tempPath().toStdString(); }

}  // namespace quill
