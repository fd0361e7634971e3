/*
 * Publishes equaliser settings as relaxed atomic floats, so one thread can rewrite them while
 * another reads. A pair splits the heard setting and the optional comparison into two slot
 * settings, writes one cell for each and stores the selector last. Each word is atomic on its own,
 * with no ordering between words, so a reader can meet old and new values in the same cycle.
 */
#include "core/route/dsp/equalizer_pair.h"

#include "core/equalizer/equalizer.h"

namespace quill {

EqualizerCell::EqualizerCell(const EqualizerSetting& setting) : storage_(new std::atomic<float>[Equalizer::cellSize]) {
    for (int i = 0; i < Equalizer::cellSize; ++i) storage_[i].store(0, std::memory_order_relaxed);
    apply(setting);
}

EqualizerCell::~EqualizerCell() { delete[] storage_; }

void EqualizerCell::apply(const EqualizerSetting& setting) {
    const EqualizerSetting s = setting.normalized();
    storage_[0].store(s.enabled ? 1.0f : 0.0f, std::memory_order_relaxed);
    storage_[1].store(s.preampDB, std::memory_order_relaxed);
    // Bands follow the enable flag and the preamp: band 0 lands in word 2, band 24 in word 26.
    for (int i = 0; i < Equalizer::bandCount; ++i) storage_[2 + i].store(s.gainsDB[size_t(i)], std::memory_order_relaxed);
    storage_[Equalizer::bassSlot].store(s.bassDB, std::memory_order_relaxed);
}

namespace {

// Without a comparison, slot A is heard.
float selectorFor(const std::optional<EqualizerCompare>& compare) { return compare && compare->showingB ? 1.0f : 0.0f; }

}  // namespace

EqualizerPair::EqualizerPair(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare)
    : a_(EqualizerCompare::slotSettings(heard, compare).first), b_(EqualizerCompare::slotSettings(heard, compare).second),
      selector_(new std::atomic<float>(selectorFor(compare))) {}

EqualizerPair::~EqualizerPair() { delete selector_; }

void EqualizerPair::apply(const EqualizerSetting& heard, const std::optional<EqualizerCompare>& compare) {
    const auto [a, b] = EqualizerCompare::slotSettings(heard, compare);
    a_.apply(a);
    b_.apply(b);
    selector_->store(selectorFor(compare), std::memory_order_relaxed);
}

}  // namespace quill
