// For now the program is the headless engine: on the desktop's PipeWire when a daemon answers and no
// --world is given, else on the simulated audio server with the demo world (or the world file given
// with --world); `--server simulated|pipewire` forces one. It lists the devices and processes, routes
// the applications as the user's settings file (or the one given with --settings) asks, prints the
// events log as it grows, and runs until interrupted.
#include "app/shell/command_line.h"
#include "app/shell/stop_signals.h"
#include "core/hardware/ca_property.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "core/state/unicode_text.h"
#include "platform/audioserver/simulated_audio_server.h"
#ifdef QUILL_HAVE_PIPEWIRE
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#endif
#include "platform/dispatch/event_loop.h"
#include "platform/log/log.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

using namespace quill;

namespace {

// Names come from the audio server; control characters in them are shown, not sent to the terminal.
std::string readString(hal::ObjectID object, hal::FourCharCode selector) {
    try {
        return text::visibleControls(CAProperty::string(object, CAProperty::address(selector)));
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
        std::string name = text::visibleControls(hal::server().applicationName(pid));
        std::printf("  pid %-6d %-32s %-12s %s\n", pid, readString(id, hal::kProcessBundleID).c_str(),
                    name.empty() ? "-" : name.c_str(), playing ? "playing" : "silent");
    }
    std::fflush(stdout);
}

// The engine without a window until a stop signal arrives. Returns the exit status.
int runHeadless(const CommandLine& options, StopSignals& stop) {
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    log::Logger logger("app");
    stop.onStop([&loop] { loop.main().async([&loop] { loop.stop(); }); });

    std::shared_ptr<hal::SimulatedAudioServer> simulated;
    std::shared_ptr<hal::AudioServer> server;
#ifdef QUILL_HAVE_PIPEWIRE
    if (options.server == "pipewire" || (options.server.empty() && options.world.empty())) {
        hal::PipeWireAudioServer::Options pipewire;
        pipewire.waitForDaemon = options.server == "pipewire";  // forced: wait for a daemon to come
        if (pipewire.waitForDaemon || hal::PipeWireAudioServer::daemonSocketPresent())
            server = hal::PipeWireAudioServer::connect(pipewire);
        std::printf(server ? "audio server: PipeWire\n"
                           : "audio server: simulated demo world (no PipeWire daemon answers)\n");
    }
#else
    if (options.server == "pipewire") {
        std::fprintf(stderr, "quillotone: built without PipeWire\n");
        stop.onStop({});
        dispatch::install(nullptr);
        return 2;
    }
#endif
    if (!server) {
        hal::WorldSpec world;
        try {
            world = options.world.empty() ? hal::demoWorld() : hal::loadWorld(options.world);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillotone: %s\n", text::visibleControls(e.what()).c_str());
            stop.onStop({});
            dispatch::install(nullptr);
            return 1;
        }
        if (options.server == "simulated" || !options.world.empty())
            std::printf("audio server: simulated, %s\n",
                        options.world.empty() ? "demo world" : text::visibleControls(options.world).c_str());
        simulated = std::make_shared<hal::SimulatedAudioServer>(world, hal::Clock::realTime);
        simulated->runScript(world.script);
        server = simulated;
    }
    hal::install(server);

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
    auto settings = std::make_shared<Settings>(options.settings.empty() ? Settings::defaultURL()
                                                                        : std::filesystem::path(options.settings));
    logger.info("settings file: %s", text::visibleControls(settings->url().string()).c_str());
    auto manager = RouteManager::make(settings);
    manager->setOnEvent([](const LoggedEvent& event) {
        std::printf("%s\n", EventLog::line(event).c_str());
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
    dispatch::install(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    StopSignals stop;
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.options) {
        std::fprintf(stderr, "quillotone: %s\n", text::visibleControls(parsed.error).c_str());
        return 2;
    }
    return runHeadless(*parsed.options, stop);
}
