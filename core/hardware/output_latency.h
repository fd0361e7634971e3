#pragma once
// How long a device takes to play what a route hands it: its latency, safety offset, the IO buffer a
// route would use on it and its first output stream's latency.

#include <cstdint>

namespace quill::Devices {

// The IO buffer a route asks for on a device: this size, clamped to the device's range.
inline constexpr uint32_t preferredBufferFrames = 1024;
uint32_t chooseBufferFrames(uint32_t preferred, double minimum, double maximum);
uint32_t plannedBufferFrames(uint32_t deviceID);

// (device + safety + buffer + stream frames) / rate; 0 when the rate is not above 0.
double latencySeconds(uint32_t deviceFrames, uint32_t safetyFrames, uint32_t bufferFrames, uint32_t streamFrames,
                      double rate);
// Read from the server; every failed read counts as 0. The buffer is the one a route would ask for, not
// the device's current one.
double outputLatencySeconds(uint32_t deviceID);

}  // namespace quill::Devices
