// The program: on the desktop's PipeWire when a daemon answers and no --world is given, else on the
// simulated audio server with the demo world (or the world file given with --world); `--server
// simulated|pipewire` forces one. With a display it opens the application (one copy per user: a second
// launch hands over to the first and exits). Without one, or with --headless, it runs the engine
// headless: it lists the devices and processes, routes the applications as the user's settings file (or
// the one given with --settings) asks, prints the events log as it grows, and runs until interrupted.
#include "app/kit/plain_text.h"
#include "app/model/app_identity.h"
#include "app/model/perf_harness.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_line.h"
#include "app/shell/owner_windows.h"
#include "app/shell/refused_start.h"
#include "app/shell/shell_icons.h"
#include "app/shell/status_item.h"
#include "app/shell/stop_signals.h"
#include "core/hardware/ca_property.h"
#include "core/hardware/names.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "core/state/unicode_text.h"
#include "platform/files/atomic_file.h"
#include "platform/audioserver/simulated_audio_server.h"
#ifdef QUILL_HAVE_PIPEWIRE
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#endif
#include "app/services/desktop_stand_ins.h"
#include "app/services/xdg_application_catalogue.h"
#include "platform/desktop/preference_store.h"
#include "platform/desktop/session/single_instance.h"
#include "platform/dispatch/event_loop.h"
#include "platform/dispatch/qt/qt_loop.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include "platform/log/log.h"
#include "platform/log/printable.h"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quill;

namespace {

// Names come from the audio server's clients: shown on the terminal, never acted on, and cut when long.
std::string shown(std::string_view name) { return log::printable(name, log::kPrintedValueLimit); }

std::string readString(hal::ObjectID object, hal::FourCharCode selector) {
    try {
        return shown(CAProperty::string(object, CAProperty::address(selector)));
    } catch (const CAError&) {
        return "(unreadable)";
    }
}

uint32_t channels(hal::ObjectID device, hal::FourCharCode scope) {
    try {
        auto bytes = CAProperty::array<uint8_t>(device, CAProperty::address(hal::kStreamConfiguration, scope));
        uint32_t n = 0;
        for (uint32_t c : hal::decodeStreamConfiguration(bytes.data(), bytes.size())) n += c;
        return n;
    } catch (const CAError&) {
        return 0;
    }
}

void printWorld() {
    auto defaultOutput = CAProperty::value<hal::ObjectID>(kSystemObject, CAProperty::address(hal::kDefaultOutputDevice), 0);
    std::printf("Devices:\n");
    for (hal::ObjectID id : CAProperty::array<hal::ObjectID>(kSystemObject, CAProperty::address(hal::kDevices))) {
        double rate = 0;
        try {
            rate = CAProperty::value<double>(id, CAProperty::address(hal::kNominalSampleRate), 0.0);
        } catch (const CAError&) {
        }
        auto transport = CAProperty::value<uint32_t>(id, CAProperty::address(hal::kTransportType), 0u);
        std::printf("  %c %-24s %-36s %s  out %u  in %u  %.0f Hz\n", id == defaultOutput ? '*' : ' ',
                    readString(id, hal::kObjectName).c_str(), readString(id, hal::kDeviceUID).c_str(),
                    hal::fourCharText(transport).c_str(), channels(id, hal::kScopeOutput),
                    channels(id, hal::kScopeInput), rate);
    }
    std::printf("Processes:\n");
    for (hal::ObjectID id : CAProperty::array<hal::ObjectID>(kSystemObject, CAProperty::address(hal::kProcessObjectList))) {
        auto pid = CAProperty::value<int32_t>(id, CAProperty::address(hal::kProcessPID), -1);
        bool playing = CAProperty::value<uint32_t>(id, CAProperty::address(hal::kProcessIsRunningOutput), 0u) != 0;
        std::string name = shown(hal::server().applicationName(pid));
        std::printf("  pid %-6d %-32s %-12s %s\n", pid, readString(id, hal::kProcessBundleID).c_str(),
                    name.empty() ? "-" : name.c_str(), playing ? "playing" : "silent");
    }
    std::fflush(stdout);
}

// Characters of an error line from outside (a world file's reader) shown on the terminal.
constexpr size_t kErrorLimit = 400;

// A stop signal ends the program within 2 s whatever the sound server does: this much of it is the
// audio server's, for every call of the stop and its own end together.
constexpr double kServerStopSeconds = 1.2;

// Start refuses a settings or preferences path that holds something other than a file of ours (a folder
// named by a slip, a device, a pipe, a link to one or to nothing): it stays as it is, and the program
// says why instead of running with changes that could not be kept.
std::optional<RefusedStart> refusedPath(const char* what, const std::filesystem::path& path, const char* remedy) {
    const AtomicFile::Outcome target = AtomicFile::checkTarget(path);
    // A path whose folder cannot be made (a part of it is a file) would lose every change the same way.
    const std::optional<std::string> folder = target ? folderCannotBeMade(path) : std::nullopt;
    if (target && !folder) return std::nullopt;
    return RefusedStart{std::string("the ") + what + " file " + shown(path.string()) + " " +
                            log::printable(folder ? *folder : target.problem, kErrorLimit),
                        remedy};
}

void printRefusal(const RefusedStart& refusal) { std::fprintf(stderr, "%s\n", refusal.line().c_str()); }

// With a display the refusal shows in a window as well, until it is closed or a stop signal comes.
void showRefusal(const RefusedStart& refusal, StopSignals& stop) {
    printRefusal(refusal);
    std::unique_ptr<QMessageBox> window(refusal.window());
    stop.onStop([] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection); });
    window->exec();
    stop.onStop({});
}

constexpr const char* kSettingsRemedy = "move it away, or choose another file with --settings";

struct ChosenServer {
    std::shared_ptr<hal::AudioServer> server;
    std::shared_ptr<hal::SimulatedAudioServer> simulated;
    std::vector<std::string> desktopFiles;  // the simulated world's applications
    int failure = 0;  // the exit status when no server could be made
};

// The server the options ask for, installed; says in one line which it is.
ChosenServer chooseServer(const CommandLine& options, bool realTime = true) {
    ChosenServer chosen;
#ifdef QUILL_HAVE_PIPEWIRE
    if (options.server == "pipewire" || (options.server.empty() && options.world.empty())) {
        hal::PipeWireAudioServer::Options pipewire;
        pipewire.waitForDaemon = options.server == "pipewire";  // forced: wait for a daemon to come
        if (pipewire.waitForDaemon || hal::PipeWireAudioServer::daemonSocketPresent())
            chosen.server = hal::PipeWireAudioServer::connect(pipewire);
        std::printf(chosen.server ? "audio server: PipeWire\n"
                                  : "audio server: simulated demo world (no PipeWire daemon answers)\n");
    }
#else
    if (options.server == "pipewire") {
        std::fprintf(stderr, "quillotone: built without PipeWire\n");
        chosen.failure = 2;
        return chosen;
    }
#endif
    if (!chosen.server) {
        hal::WorldSpec world;
        try {
            world = options.world.empty() ? hal::demoWorld() : hal::loadWorld(options.world);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillotone: %s\n", log::printable(e.what(), kErrorLimit).c_str());
            chosen.failure = 1;
            return chosen;
        }
        if (options.server == "simulated" || !options.world.empty())
            std::printf("audio server: simulated, %s\n",
                        options.world.empty() ? "demo world" : shown(options.world).c_str());
        chosen.simulated = std::make_shared<hal::SimulatedAudioServer>(world, realTime ? hal::Clock::realTime : hal::Clock::manual);
        chosen.desktopFiles = SimulatedRunningApplications::desktopFiles(world);
        chosen.simulated->runScript(world.script);
        chosen.server = chosen.simulated;
    }
    hal::install(chosen.server);
    return chosen;
}

// The engine without a window until a stop signal arrives. Returns the exit status.
int runHeadless(const CommandLine& options, StopSignals& stop) {
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    log::Logger logger("app");
    stop.onStop([&loop] {
        hal::leaveWithin(kServerStopSeconds);
        loop.main().async([&loop] { loop.stop(); });
    });

    std::printf("mode: headless\n");
    const std::filesystem::path settingsPath =
        options.settings.empty() ? Settings::defaultURL() : std::filesystem::path(options.settings);
    if (const auto refusal = refusedPath("settings", settingsPath, kSettingsRemedy)) {
        printRefusal(*refusal);
        stop.onStop({});
        dispatch::install(nullptr);
        return 1;
    }
    ChosenServer chosen = chooseServer(options);
    if (chosen.failure) {
        stop.onStop({});
        dispatch::install(nullptr);
        return chosen.failure;
    }
    auto simulated = chosen.simulated;
    auto server = chosen.server;

    printWorld();
    logger.info("routing in real time; Ctrl-C stops");

    // Every few seconds, how loud each simulated output is playing.
    auto levels = dispatch::RepeatingTimer::start(loop.main(), 5.0, [&] {
        if (!simulated) return;
        std::string line;
        for (hal::ObjectID id : simulated->deviceIDs()) {
            hal::Recording r = simulated->recording(id, 1.0);
            if (r.channels == 0) continue;
            float rms = std::max(r.rms(0), r.channels > 1 ? r.rms(1) : 0.0f);
            char part[96];
            std::snprintf(part, sizeof part, "%s%s %s", line.empty() ? "" : ", ", readString(id, hal::kObjectName).c_str(),
                          rms > 0 ? (std::to_string(int(std::lround(20 * std::log10(rms)))) + " dB").c_str() : "silent");
            line += part;
        }
        logger.info("playing: %s", line.c_str());
    });

    // The engine routes what the settings ask as the applications play; each event is printed as it comes.
    auto settings = std::make_shared<Settings>(settingsPath);
    logger.info("settings file: %s", text::visibleControls(settings->url().string()).c_str());
    auto manager = RouteManager::make(settings);
    manager->setOnEvent([](const LoggedEvent& event) {
        std::printf("%s\n", log::printable(EventLog::line(event)).c_str());
        std::fflush(stdout);
    });
    // The application shell hands this over at start-up; the headless run does it here.
    manager->setControlsMacOutput(true);
    manager->startWatching();
    manager->reconcile();

    // A signal that came during start-up has already asked the loop to stop: it ends at once.
    loop.run();
    stop.onStop({});
    levels->cancel();
    manager->releaseMacOutput();
    settings->flush();
    manager->stopWatching();
    manager->stopAll();
    manager.reset();
    logger.info("stopped");
    hal::install(nullptr);
    simulated.reset();
    server.reset();
    loop.stopQueues();
    dispatch::install(nullptr);
    return 0;
}

// The display Qt opens: the platform asked for by name, else the Wayland or X display.
std::string displayName() {
    for (const char* variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (const char* value = std::getenv(variable); value != nullptr && value[0] != 0) return shown(value);
    }
    return "(none)";
}

// While the application object is made, Qt opens the display: it may wait on one that never answers,
// and it ends the process itself (qFatal, then abort) when none can be opened. A stop signal meanwhile
// ends the program at once, since nothing has started; a display that cannot be opened is a refused start.
[[noreturn]] void stoppedWhileOpeningTheDisplay() {
    static constexpr char kLine[] = "quillotone: stopped while the display was being opened\n";
    (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    std::_Exit(0);
}

QtMessageHandler qtMessages = nullptr;

void refuseWhenTheDisplayCannotBeOpened(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (qtMessages != nullptr) qtMessages(type, context, message);
        return;
    }
    printRefusal(RefusedStart{"the display " + displayName() + " cannot be opened",
                              "run it with --headless to route without windows"});
    std::_Exit(1);
}

// The application with its windows until it quits (menus, the mixer, or a stop signal).
int runApplication(const CommandLine& options, StopSignals& stop, int argc, char** argv) {
    stop.onStop(stoppedWhileOpeningTheDisplay);
    qtMessages = qInstallMessageHandler(refuseWhenTheDisplayCannotBeOpened);
    // No application-wide shared OpenGL context: Qt would make one at start, loading the whole GL
    // driver (some 60 MiB with Mesa's llvmpipe) into a program that may never open the visualiser.
    // Its GPU views link their own copy of the renderer's program when they first appear.
    QApplication app(argc, argv);
    qInstallMessageHandler(qtMessages);
    // From here a stop signal is seen where the start looks for it, and then quits as the menu does.
    stop.onStop({});
    QApplication::setApplicationName(QString::fromUtf8(Names::appName.data(), int(Names::appName.size())));
    QApplication::setDesktopFileName(QString::fromUtf8(Names::bundleID.data(), int(Names::bundleID.size())));
    QApplication::setWindowIcon(ShellIcons::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    PlainText::installToolTips();

    desktop::SingleInstance instance(QString::fromUtf8(Names::bundleID.data(), int(Names::bundleID.size())));
    const desktop::SingleInstance::Role role = instance.claim();
    if (role == desktop::SingleInstance::Role::refused) {
        // "the lock folder … is …; remove it, or …": the reason, then what to do.
        const std::string problem = instance.problem().toStdString();
        const size_t split = problem.rfind("; ");
        showRefusal(split == std::string::npos ? RefusedStart{problem, {}}
                                               : RefusedStart{problem.substr(0, split), problem.substr(split + 2)},
                    stop);
        return 1;
    }
    if (role == desktop::SingleInstance::Role::secondary) {
        std::printf("Quillotone is already running: showing its window\n");
        instance.notifyPrimary();
        stop.onStop({});
        return 0;
    }

    // A stop signal that came while the program was being put together ends it before anything starts:
    // on a loaded machine the rest of the start can take seconds.
    if (stop.received()) return 0;
    dispatch::QtLoop loop;
    dispatch::install(&loop);
    std::printf("mode: application\n");
    ChosenServer chosen = chooseServer(options);
    if (chosen.failure) {
        stop.onStop({});
        dispatch::install(nullptr);
        return chosen.failure;
    }

    // The launch arguments the command line accepted, as the model reads them.
    auto arguments = std::make_shared<FixedLaunchArguments>(options.argumentDomain(argc > 0 ? argv[0] : "quillotone"));
    auto temporary = std::make_shared<SystemTemporaryFolder>();
    PerfHarness::install(arguments, temporary);
    // The harness routes on a fresh file of its own; otherwise the user's file (or the one given).
    std::optional<RefusedStart> refusal;
    if (!options.settings.empty() || !PerfHarness::isOn())
        refusal = refusedPath("settings", options.settings.empty() ? Settings::defaultURL() : std::filesystem::path(options.settings),
                              kSettingsRemedy);
    if (!refusal) refusal = refusedPath("preferences", desktop::FilePreferenceStore::defaultPath(), "move it away");
    if (refusal || stop.received()) {
        if (refusal) showRefusal(*refusal, stop);
        PerfHarness::install(nullptr, nullptr);
        hal::install(nullptr);
        chosen = {};
        dispatch::install(nullptr);
        return refusal ? 1 : 0;
    }
    auto& preferences = desktop::Preferences::standard();
    std::shared_ptr<desktop::PreferenceStore> sharedPreferences(&preferences, [](desktop::PreferenceStore*) {});
    DesktopServices services;
    // The simulated world's applications are installed as well, after the desktop's own.
    auto catalogue = std::make_shared<XdgApplicationCatalogue>(XdgApplicationCatalogue::standardFolders(), chosen.desktopFiles);
    services.catalogue = catalogue;
    services.icons = std::make_shared<DesktopFileIcons>(catalogue);
    AppIdentity::install(catalogue, services.icons);
    if (chosen.simulated) services.running = std::make_shared<SimulatedRunningApplications>(chosen.simulated);
    services.loginItem = std::make_shared<AutostartLoginItem>();
    services.clipboard = std::make_shared<QtClipboard>();
    services.announcer = std::make_shared<LoggedAnnouncer>();
    services.appearance = std::make_shared<QtWindowAppearance>();
    services.arguments = arguments;
    services.temporaryFolder = temporary;
    services.modifiers = std::make_shared<QtKeyboardModifiers>();
    services.opener = std::make_shared<LoggedAddressOpener>();
    services.saveDialogs = std::make_shared<QtSaveDialogs>();
    services.openDialogs = std::make_shared<QtOpenDialogs>();
    services.alerts = std::make_shared<QtAlerts>();
    services.system = std::make_shared<LinuxSystemInfo>();

    AppDelegate::Parts parts;
    parts.settings = options.settings.empty() ? PerfHarness::settings()
                                              : std::make_shared<Settings>(std::filesystem::path(options.settings));
    parts.services = services;
    parts.preferences = sharedPreferences;
    parts.atLogin = options.atLogin;
    parts.hotKeyBackend = desktop::makeDesktopHotKeyBackend();
    parts.statusItem = std::make_unique<TrayStatusItem>();
    parts.sleepWake = desktop::makeLogindSleepWake();
    parts.visuals = std::make_unique<VisualsWindowOwner>(*sharedPreferences);
    parts.setupGuide = std::make_unique<SetupGuideOwner>(*sharedPreferences);
    auto delegate = std::make_unique<AppDelegate>(std::move(parts));
    QObject::connect(&instance, &desktop::SingleInstance::showRequested, delegate.get(), &AppDelegate::showRequested);
    // Ctrl-C and SIGTERM quit as the menu does.
    QPointer<AppDelegate> target(delegate.get());
    stop.onStop([target] {
        hal::leaveWithin(kServerStopSeconds);
        QMetaObject::invokeMethod(qApp, [target] {
            if (target) target->requestQuit(false);
        }, Qt::QueuedConnection);
    });
    delegate->manager().setOnEvent([](const LoggedEvent& event) {
        std::printf("%s\n", log::printable(EventLog::line(event)).c_str());
        std::fflush(stdout);
    });
    QMetaObject::invokeMethod(delegate.get(), [&] { delegate->applicationDidFinishLaunching(); }, Qt::QueuedConnection);
    const int status = app.exec();
    stop.onStop({});
    delegate.reset();
    AppIdentity::install(nullptr, nullptr);
    hal::install(nullptr);
    chosen = {};
    // A background job still under way (the launch strum, the installed-applications scan, when the
    // program was stopped as it started) ends before the loop it reports to is uninstalled.
    loop.stopQueues();
    dispatch::install(nullptr);
    return status;
}

// A display to open windows on: an X server or a Wayland compositor, or a Qt platform asked for by name.
bool displayPresent() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    StopSignals stop;
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.options) {
        std::fprintf(stderr, "quillotone: %s\n", log::printable(parsed.error).c_str());
        return 2;
    }
    if (parsed.options->headless || !displayPresent()) return runHeadless(*parsed.options, stop);
    return runApplication(*parsed.options, stop, argc, argv);
}
