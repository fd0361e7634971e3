/*
 * Runs an output's equaliser over its audio buffers in place. process moves the gains it last used
 * toward the targets in the source cell, rebuilds the sections whose gain moved, then sends each
 * channel through the playing sections and the preamp. processCompare runs the selected slot's
 * kernel, or both while fading or kept warm, and crossfades at most two channels. Delay words,
 * gains and fade position persist between calls in blocks reached through pointers, so even const
 * kernels change and one kernel must not be processed by two threads at once.
 */
#include "core/route/dsp/equalizer_kernel.h"

#include "core/equalizer/equalizer.h"
#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"
#include "core/route/dsp/cpu_features.h"
#include "core/route/dsp/section.h"
#include "core/route/dsp/stereo_sections.h"

#include <algorithm>
#include <cmath>
#include <limits>

// GCC 12's straight-line vectoriser pairs the scalar sections of the one-channel pipeline at -O2 and then
// changes the last bit of some samples; every section must give exactly what it gives alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace quill {

namespace {

constexpr int kSections = Equalizer::filterCount;
constexpr int kWords = Equalizer::cellSize;

// The cell slot that sets a section's gain.
constexpr int slotOf(int section) { return section < Equalizer::bandCount ? section + 2 : Equalizer::bassSlot; }

long roundedFrames(double seconds) { return std::lround(seconds); }

}  // namespace

EqualizerKernel::EqualizerKernel(const EqualizerCell& cell, int requestedChannels, double rate)
    : source(cell.pointer()), channels(std::clamp(requestedChannels, 1, 64)), sampleRate(rate > 0 ? rate : 48000) {
    try {
        seen = dsp::allocateBlock<float>(kWords);
        coefficients = dsp::allocateBlock<double>(size_t(kSections) * 5);
        state = dsp::allocateBlock<double>(size_t(channels) * kSections * 2);
        preamp = dsp::allocateBlock<double>(1);
    } catch (...) {
        deallocate();
        throw;
    }
    // NaN compares unequal to every value, so the first process call sees each slot as changed and
    // fills in the coefficients and preamp.
    std::fill(seen, seen + kWords, std::numeric_limits<float>::quiet_NaN());
    *preamp = 1.0;
}

// Clears the same run of sections in every channel. The words lie channel by channel, a pair per
// section: if kSections were 11, section 3 of channel 1 would start at word (11 + 3) * 2 = 28.
void EqualizerKernel::clearState(int first, int count) const noexcept {
    for (int c = 0; c < channels; ++c)
        std::fill(state + (size_t(c) * kSections + size_t(first)) * 2,
                  state + (size_t(c) * kSections + size_t(first + count)) * 2, 0.0);
}

// Forgets the past signal and the gains reached, so the next process call rebuilds every section
// from the source cell. The old coefficients can stay, as they are overwritten before use.
void EqualizerKernel::coldStart() const noexcept {
    clearState(0, kSections);
    std::fill(seen, seen + kWords, std::numeric_limits<float>::quiet_NaN());
}

void EqualizerKernel::deallocate() {
    source = nullptr;
    dsp::freeBlock(seen);
    dsp::freeBlock(coefficients);
    dsp::freeBlock(state);
    dsp::freeBlock(preamp);
}

EqualizerCompareKernel::EqualizerCompareKernel(const EqualizerPair& pair, int channels, double sampleRate)
    : b(pair.b(), channels, sampleRate), selector(pair.selector()) {
    // Taken from b, whose constructor has already replaced a rate not above 0 by 48,000. The ramp
    // is at least one frame because the fade step is 1 / rampFrames.
    const double rate = b.sampleRate;
    rampFrames = std::max(int(roundedFrames(rate * rampSeconds)), 1);
    warmUpFrames = int(roundedFrames(rate * warmUpSeconds));
    try {
        // Word 0 is the fade position, 0 for slot A and 1 for B; words 1 and 2 count the frames A
        // and B have run since their last cold start.
        state = dsp::allocateBlock<double>(3);
        scratch = dsp::allocateBlock<float>(size_t(scratchFrames) * 2);
    } catch (...) {
        deallocate();
        throw;
    }
    state[0] = selector->load(std::memory_order_relaxed) >= 0.5f ? 1.0 : 0.0;
}

void EqualizerCompareKernel::deallocate() {
    b.deallocate();
    selector = nullptr;
    dsp::freeBlock(state);
    dsp::freeBlock(scratch);
}

namespace Equalizer {

namespace {

using dsp::Floats2;
using dsp::Lanes2;
using dsp::SectionOf;

// Samples of one channel (double) or of an interleaved pair (two lanes).
inline double load(const float* p, double) { return *p; }
inline Lanes2 load(const float* p, Lanes2) { return dsp::widen(Floats2{p[0], p[1]}); }
inline void store(float* p, double v) { *p = float(v); }
inline void store(float* p, Lanes2 v) {
    const Floats2 f = dsp::narrow(v);
    p[0] = f[0];
    p[1] = f[1];
}
// Sections pass on 32-bit values, as if each had written its result to the buffer and the next had
// read it back.
inline double rounded(double v) { return double(float(v)); }
inline Lanes2 rounded(Lanes2 v) { return dsp::widen(dsp::narrow(v)); }

// G sections over one buffer as a skewed pipeline: in step t section k works on frame t - k, so the
// sections' recursions overlap instead of waiting on each other. Every section still sees exactly the
// samples (rounded to 32 bits) that running it alone over the buffer would give it.
template <typename V, int G> struct Pipeline {
    const SectionOf<V>* s;
    V z1[G], z2[G], carry[G];
    float* data;
    size_t stride;

    template <int K> inline void stage(int64_t f) {
        V x;
        if constexpr (K == 0) x = load(data + size_t(f) * stride, V{});
        else x = carry[K - 1];
        const V y = dsp::runSection(s[K], x, z1[K], z2[K]);
        if constexpr (K == G - 1) store(data + size_t(f) * stride, y);
        else carry[K] = rounded(y);
    }
    // Runs the last section first: section K must read carry[K - 1] from the previous step before
    // section K - 1 overwrites it. The guard skips sections whose frame lies before the start or
    // past the end.
    template <int K> inline void steps(int64_t t, int64_t n, bool guarded) {
        const int64_t f = t - K;
        if (!guarded || (f >= 0 && f < n)) stage<K>(f);
        if constexpr (K > 0) steps<K - 1>(t, n, guarded);
    }
    // With G = 3 and n = 5, t runs from 0 to 6: steps 0 and 1 fill the pipeline, 2 to 4 keep all
    // three sections busy, 5 and 6 drain it. When n is not above G - 1, the unguarded loop does
    // nothing.
    void run(int64_t n) {
        const int64_t lead = G - 1;
        int64_t t = 0;
        for (; t < std::min(lead, n + lead); ++t) steps<G - 1>(t, n, true);
        for (; t < n; ++t) steps<G - 1>(t, n, false);
        for (; t < n + lead; ++t) steps<G - 1>(t, n, true);
    }
};

template <typename V, int G>
void runGroup(float* data, size_t stride, uint32_t frames, const SectionOf<V>* sections, V* z1, V* z2) {
    // carry can start at zero and be dropped afterwards: every frame has left the last section
    // when run returns, so only the delay words are copied back.
    Pipeline<V, G> p{sections, {}, {}, {}, data, stride};
    for (int k = 0; k < G; ++k) {
        p.z1[k] = z1[k];
        p.z2[k] = z2[k];
    }
    p.run(frames);
    for (int k = 0; k < G; ++k) {
        z1[k] = p.z1[k];
        z2[k] = p.z2[k];
    }
}

// The active sections, in index order, over one channel or pair of a buffer.
template <typename V>
void runSections(float* data, size_t stride, uint32_t frames, const SectionOf<V>* sections, V* z1, V* z2, int count) {
    // Groups of at most eight sections, as even as possible.
    const int groups = (count + 7) / 8;
    // Sizes differ by at most one: 11 sections give groups of 6 and 5, 17 give 6, 6 and 5. With no
    // active section there is no group and the samples stay as they are.
    for (int g = 0, k = 0; g < groups; ++g) {
        const int size = count / groups + (g < count % groups ? 1 : 0);
        switch (size) {
        case 8: runGroup<V, 8>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        case 7: runGroup<V, 7>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        case 6: runGroup<V, 6>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        case 5: runGroup<V, 5>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        case 4: runGroup<V, 4>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        case 3: runGroup<V, 3>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        case 2: runGroup<V, 2>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        default: runGroup<V, 1>(data, stride, frames, sections + k, z1 + k, z2 + k); break;
        }
        k += size;
    }
}

// The sections that play, in ascending order. The filters pack their local arrays in this order,
// so entry i there belongs to section index[i].
struct ActiveSections {
    int index[kSections];
    int count = 0;
};

// Delay words of one section of one channel.
inline double* wordsOf(const EqualizerKernel& k, int channel, int section) {
    return k.state + (size_t(channel) * kSections + size_t(section)) * 2;
}

// Filters two neighbouring channels of an interleaved buffer together, one per lane. The delay
// words of the playing sections are gathered, run and scattered back to each channel's own place,
// so the next call may have other sections active.
void filterPair(const EqualizerKernel& k, const ActiveSections& active, float* data, size_t stride, uint32_t frames,
                int channel) {
    double coefficients[kSections * 5];
    Lanes2 z1[kSections], z2[kSections];
    for (int i = 0; i < active.count; ++i) {
        const int s = active.index[i];
        std::copy(k.coefficients + 5 * s, k.coefficients + 5 * s + 5, coefficients + 5 * i);
        const double* l = wordsOf(k, channel, s);
        const double* r = wordsOf(k, channel + 1, s);
        z1[i] = Lanes2{l[0], r[0]};
        z2[i] = Lanes2{l[1], r[1]};
    }
    if (k.path != dsp::WidePath::baseline) {
        dsp::runWideStereoSections(k.path, data, stride, frames, coefficients, reinterpret_cast<double*>(z1),
                                   reinterpret_cast<double*>(z2), active.count);
    } else {
        SectionOf<Lanes2> sections[kSections];
        for (int i = 0; i < active.count; ++i) {
            const double* c = coefficients + 5 * i;
            sections[i] = dsp::sectionOf(Biquad{c[0], c[1], c[2], c[3], c[4]}, Lanes2{});
        }
        runSections(data, stride, frames, sections, z1, z2, active.count);
    }
    for (int i = 0; i < active.count; ++i) {
        const int s = active.index[i];
        for (int lane = 0; lane < 2; ++lane) {
            double* w = wordsOf(k, channel + lane, s);
            w[0] = z1[i][lane];
            w[1] = z2[i][lane];
            dsp::flushState(w[0], w[1], 1e-18);
        }
    }
}

void filterSingle(const EqualizerKernel& k, const ActiveSections& active, float* data, size_t stride, uint32_t frames,
                  int channel) {
    SectionOf<double> sections[kSections];
    double z1[kSections], z2[kSections];
    for (int i = 0; i < active.count; ++i) {
        const int s = active.index[i];
        const double* c = k.coefficients + 5 * s;
        sections[i] = dsp::sectionOf(Biquad{c[0], c[1], c[2], c[3], c[4]}, 0.0);
        const double* w = wordsOf(k, channel, s);
        z1[i] = w[0];
        z2[i] = w[1];
    }
    runSections(data, stride, frames, sections, z1, z2, active.count);
    for (int i = 0; i < active.count; ++i) {
        double* w = wordsOf(k, channel, active.index[i]);
        w[0] = z1[i];
        w[1] = z2[i];
        dsp::flushState(w[0], w[1], 1e-18);
    }
}

void applyPreamp(double preamp, float* data, size_t stride, uint32_t frames) {
    for (uint32_t f = 0; f < frames; ++f) {
        float& v = data[size_t(f) * stride];
        v = float(double(v) * preamp);
    }
}

void storeSection(const EqualizerKernel& k, int section, const Biquad& b) {
    double* c = k.coefficients + 5 * section;
    c[0] = b.b0;
    c[1] = b.b1;
    c[2] = b.b2;
    c[3] = b.a1;
    c[4] = b.a2;
}

// Gains within 0.01 dB of zero leave the section out of the chain; so does NaN, whose comparison
// is false.
bool plays(float gainDB) { return std::fabs(gainDB) >= 0.01f; }

}  // namespace

void process(const EqualizerKernel& k, hal::AudioBufferList& output) noexcept {
    if (!k.exists() || k.source == nullptr) return;

    uint32_t stepFrames = 0;
    for (uint32_t b = 0; b < output.numberBuffers; ++b) {
        const hal::AudioBuffer& buffer = output.buffers[b];
        if (buffer.numberChannels >= 1 && buffer.data != nullptr) {
            stepFrames = dsp::frameCount(buffer);
            break;
        }
    }
    const float step = slewStepDB(stepFrames, k.sampleRate);

    const float enabled = k.source[0].load(std::memory_order_relaxed);
    // The switch is taken over at once, not slewed. While it was off no section ran, so the delay
    // words belong to older audio and are cleared on turning on.
    if (enabled != k.seen[0]) {
        k.seen[0] = enabled;
        if (enabled != 0) k.clearState(0, kSections);
    }
    for (int slot = 1; slot < kWords; ++slot) {
        const float target = k.source[slot].load(std::memory_order_relaxed);
        const float before = k.seen[slot];
        if (target == before) continue;
        const float now = slewed(before, target, step);
        // Keeps the value reached, not the target: if it stops short, the next call finds the two
        // different and goes on from there.
        k.seen[slot] = now;
        if (slot == 1) {
            *k.preamp = std::pow(10.0, double(now) / 20.0);
            continue;
        }
        // The reverse of slotOf: slot 2 sets section 0, and the bass slot sets the section after
        // the last band.
        const int section = slot == bassSlot ? bandCount : slot - 2;
        storeSection(k, section, section == bandCount
                                     ? lowShelf(bassFrequency, now, k.sampleRate)
                                     : coefficients(centres()[size_t(section)], now, q, k.sampleRate));
        // A band coming alive starts from silence.
        if (std::isnan(before) || !plays(before)) k.clearState(section, 1);
    }
    // Comes after the slot loop, so gains keep following their targets while the equaliser is off.
    if (k.seen[0] == 0) return;

    ActiveSections active;
    for (int s = 0; s < kSections; ++s)
        if (plays(k.seen[slotOf(s)])) active.index[active.count++] = s;
    const double preamp = *k.preamp;

    // Numbers the channels across all buffers to pick their delay words. A buffer without data is
    // skipped before the count and takes no numbers.
    int running = 0;
    for (uint32_t b = 0; b < output.numberBuffers; ++b) {
        const hal::AudioBuffer& buffer = output.buffers[b];
        const uint32_t channels = buffer.numberChannels;
        if (channels == 0 || buffer.data == nullptr) continue;
        const uint32_t frames = buffer.dataByteSize / (channels * 4);
        float* data = static_cast<float*>(buffer.data);
        uint32_t c = 0;
        // Only a buffer's first two channels go as a pair. Channels numbered k.channels or above
        // have no delay words and pass unfiltered and without preamp: with k.channels 2, a single
        // four-channel buffer changes only in its first two.
        if (channels >= 2 && running + 1 < k.channels) {
            filterPair(k, active, data, channels, frames, running);
            c = 2;
        }
        for (; c < channels && running + int(c) < k.channels; ++c) filterSingle(k, active, data + c, channels, frames, running + int(c));
        // Every channel of the buffer equalised: one run over all its samples, which the compiler widens.
        if (preamp != 1.0 && c == channels) applyPreamp(preamp, data, 1, frames * channels);
        else if (preamp != 1.0)
            for (uint32_t done = 0; done < c; ++done) applyPreamp(preamp, data + done, channels, frames);
        running += int(channels);
    }
}

void processCompare(const EqualizerKernel& a, const EqualizerCompareKernel& ck, bool keepBothWarm,
                    hal::AudioBufferList& output) noexcept {
    if (!a.exists() || !ck.exists()) {
        process(a, output);
        return;
    }
    int total = 0;
    uint32_t F = 0;
    bool seenFirst = false;
    for (uint32_t b = 0; b < output.numberBuffers; ++b) {
        const hal::AudioBuffer& buffer = output.buffers[b];
        if (buffer.numberChannels == 0 || buffer.data == nullptr) continue;
        total += int(buffer.numberChannels);
        if (!seenFirst) {
            F = buffer.dataByteSize / (buffer.numberChannels * 4);
            seenFirst = true;
        }
    }
    double* state = ck.state;
    const double u = ck.selector->load(std::memory_order_relaxed) >= 0.5f ? 1.0 : 0.0;
    // A stored position outside 0 to 1, or NaN, counts as already at the target, so no fade starts
    // from it.
    const double t = (state[0] >= 0 && state[0] <= 1) ? state[0] : u;

    const bool settled = (t >= 1 && u == 1) || (t <= 0 && u == 0);
    bool both = keepBothWarm || !settled;
    // Running both needs a copy in scratch, so an empty or too long cycle runs the selected slot
    // alone and the position jumps to it.
    if (both && !(F >= 1 && F <= uint32_t(ck.capacity))) both = false;

    if (!both) {
        if (u == 0) {
            // A count of 0 marks a slot that has sat out while the other ran alone. Its delay
            // words are stale, so it starts cold; zeroing the other slot's count below marks that
            // one the same way.
            if (state[1] == 0) a.coldStart();
            process(a, output);
            state[0] = 0;
            state[1] += F;
            state[2] = 0;
        } else {
            if (state[2] == 0) ck.b.coldStart();
            process(ck.b, output);
            state[0] = 1;
            state[1] = 0;
            state[2] += F;
        }
        return;
    }

    if (state[1] == 0) a.coldStart();
    if (state[2] == 0) ck.b.coldStart();
    const int C = std::min({a.channels, ck.b.channels, total, 2});
    const int width = std::max(C, 1);

    // Slot B's copy of the first C channels, interleaved.
    std::fill(ck.scratch, ck.scratch + size_t(F) * width, 0.0f);
    // Gives the copy and the mix the same channel order and numbering, so each channel is blended
    // with its own copy. A buffer shorter than F is visited only to its own end.
    auto eachMixedChannel = [&](auto visit) {
        int running = 0;
        for (uint32_t b = 0; b < output.numberBuffers && running < C; ++b) {
            const hal::AudioBuffer& buffer = output.buffers[b];
            if (buffer.numberChannels == 0 || buffer.data == nullptr) continue;
            const uint32_t frames = std::min(F, buffer.dataByteSize / (buffer.numberChannels * 4));
            for (uint32_t c = 0; c < buffer.numberChannels && running < C; ++c, ++running)
                visit(static_cast<float*>(buffer.data) + c, buffer.numberChannels, frames, running);
        }
    };
    // The copy has to be taken before slot A is processed, which overwrites the output in place.
    eachMixedChannel([&](float* data, uint32_t stride, uint32_t frames, int channel) {
        for (uint32_t f = 0; f < frames; ++f) ck.scratch[size_t(f) * width + channel] = data[size_t(f) * stride];
    });

    process(a, output);
    hal::AudioBuffer scratchBuffer{uint32_t(width), uint32_t(F * width * 4), ck.scratch};
    hal::AudioBufferList scratchList{1, &scratchBuffer};
    process(ck.b, scratchList);

    // Frames the target slot ran before this cycle. Until they reach warmUpFrames the position
    // holds still and the new slot's filters settle unheard: with 480 warm-up frames and 512-frame
    // cycles, a cold slot runs one whole cycle first and the fade begins in the second.
    const double targetRuns = u == 1 ? state[2] : state[1];
    const bool ramping = t != u && targetRuns >= ck.warmUpFrames;
    const double stepSize = 1.0 / ck.rampFrames;
    double position = t;
    bool mixed = false;
    eachMixedChannel([&](float* data, uint32_t stride, uint32_t frames, int channel) {
        double p = t;
        for (uint32_t f = 0; f < frames; ++f) {
            // Moves before the frame is mixed: with rampFrames 4, a fade from A to B weights B by
            // 0.25, 0.5, 0.75 and 1. The clamp at u ends the fade; an unfinished one goes on next
            // cycle from state[0].
            if (ramping) p = u > p ? std::min(p + stepSize, u) : std::max(p - stepSize, u);
            float& out = data[size_t(f) * stride];
            out = float((1 - p) * double(out) + p * double(ck.scratch[size_t(f) * width + channel]));
        }
        position = p;
        mixed = true;
    });
    if (!mixed && ramping && C == 0) position = u;
    state[0] = position;
    // Both slots ran, so both counts grow and neither starts cold next time.
    state[1] += F;
    state[2] += F;
}

}  // namespace Equalizer

}  // namespace quill
