#pragma once
// The one-writer cells through which the main thread steers a route's IO thread and reads it back.
// Each cell owns its heap words; the IO callback captures their addresses when the route starts, so
// a cell must outlive the callback. Every access is one aligned atomic word with relaxed ordering.

#include <atomic>
#include <cstdint>
#include <utility>

namespace quill {

// A linear gain: the route's volume, fade and duck.
class GainCell final {
public:
    static constexpr float maxGain = 4.0f;  // +12 dB, the largest volume

    // Stores the value unchanged; callers pass a value already in range.
    explicit GainCell(float value);
    ~GainCell();
    GainCell(const GainCell&) = delete;
    GainCell& operator=(const GainCell&) = delete;

    float value() const { return storage_->load(std::memory_order_relaxed); }
    // Clamped to 0 ... 4.0; not-a-number becomes 0.
    void setValue(float value);
    const std::atomic<float>* pointer() const { return storage_; }

private:
    std::atomic<float>* storage_;
};

// Balance -1 (full left) ... +1 (full right), 0 centre.
class BalanceCell final {
public:
    explicit BalanceCell(float value);
    ~BalanceCell();
    BalanceCell(const BalanceCell&) = delete;
    BalanceCell& operator=(const BalanceCell&) = delete;

    // Non-finite gives 0; otherwise limited to -1 ... 1.
    static float clamp(float value);
    float value() const { return storage_->load(std::memory_order_relaxed); }
    void setValue(float value);
    const std::atomic<float>* pointer() const { return storage_; }

private:
    std::atomic<float>* storage_;
};

// A gate: 1 when on, 0 when off.
class FlagCell final {
public:
    explicit FlagCell(bool on);
    ~FlagCell();
    FlagCell(const FlagCell&) = delete;
    FlagCell& operator=(const FlagCell&) = delete;

    bool isOn() const { return storage_->load(std::memory_order_relaxed) != 0; }
    void setOn(bool on);
    const std::atomic<uint32_t>* pointer() const { return storage_; }

private:
    std::atomic<uint32_t>* storage_;
};

// Written by the IO thread: frames, peaks and the buffer-shape and health slots.
class MeterCell final {
public:
    static constexpr int shapeSlots = 12;
    enum Slot : int {
        inputBuffers = 0, inputChannels = 1, inputFrames = 2,
        outputBuffers = 3, outputChannels = 4, outputFrames = 5,
        heard = 6, framesDiffered = 7, shortCycles = 8, mismatches = 9, limited = 10, cycles = 11,
    };

    MeterCell();
    ~MeterCell();
    MeterCell(const MeterCell&) = delete;
    MeterCell& operator=(const MeterCell&) = delete;

    uint64_t frames() const { return frames_->load(std::memory_order_relaxed); }
    uint32_t shape(int slot) const { return shape_[slot].load(std::memory_order_relaxed); }
    float peak() const { return peak_->load(std::memory_order_relaxed); }
    float peakLeft() const { return peakLeft_->load(std::memory_order_relaxed); }
    float peakRight() const { return peakRight_->load(std::memory_order_relaxed); }
    // Read a peak and leave 0 behind (the IO thread only ever raises it).
    float takePeak();
    std::pair<float, float> takeStereoPeak();

    std::atomic<uint64_t>* framesPointer() const { return frames_; }
    std::atomic<float>* peakPointer() const { return peak_; }
    std::atomic<float>* peakLeftPointer() const { return peakLeft_; }
    std::atomic<float>* peakRightPointer() const { return peakRight_; }
    std::atomic<uint32_t>* shapePointer() const { return shape_; }

private:
    std::atomic<uint64_t>* frames_;
    std::atomic<float>* peak_;
    std::atomic<float>* peakLeft_;
    std::atomic<float>* peakRight_;
    std::atomic<uint32_t>* shape_;
};

}  // namespace quill
