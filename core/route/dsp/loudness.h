#pragma once
// Loudness levelling: the tapped input is measured with BS.1770 K-weighting in 100 ms blocks over a
// sliding 3 s gated window, and a correction gain follows the target (down fast, up slowly).

#include "platform/audioserver/audio_server.h"

#include <array>
#include <atomic>
#include <optional>
#include <span>

namespace quill {

namespace Loudness {

inline constexpr double blockSeconds = 0.1;
inline constexpr int windowBlocks = 30;
inline constexpr int minBlocks = 5;
inline constexpr double offset = -0.691;
inline constexpr double absoluteGate = -70;
inline constexpr double absoluteGateEnergy = 1.1724653045822981e-7;  // 10^((-70 + 0.691) / 10)
inline constexpr double relativeGate = -10;
inline constexpr double minGainDB = -24;
inline constexpr double maxGainDB = 12;
inline constexpr double downStepDB = 1.0;
inline constexpr double upStepDB = 0.2;
inline constexpr float minTarget = -30;
inline constexpr float maxTarget = -6;
inline constexpr float defaultTarget = -14;
inline constexpr double noLoudness = -200;

// Non-finite gives -14; otherwise limited to -30 ... -6 LUFS.
float clampTarget(float lufs);
std::array<double, 5> shelfCoefficients(double sampleRate);
std::array<double, 5> highPassCoefficients(double sampleRate);
// Loudness in LUFS of block energies after the absolute and relative gates; none when nothing passes.
std::optional<double> gatedLoudness(std::span<const double> energies);
double nextGainDB(double current, double loudness, double target);

}  // namespace Loudness

// Levelling on or off and the target; written by the main thread, read by the IO thread.
class LoudnessCell final {
public:
    LoudnessCell(bool enabled, float target);
    ~LoudnessCell();
    LoudnessCell(const LoudnessCell&) = delete;
    LoudnessCell& operator=(const LoudnessCell&) = delete;

    bool enabled() const { return storage_[0].load(std::memory_order_relaxed) != 0; }
    void setEnabled(bool on) { storage_[0].store(on ? 1.0f : 0.0f, std::memory_order_relaxed); }
    float target() const { return storage_[1].load(std::memory_order_relaxed); }
    void setTarget(float lufs) { storage_[1].store(Loudness::clampTarget(lufs), std::memory_order_relaxed); }
    // [0] on (1) or off (0), [1] target in LUFS.
    const std::atomic<float>* pointer() const { return storage_; }

private:
    std::atomic<float>* storage_;
};

// A record of one block: copies share it. Default-made, it is absent.
struct LoudnessKernel {
    static constexpr int header = 32;
    static constexpr int stateSize = header + Loudness::windowBlocks;

    double* state = nullptr;
    int blockFrames = 0;
    double sampleRate = 48000;

    LoudnessKernel() = default;
    explicit LoudnessKernel(double sampleRate);

    bool exists() const { return state != nullptr; }
    // Main thread, for display: the current correction in dB and the last gated loudness.
    float gainDB() const;
    std::optional<float> loudness() const;
    void deallocate();
};

namespace Loudness {
// Measures the tap's input (the buffer at `firstInput`) and returns this cycle's linear correction.
float process(const LoudnessKernel& kernel, const std::atomic<float>* cell, const hal::AudioBufferList& input,
              int firstInput) noexcept;
}  // namespace Loudness

}  // namespace quill
