/*
 * Creates, frees and writes the heap words shared between the main thread and a route's IO thread.
 * Setters bring values into range before storing them, so the reader needs no check of its own on
 * what they wrote.
 */
#include "core/route/cells.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

// Not-a-number needs its own test, since std::clamp would pass it through. 5 becomes 4, and -1
// becomes 0.
float clampGain(float value) {
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0f, GainCell::maxGain);
}

}  // namespace

GainCell::GainCell(float value) : storage_(new std::atomic<float>(value)) {}
GainCell::~GainCell() { delete storage_; }
void GainCell::setValue(float value) { storage_->store(clampGain(value), std::memory_order_relaxed); }

BalanceCell::BalanceCell(float value) : storage_(new std::atomic<float>(clamp(value))) {}
BalanceCell::~BalanceCell() { delete storage_; }
float BalanceCell::clamp(float value) {
    // Infinity gives the centre too, rather than a hard left or right.
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, -1.0f, 1.0f);
}
void BalanceCell::setValue(float value) { storage_->store(clamp(value), std::memory_order_relaxed); }

FlagCell::FlagCell(bool on) : storage_(new std::atomic<uint32_t>(on ? 1u : 0u)) {}
FlagCell::~FlagCell() { delete storage_; }
void FlagCell::setOn(bool on) { storage_->store(on ? 1u : 0u, std::memory_order_relaxed); }

MeterCell::MeterCell()
    : frames_(new std::atomic<uint64_t>(0)), peak_(new std::atomic<float>(0)), peakLeft_(new std::atomic<float>(0)),
      peakRight_(new std::atomic<float>(0)), shape_(new std::atomic<uint32_t>[shapeSlots]) {
    for (int i = 0; i < shapeSlots; ++i) shape_[i].store(0, std::memory_order_relaxed);
}

MeterCell::~MeterCell() {
    delete frames_;
    delete peak_;
    delete peakLeft_;
    delete peakRight_;
    delete[] shape_;
}

// Reading and clearing are one exchange, so a peak raised between a separate load and store cannot
// be lost.
float MeterCell::takePeak() { return peak_->exchange(0, std::memory_order_relaxed); }

// Two separate exchanges: the IO thread may write between them, so the sides can come from
// different cycles.
std::pair<float, float> MeterCell::takeStereoPeak() {
    return {peakLeft_->exchange(0, std::memory_order_relaxed), peakRight_->exchange(0, std::memory_order_relaxed)};
}

}  // namespace quill
