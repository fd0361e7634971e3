/*
 * Builds device and process specs and gives tests a base that puts a simulated audio server and a
 * virtual loop in place of the real ones. The loop goes in during SetUp, the server when the test
 * calls install, and TearDown takes both out again. The lookup and aggregate helpers go through
 * the server, so they need install to have run. A derived SetUp has to call this one first.
 */
#pragma once
// A small simulated world installed as the process's audio server, for the query tests.

#include "core/hardware/route_clock.h"

#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quill::testing {

inline hal::DeviceSpec deviceSpec(std::string uid, std::string name, hal::FourCharCode transport, uint32_t outChannels,
                                  uint32_t inChannels = 0) {
    hal::DeviceSpec d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.transport = transport;
    // A count of zero leaves the stream list empty, so the device has no output side at all.
    if (outChannels) d.outputStreams = {{outChannels, 0}};
    if (inChannels) d.inputStreams = {{inChannels, 0}};
    return d;
}

inline hal::ProcessSpec processSpec(int32_t pid, std::string bundleID, std::string appName, bool playing,
                                    std::vector<std::string> outputs = {}) {
    hal::ProcessSpec p;
    p.pid = pid;
    p.bundleID = std::move(bundleID);
    p.appName = std::move(appName);
    p.runningOutput = playing;
    p.outputDevices = std::move(outputs);
    return p;
}

struct SimulatedWorld : ::testing::Test {
    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;

    // Installs the world; call once from the test or SetUp.
    void install(const hal::WorldSpec& world) {
        server = std::make_shared<hal::SimulatedAudioServer>(world);
        hal::install(server);
    }
    void SetUp() override { dispatch::install(&loop); }
    void TearDown() override {
        // The loop is a member of the fixture, so the installed pointer to it must be cleared
        // before the fixture is destroyed.
        hal::install(nullptr);
        dispatch::install(nullptr);
    }
    uint32_t id(const std::string& uid) const { return server->deviceID(uid); }

    // A private aggregate device on `destination` tapping the process, made as a route makes it.
    uint32_t addAggregate(const std::string& uid, const std::string& destinationUID, int32_t pid) {
        // The tap is created first because the aggregate's description refers to it by its uuid.
        hal::TapDescription tap;
        tap.processes = {server->processID(pid)};
        tap.uuid = "TAP-" + uid;
        hal::ObjectID tapID = 0;
        // EXPECT is used since gtest's ASSERT macros only compile in functions that return void.
        EXPECT_EQ(server->createProcessTap(tap, &tapID), hal::kNoError);
        const auto description = RouteClock::aggregateDescription("Quillotone: Player", uid, destinationUID, tap.uuid,
                                                                  RouteClockChoice::speaker);
        hal::ObjectID device = 0;
        EXPECT_EQ(server->createAggregateDevice(description, &device), hal::kNoError);
        EXPECT_EQ(server->aggregateDescription(device), description);
        return device;
    }
};

}  // namespace quill::testing
