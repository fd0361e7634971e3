/*
 * Sets up and tears down the setting in which manager tests run, and gives them short ways to
 * drive and inspect it. SetUp installs the virtual loop and then the simulated server, so both are
 * in place before a manager exists. A test calls start to save routes and build the manager, calls
 * run to let time pass, and reads the result through helpers such as tone, messages and liveKeys.
 * TearDown takes the parts away in the opposite order.
 */
#pragma once
// A route manager on a small simulated world under virtual time: built-in speakers (the default
// output), a USB DAC and Bluetooth headphones; a player playing a 440 Hz tone on the speakers and an
// idle browser. The loop and the server's manual clock move together.

#include "core/manager/route_manager.h"
#include "core/route/route.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace quill::test {

inline constexpr const char* kSpeakers = "BuiltInSpeakers";
inline constexpr const char* kUSB = "USB-DAC-1";
inline constexpr const char* kPhones = "BT-Phones";
inline constexpr const char* kPlayer = "com.example.Player";
inline constexpr const char* kBrowser = "org.example.browser";
inline constexpr double kToneHz = 440;

// With 512 frames at 48000 Hz a buffer lasts about 10.7 ms, close to the 10 ms default step of
// ManagerFixture::run.
inline hal::DeviceSpec deviceSpec(std::string uid, std::string name, hal::FourCharCode transport) {
    hal::DeviceSpec d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.transport = transport;
    d.outputStreams = {hal::StreamSpec{2, 0}};
    d.sampleRate = 48000;
    d.bufferFrames = 512;
    return d;
}

// The tone is filled in even when playing is false, so an idle process differs from a playing one
// only in runningOutput.
inline hal::ProcessSpec processSpec(int32_t pid, std::string bundleID, std::string name, bool playing,
                                    std::string device = kSpeakers, double frequency = kToneHz) {
    hal::ProcessSpec p;
    p.pid = pid;
    p.bundleID = std::move(bundleID);
    p.appName = std::move(name);
    p.runningOutput = playing;
    p.outputDevices = {std::move(device)};
    p.source.kind = hal::SourceSpec::Kind::tone;
    p.source.frequency = frequency;
    p.source.amplitude = 0.25f;
    return p;
}

inline hal::WorldSpec smallWorld() {
    hal::WorldSpec w;
    w.devices = {deviceSpec(kSpeakers, "Speakers", hal::kTransportBuiltIn), deviceSpec(kUSB, "USB DAC", hal::kTransportUSB),
                 deviceSpec(kPhones, "Phones", hal::kTransportBluetooth)};
    // Tests look these processes up by pid, so 501 and 502 must stay distinct.
    w.processes = {processSpec(501, kPlayer, "Player", true), processSpec(502, kBrowser, "Browser", false)};
    w.defaultOutput = kSpeakers;
    w.defaultSystemOutput = kSpeakers;
    return w;
}

// Records what reaches the application.
struct RecordingDelegate final : RouteManagerDelegate {
    int changes = 0;
    // Failures are kept in order of arrival, each with the bundle identifier it was reported for.
    std::vector<std::pair<RouteError, std::string>> failures;
    void routeManagerDidChange(RouteManager&) override { ++changes; }
    void routeManagerDidFail(RouteManager&, const RouteError& error, const std::string& bundleID) override {
        failures.emplace_back(error, bundleID);
    }
};

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        log::Store::shared().setEcho(false);
        dispatch::install(&loop);
        // The counter is shared by all tests in one process and the pid separates processes
        // running at once, so no two live tests share a settings file. The first folder of process
        // 4242 ends in "4242-0".
        static std::atomic<int> counter{0};
        folder = std::filesystem::temp_directory_path() /
                 ("quill-manager-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
        // world() is called here and not in a constructor, so an override in a derived fixture
        // takes effect.
        makeServer(world());
    }

    void TearDown() override {
        // The manager is null when a test never called start.
        if (manager) {
            manager->stopWatching();
            manager->stopAll();
        }
        manager.reset();
        // Work still queued after the manager is released runs now, while the server and the loop
        // are both still installed.
        loop.runPending();
        hal::install(nullptr);
        server.reset();
        dispatch::install(nullptr);
        std::filesystem::remove_all(folder);
    }

    virtual hal::WorldSpec world() { return smallWorld(); }

    void makeServer(const hal::WorldSpec& spec) {
        // With the manual clock, audio advances when run calls renderSeconds, not with real time.
        server = std::make_shared<hal::SimulatedAudioServer>(spec, hal::Clock::manual);
        hal::install(server);
    }

    // Opens the manager on a settings file holding these routes.
    void start(const std::vector<AppRoutePreference>& routes = {}) {
        settings = std::make_shared<Settings>(folder / "settings.json");
        // The routes are stored before the manager is made, and the existing exclusions are passed
        // back unchanged. No reconcile happens here; tests that need live routes call it
        // themselves.
        settings->replaceRoutes(routes, settings->exclusions());
        manager = RouteManager::make(settings);
        manager->setDelegate(delegate);
    }

    static AppRoutePreference route(const std::string& bundleID, const std::string& uid, const std::string& name,
                                    const std::string& displayName = "Player") {
        return AppRoutePreference(bundleID, displayName, uid, name, 1.0f);
    }

    // The preference with one further output.
    static AppRoutePreference alsoOn(AppRoutePreference pref, const std::string& uid, const std::string& name,
                                     std::optional<float> volume = std::nullopt) {
        RouteOutput output;
        output.uid = uid;
        output.name = name;
        output.volume = volume;
        // This replaces the whole list, so nesting two alsoOn calls keeps only the outer output.
        // The preference is taken by value, which leaves the caller's copy as it was.
        pref.extraOutputs = std::vector<RouteOutput>{output};
        return pref;
    }

    // Moves the loop and the audio together, in small steps.
    void run(double seconds, double step = 0.01) {
        double done = 0;
        // Repeated additions of 0.01 do not land exactly on the target. The tolerance stops a
        // rounding remainder from causing one more tiny step. The step must be positive or the
        // loop never ends.
        while (done + 1e-9 < seconds) {
            // The last step is shortened to fit: run(0.025) moves by 0.01, 0.01 and 0.005.
            const double s = std::min(step, seconds - done);
            server->renderSeconds(s);
            loop.advance(s);
            done += s;
        }
    }

    hal::ObjectID device(const std::string& uid) const { return server->deviceID(uid); }
    hal::ObjectID process(int32_t pid) const { return server->processID(pid); }

    // Level of the test tone on a device over the last `seconds`.
    float tone(const std::string& uid, double seconds = 0.1, double hz = kToneHz) const {
        // After a change, run for at least this window, or the level still includes audio from
        // before it.
        return server->recording(device(uid), seconds).toneLevel(0, hz);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : manager->recentEvents()) out.push_back(e.message);
        return out;
    }
    size_t countMessages(const std::string& fragment) const {
        const auto all = messages();
        // Counts messages, not occurrences: a message holding the fragment twice counts once.
        return size_t(std::count_if(all.begin(), all.end(),
                                    [&](const std::string& m) { return m.find(fragment) != std::string::npos; }));
    }
    std::vector<std::string> liveKeys() const {
        std::vector<std::string> keys;
        for (const auto& [k, r] : manager->liveRoutes()) keys.push_back(k);
        // Sorted so that comparisons do not depend on the order of liveRoutes.
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    static std::string key(const std::string& bundleID, const std::string& uid) {
        return RouteManager::key(bundleID, uid);
    }

    // Declared first and therefore destroyed last, after the server and the manager.
    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::filesystem::path folder;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<RouteManager> manager;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace quill::test
