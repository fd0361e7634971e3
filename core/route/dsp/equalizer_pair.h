#pragma once
// The equaliser parameters the main thread publishes to the IO thread: one cell per slot (A and B) and
// the selector of the slot being heard.

#include "core/route/dsp/equalizer_compare.h"

#include <atomic>
#include <optional>

namespace quill {

// 28 words: [0] 1 when enabled, [1] preamp dB, [2 ... 26] band gains dB, [27] bass dB.
class EqualizerCell final {
public:
    explicit EqualizerCell(const EqualizerSetting& setting);
    ~EqualizerCell();
    EqualizerCell(const EqualizerCell&) = delete;
    EqualizerCell& operator=(const EqualizerCell&) = delete;

    // Normalises the setting and writes all 28 words.
    void apply(const EqualizerSetting& setting);
    float slot(int index) const { return storage_[index].load(std::memory_order_relaxed); }
    const std::atomic<float>* pointer() const { return storage_; }

private:
    std::atomic<float>* storage_;
};

// One per application output, kept by the route manager across route rebuilds.
class EqualizerPair final {
public:
    EqualizerPair(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare);
    ~EqualizerPair();
    EqualizerPair(const EqualizerPair&) = delete;
    EqualizerPair& operator=(const EqualizerPair&) = delete;

    // Rewrites both slots and the selector; the IO thread picks the change up in its next cycle.
    void apply(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare);
    bool selectsB() const { return selector_->load(std::memory_order_relaxed) >= 0.5f; }

    EqualizerCell& a() { return a_; }
    EqualizerCell& b() { return b_; }
    const EqualizerCell& a() const { return a_; }
    const EqualizerCell& b() const { return b_; }
    // 1.0 when slot B is heard, 0.0 for slot A.
    const std::atomic<float>* selector() const { return selector_; }

private:
    EqualizerCell a_;
    EqualizerCell b_;
    std::atomic<float>* selector_;
};

}  // namespace quill
