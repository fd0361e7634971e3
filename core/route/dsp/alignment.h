#pragma once
// Speaker delay: the arithmetic that turns output latencies into per-speaker delays, and the delay line
// each route runs near the end of its chain.

#include "platform/audioserver/audio_server.h"

#include <cstdint>
#include <vector>

namespace quill {

// A record of blocks: copies share them. Default-made, it is absent.
struct DelayKernel {
    float* ring = nullptr;      // `frames` stereo frames; absent when frames is 0
    int64_t* state = nullptr;   // 0: ring position, 1: consecutive all-zero frames written (the silent run)
    int frames = 0;

    DelayKernel() = default;
    // Frames clamped to 0 ... 288000; the ring is made only for a positive count.
    explicit DelayKernel(int64_t frames);

    bool exists() const { return state != nullptr; }
    // Main thread: the ring holds nothing but zeros.
    bool isDrained() const;
    void deallocate();
};

namespace Alignment {

inline constexpr double maxDelaySeconds = 1.5;
inline constexpr int maxDelayFrames = 288000;
inline constexpr double quantumSeconds = 0.001;
inline constexpr double rebuildThresholdSeconds = 0.005;

// Automatic part (ignored when negative or not finite) plus the manual milliseconds, at most 1.5 s.
double totalDelay(double automatic, int64_t manualMilliseconds);
// One delay per latency: the slowest speaker waits 0, every other waits for it, in whole milliseconds.
std::vector<double> delays(const std::vector<double>& latencies);
// Seconds at a rate to the nearest frame, 0 ... 288000.
int frames(double seconds, double rate);
// Delays the first two output channels in place by the kernel's frames.
void process(const DelayKernel& kernel, hal::AudioBufferList& output) noexcept;

}  // namespace Alignment

}  // namespace quill
