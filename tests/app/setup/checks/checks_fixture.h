/*
 * Supplies the devices, the server and the time that the setup-check tests run on. SetUp installs
 * the loop and then a server for the standard world; a test may install another world through
 * makeServer, and must then remake whatever it built on the old one. Nothing moves until a test
 * calls runUntil or run. The counting helpers look at all devices, so tests can show that a check
 * cleaned up.
 */
#pragma once
// A small simulated world under virtual time for the setup checks: built-in speakers (the default
// output), a USB DAC and a built-in microphone that hears the outputs. The loop and the server's
// manual clock move together.

#include "core/hardware/devices.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace quill::test {

inline constexpr const char* kSpeakersUID = "speakers";
inline constexpr const char* kDacUID = "dac";
inline constexpr const char* kMicUID = "mic";

inline hal::DeviceSpec outputSpec(std::string uid, std::string name, hal::FourCharCode transport, double rate = 48000) {
    hal::DeviceSpec d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.transport = transport;
    d.outputStreams = {hal::StreamSpec{2, 0}};
    d.sampleRate = rate;
    d.bufferFrames = 512;
    return d;
}

inline hal::DeviceSpec microphoneSpec(double rate = 48000, uint32_t channels = 1) {
    hal::DeviceSpec d;
    d.uid = kMicUID;
    d.name = "Microphone";
    d.transport = hal::kTransportBuiltIn;
    d.inputStreams = {hal::StreamSpec{channels, 0}};
    d.sampleRate = rate;
    d.bufferFrames = 512;
    d.hearsOutputs = true;
    return d;
}

// Tests index this list, so the order matters: speakers, DAC, microphone. One rate applies to all
// three.
inline hal::WorldSpec checksWorld(double rate = 48000) {
    hal::WorldSpec w;
    w.devices = {outputSpec(kSpeakersUID, "Speakers", hal::kTransportBuiltIn, rate),
                 outputSpec(kDacUID, "USB DAC", hal::kTransportUSB, rate), microphoneSpec(rate)};
    w.defaultOutput = kSpeakersUID;
    w.defaultSystemOutput = kSpeakersUID;
    w.defaultInput = kMicUID;
    return w;
}

class ChecksFixture : public ::testing::Test {
protected:
    void SetUp() override {
        log::Store::shared().setEcho(false);
        dispatch::install(&loop);
        makeServer(checksWorld());
    }

    // Pending loop work runs while the server is still installed, since it may use it. The loop is
    // taken out last.
    void TearDown() override {
        loop.runPending();
        hal::install(nullptr);
        server.reset();
        dispatch::install(nullptr);
    }

    void makeServer(const hal::WorldSpec& spec) {
        // The old server is uninstalled before it is replaced and possibly destroyed.
        hal::install(nullptr);
        server = std::make_shared<hal::SimulatedAudioServer>(spec, hal::Clock::manual);
        hal::install(server);
    }

    // Moves the loop and the audio together, in small steps; stops early once `until` holds.
    template <class Until>
    void runUntil(double seconds, Until until, double step = 0.01) {
        double done = 0;
        // The condition is tested before each step, so nothing moves if it already holds. The 1e-9
        // absorbs rounding in the sum, which could otherwise add a tiny extra step.
        while (done + 1e-9 < seconds && !until()) {
            // The last step is cut to fit: 0.025 s runs as 0.01, 0.01 and 0.005.
            const double s = std::min(step, seconds - done);
            // Audio goes first, so a timer that fires in this step finds the sound up to its time
            // already rendered.
            server->renderSeconds(s);
            loop.advance(s);
            done += s;
        }
    }
    void run(double seconds) { runUntil(seconds, [] { return false; }); }

    hal::ObjectID device(const std::string& uid) const { return server->deviceID(uid); }
    // An unknown UID marks the test as failed but still returns an empty device, so the test
    // carries on.
    AudioDevice audioDevice(const std::string& uid) const {
        auto d = Devices::findByUID(uid);
        EXPECT_TRUE(d.has_value()) << uid;
        return d.value_or(AudioDevice{});
    }
    size_t ioProcs() const {
        size_t n = 0;
        for (hal::ObjectID id : server->deviceIDs()) n += server->ioProcCount(id);
        return n;
    }
    size_t aggregates() const {
        size_t n = 0;
        for (hal::ObjectID id : server->deviceIDs()) n += server->aggregateDescription(id) ? 1 : 0;
        return n;
    }
    bool logged(const std::string& text) const {
        for (const auto& line : log::Store::shared().lines())
            if (line.text.find(text) != std::string::npos) return true;
        return false;
    }

    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
};

}  // namespace quill::test
