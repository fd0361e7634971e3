/*
 * Checks the delay a route's output adds, first as pure arithmetic on frame counts and then as
 * read from a simulated device. The total is device latency, safety offset, buffer and stream
 * latency divided by the sample rate, with unreadable parts counted as zero.
 */
#include "core/hardware/output_latency.h"

#include "platform/audioserver/simulated_audio_server.h"

#include <gtest/gtest.h>

using namespace quill;
using namespace quill::hal;

namespace {

TEST(LatencySecondsTest, SumsTheFramesAtTheRate) {
    EXPECT_DOUBLE_EQ(Devices::latencySeconds(100, 20, 1024, 4, 48000), 1148.0 / 48000);
    EXPECT_EQ(Devices::latencySeconds(100, 20, 1024, 4, 0), 0.0);
    // The sum must be formed in more than 32 bits: it is 8589934590 here, where 32-bit addition
    // would wrap to 4294967294.
    EXPECT_EQ(Devices::latencySeconds(UINT32_MAX, UINT32_MAX, 0, 0, 1), 2.0 * UINT32_MAX);
}

struct OutputLatencyTest : ::testing::Test {
    std::shared_ptr<SimulatedAudioServer> server;
    ObjectID dac = 0;
    void SetUp() override {
        DeviceSpec d;
        d.uid = "dac";
        d.name = "USB DAC";
        d.outputStreams = {{2, 24}};
        // The input side gets large latencies, 1000 here and 5000 below, so that reading the wrong
        // scope would clearly change the result.
        d.inputStreams = {{2, 1000}};
        d.outputLatency = 96;
        d.inputLatency = 5000;
        d.outputSafetyOffset = 40;
        d.bufferFrames = 256;  // the current size does not count: a route asks for its own
        d.bufferFrameRange = {32, 512};
        d.sampleRate = 44100;
        WorldSpec world;
        world.devices = {d};
        server = std::make_shared<SimulatedAudioServer>(world);
        install(server);
        dac = server->deviceID("dac");
    }
    // Removes the global server so that later tests do not see this world.
    void TearDown() override { install(nullptr); }
};

TEST_F(OutputLatencyTest, CountsTheOutputSideWithTheRoutesBuffer) {
    // The preferred 1024 frames are limited to the device's maximum of 512, so the total is 672
    // frames, about 15.2 ms.
    EXPECT_DOUBLE_EQ(Devices::outputLatencySeconds(dac), (96.0 + 40 + 512 + 24) / 44100);
}

TEST_F(OutputLatencyTest, FailedReadsCountAsZero) {
    server->failProperty(dac, {kLatency, kScopeOutput, 0}, PropertyCall::get, kUnspecifiedError);
    server->failProperty(dac, {kBufferFrameSizeRange}, PropertyCall::get, kUnspecifiedError);
    server->failProperty(dac, {kStreams, kScopeOutput, 0}, PropertyCall::size, kUnspecifiedError);
    // Without a range the route keeps its preferred 1024 frames.
    EXPECT_DOUBLE_EQ(Devices::outputLatencySeconds(dac), (40.0 + 1024) / 44100);
    // Without a rate the remaining 1064 frames cannot be turned into time, so the result is 0, the
    // same as for an unknown device.
    server->failProperty(dac, {kNominalSampleRate}, PropertyCall::get, kUnspecifiedError);
    EXPECT_EQ(Devices::outputLatencySeconds(dac), 0.0);
    EXPECT_EQ(Devices::outputLatencySeconds(4242), 0.0);
}

}  // namespace
