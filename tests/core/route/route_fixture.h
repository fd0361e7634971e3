/*
 * Gives each route test a fresh simulated server and a virtual loop, installed as the ones the
 * program uses. SetUp starts with a manual clock, so cycles run when a test renders them and
 * results repeat exactly. The helpers look up processes and devices on that server, so start() has
 * to come before them; options() combines them into the smallest set that Route::make accepts
 * here.
 */
#pragma once
// A small simulated world for route tests: two plain outputs, an interface with its own inputs and a
// player that plays a 1 kHz tone on the speakers.

#include "core/equalizer/equalizer.h"
#include "core/hardware/devices.h"
#include "core/route/route.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace quill::routetest {

inline constexpr int32_t playerPID = 501;
inline constexpr int32_t helperPID = 502;
inline constexpr float toneAmplitude = 0.25f;
inline constexpr double toneHz = 1000;

inline hal::DeviceSpec output(std::string uid, std::string name, hal::FourCharCode transport, uint32_t channels = 2) {
    hal::DeviceSpec d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.transport = transport;
    d.outputStreams = {{channels, 0}};
    return d;
}

inline hal::WorldSpec routeWorld() {
    hal::WorldSpec world;
    hal::DeviceSpec interface = output("interface", "Studio Interface", hal::kTransportUSB);
    interface.inputStreams = {{2, 0}};
    world.devices = {output("speakers", "Built-in Speakers", hal::kTransportBuiltIn),
                     output("dac", "USB DAC", hal::kTransportUSB), interface,
                     output("mono", "Mono Speaker", hal::kTransportUSB, 1),
                     output("surround", "Surround", hal::kTransportHDMI, 8)};
    hal::ProcessSpec player;
    player.pid = playerPID;
    player.bundleID = "com.example.player";
    player.appName = "Player";
    player.runningOutput = true;
    player.outputDevices = {"speakers"};
    player.source.kind = hal::SourceSpec::Kind::tone;
    player.source.frequency = toneHz;
    player.source.amplitude = toneAmplitude;
    // A copy of the player, so it shares the bundle identifier and the speakers, but it is silent
    // and has no name. Tests use it as a second process of the same application.
    hal::ProcessSpec helper = player;
    helper.pid = helperPID;
    helper.appName = "";
    helper.source.kind = hal::SourceSpec::Kind::silence;
    world.processes = {player, helper};
    world.defaultOutput = "speakers";
    return world;
}

struct RouteTest : ::testing::Test {
    // Declared before the server, so it is destroyed after it. Routes made in a test body are gone
    // before either.
    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;

    void SetUp() override { start(hal::Clock::manual); }
    // Uninstalls the server, so the next test cannot reach this one's world.
    void TearDown() override { hal::install(nullptr); }

    void start(hal::Clock clock) {
        log::Store::shared().setEcho(false);
        dispatch::install(&loop);
        server = std::make_shared<hal::SimulatedAudioServer>(routeWorld(), clock);
        hal::install(server);
    }

    AudioProcess process(int32_t pid, std::string name) const {
        auto spec = server->processSpec(server->processID(pid));
        AudioProcess p;
        p.objectID = server->processID(pid);
        p.pid = pid;
        // The identifier comes from the server's own record and is empty for an unknown process;
        // the name is whatever the caller passes.
        p.bundleID = spec ? spec->bundleID : "";
        p.name = std::move(name);
        p.isRunningOutput = true;
        return p;
    }
    AudioProcess player() const { return process(playerPID, "Player"); }

    AudioDevice device(const std::string& uid) const {
        auto d = Devices::findByUID(uid);
        // A missing device records a failure and the helper goes on with an empty one, because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(d.has_value()) << uid;
        return d.value_or(AudioDevice{});
    }

    Route::Options options(const std::string& uid) const {
        Route::Options o;
        o.process = player();
        o.destination = device(uid);
        return o;
    }

    // The aggregate devices that exist on the server.
    std::vector<hal::ObjectID> aggregates() const {
        std::vector<hal::ObjectID> found;
        // An aggregate device is recognised by having a description on the server; plain devices
        // have none.
        for (hal::ObjectID id : server->deviceIDs())
            if (server->aggregateDescription(id)) found.push_back(id);
        return found;
    }
    size_t ioProcs() const {
        size_t count = 0;
        for (hal::ObjectID id : server->deviceIDs()) count += server->ioProcCount(id);
        return count;
    }
    // Taps, aggregates and callbacks must be gone entirely, while listeners are compared with the
    // count from before the build, since others may be registered.
    void expectNothingLeft(size_t listenersBefore) const {
        EXPECT_TRUE(server->taps().empty());
        EXPECT_TRUE(aggregates().empty());
        EXPECT_EQ(ioProcs(), 0u);
        EXPECT_EQ(server->listenerCount(), listenersBefore);
    }

    // What a device played over the last `seconds`.
    hal::Recording heard(const std::string& uid, double seconds = 0.5) const {
        return server->recording(server->deviceID(uid), seconds);
    }
};

}  // namespace quill::routetest
