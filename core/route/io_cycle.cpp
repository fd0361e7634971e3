/*
 * Carries out one audio cycle: scales the tapped input into the output buffers, then passes the
 * output through the optional stages in place. run works out one gain and hands it to mix, which
 * clears the output, picks the tap buffer and takes a direct stereo loop, a fold to mono or a
 * channel-by-channel walk. The gains reached and whether the cycle fell short stay in the
 * MixKernel, so the next ramp starts where this one stopped; cycles on the same state must
 * therefore run one after another.
 */
#include "core/route/io_cycle.h"

#include "core/route/cells.h"
#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quill::IOCycle {

namespace {

// Slot numbers in the shared shape array, which must hold at least 12 words. kLimited is not
// written here; run passes its address to the limiter.
enum Shape : int {
    kInputBuffers = 0, kInputChannels = 1, kInputFrames = 2, kOutputBuffers = 3, kOutputChannels = 4,
    kOutputFrames = 5, kHeard = 6, kDiffered = 7, kShortCycles = 8, kMismatches = 9, kLimited = 10, kCycles = 11,
};

void put(std::atomic<uint32_t>* shape, int slot, uint32_t value) { shape[slot].store(value, std::memory_order_relaxed); }
// Load and store are separate steps, so the count holds only while one thread writes the slot; it
// wraps to 0 after 4294967295.
void bump(std::atomic<uint32_t>* shape, int slot) {
    shape[slot].store(shape[slot].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool isOn(const std::atomic<uint32_t>* gate) { return gate != nullptr && gate->load(std::memory_order_relaxed) != 0; }

float read(const std::atomic<float>* word, float fallback) {
    return word != nullptr ? word->load(std::memory_order_relaxed) : fallback;
}

bool hasData(const hal::AudioBuffer& b) { return b.data != nullptr; }

// The largest magnitude among the samples, not-a-number ignored; four at a time.
float largestMagnitude(const float* samples, size_t count) {
    typedef float Floats4 __attribute__((vector_size(16), aligned(4), __may_alias__));
    const Floats4 zero = {};
    Floats4 m = zero;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats4 v = *reinterpret_cast<const Floats4*>(samples + i);
        v = v < zero ? -v : v;
        // Comparisons with not-a-number are false, so such a lane keeps the m it had; written as m
        // > v ? m : v it would take the not-a-number.
        m = v > m ? v : m;
    }
    float largest = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    // Of 10 samples the vectors take 0 to 7 and this loop 8 and 9. largest must stay the first
    // argument: std::max returns it when the comparison is false, as with not-a-number.
    for (; i < count; ++i) largest = std::max(largest, std::fabs(samples[i]));
    return largest;
}

// Gains of the cycle, carried between the walk's channels and back into the mix kernel.
struct Gains {
    double left, right;        // current (settled) gains
    double leftTarget, rightTarget;
};

// Input figures come from tap buffer t, output figures from buffer 0 alone. A tap of 480 frames
// against 512 counts as a mismatch and a short cycle, 512 against 480 as a mismatch only.
// kDiffered, once set, is not cleared here.
void recordShape(std::atomic<uint32_t>* shape, const hal::AudioBufferList& input, const hal::AudioBufferList& output,
                 uint32_t t) {
    const bool haveInput = input.numberBuffers > 0, haveOutput = output.numberBuffers > 0;
    const uint32_t tapFrames = haveInput ? dsp::frameCount(input.buffers[t]) : 0;
    const uint32_t outFrames = haveOutput ? dsp::frameCount(output.buffers[0]) : 0;
    put(shape, kInputBuffers, input.numberBuffers);
    put(shape, kInputChannels, haveInput ? input.buffers[t].numberChannels : 0);
    put(shape, kInputFrames, tapFrames);
    put(shape, kOutputBuffers, output.numberBuffers);
    put(shape, kOutputChannels, haveOutput ? output.buffers[0].numberChannels : 0);
    put(shape, kOutputFrames, outFrames);
    bump(shape, kCycles);
    if (haveInput && haveOutput && tapFrames != outFrames) {
        put(shape, kDiffered, 1);
        bump(shape, kMismatches);
        if (tapFrames < outFrames) bump(shape, kShortCycles);
    }
}

// One channel of the mix: out = in x gain x short-cycle shaping. The gain ramps and the shaped edges
// are walked frame by frame; in between, where neither applies, a plain scale.
void scaleChannel(const float* src, uint32_t srcStride, float* dst, uint32_t dstStride, uint32_t frames,
                  uint32_t wanted, double& current, double step, double target, bool shaped, bool afterShort) {
    // Frames before rampIn and from rampOut on get the underrun shaping. If underrunRamp were 64,
    // 400 frames of 512 wanted after a short cycle would shape 0 to 63 and 336 to 399. With only
    // 100 frames the ranges overlap (64 and 36), so the middle loops are skipped and each frame is
    // still written once.
    const uint32_t rampIn = shaped && afterShort ? std::min<uint32_t>(frames, MixKernel::underrunRamp) : 0;
    const uint32_t rampOut = shaped && frames < wanted ? frames - std::min<uint32_t>(frames, MixKernel::underrunRamp) : frames;
    auto exact = [&](uint32_t f) {
        Dynamics::advance(current, step, target);
        const float u = shaped ? Dynamics::underrunGain(f, frames, wanted, afterShort) : 1.0f;
        dst[size_t(f) * dstStride] = src[size_t(f) * srcStride] * float(current) * u;
    };
    uint32_t f = 0;
    for (; f < rampIn; ++f) exact(f);
    // Stops once the gain equals its target, after which one constant serves the remaining
    // unshaped frames. If the ramp outlasts them, f is already at rampOut and the plain loop does
    // nothing.
    for (; f < rampOut && current != target; ++f) {
        Dynamics::advance(current, step, target);
        dst[size_t(f) * dstStride] = src[size_t(f) * srcStride] * float(current);
    }
    const float g = float(current);
    for (; f < rampOut; ++f) dst[size_t(f) * dstStride] = src[size_t(f) * srcStride] * g;
    for (; f < frames; ++f) exact(f);
}

// Tap channels to output channels in order; channels 0 and 1 ramp with the left and right gains,
// further channels take the plain gain.
bool channelWalk(const hal::AudioBufferList& input, hal::AudioBufferList& output, uint32_t t, float g, Gains& gains,
                 const MixKernel* kernel, bool afterShort) {
    const double stepL = kernel ? Dynamics::plan(*kernel, 0, gains.left, gains.leftTarget) : 0.0;
    const double stepR = kernel ? Dynamics::plan(*kernel, 1, gains.right, gains.rightTarget) : 0.0;
    // j and k point at the next input channel; n counts the output channels fed so far, across
    // buffers. With two mono inputs and one stereo output, n = 0 reads buffer t, then k = 1 is
    // past its only channel, so n = 1 reads buffer t + 1 from k = 0.
    uint32_t j = t, k = 0;
    int n = 0;
    bool shortCycle = false;
    for (uint32_t ob = 0; ob < output.numberBuffers; ++ob) {
        const hal::AudioBuffer& out = output.buffers[ob];
        if (!hasData(out) || out.numberChannels == 0) continue;
        const uint32_t outFrames = dsp::frameCount(out), stride = out.numberChannels;
        float* outData = static_cast<float*>(out.data);
        for (uint32_t ch = 0; ch < stride; ++ch) {
            while (j < input.numberBuffers &&
                   (k >= input.buffers[j].numberChannels || !hasData(input.buffers[j]))) {
                ++j;
                k = 0;
            }
            // Unfed channels keep the zeros mix wrote, and an unfed left or right channel keeps
            // its gain unmoved.
            if (j >= input.numberBuffers) return shortCycle;  // nothing left to feed this or later outputs

            const hal::AudioBuffer& in = input.buffers[j];
            const uint32_t inFrames = dsp::frameCount(in), inStride = in.numberChannels;
            const uint32_t frames = std::min(outFrames, inFrames);
            const float* src = static_cast<const float*>(in.data) + k;
            double current = n == 0 ? gains.left : n == 1 ? gains.right : double(g);
            const double step = n == 0 ? stepL : n == 1 ? stepR : 0.0;
            const double target = n == 0 ? gains.leftTarget : n == 1 ? gains.rightTarget : double(g);
            float* dst = outData + ch;
            scaleChannel(src, inStride, dst, stride, frames, outFrames, current, step, target, kernel != nullptr, afterShort);
            current = Dynamics::settled(current, target);
            if (n == 0) gains.left = current;
            if (n == 1) gains.right = current;
            ++k;
            ++n;
            shortCycle = shortCycle || inFrames < outFrames;
        }
    }
    return shortCycle;
}

// A one-channel output hears the mean of the tap's two channels.
bool monoFoldDown(const hal::AudioBufferList& input, hal::AudioBufferList& output, uint32_t t, float g, float balance,
                  Gains& gains, const MixKernel* kernel, bool afterShort) {
    // With g = 1 and balance 0.5 the side targets are 0.5 and 1, so the mono target is 0.75.
    const double target = balance != 0 ? (gains.leftTarget + gains.rightTarget) / 2 : double(g);
    const double start = kernel ? Dynamics::settled(kernel->gains[0], target) : target;
    const double step = kernel ? Dynamics::plan(*kernel, 0, start, target) : 0.0;
    // Set before the early return below, so that mix stores the same gain for both sides even when
    // the tap has no data.
    gains.left = gains.right = start;

    const hal::AudioBuffer& tap = input.buffers[t];
    if (!hasData(tap)) return false;
    const float* first = static_cast<const float*>(tap.data);
    const float* second = nullptr;
    uint32_t firstStride = std::max(tap.numberChannels, 1u), secondStride = 1;
    uint32_t tapFrames = dsp::frameCount(tap);
    float scale = 1;
    // The second channel is the next interleaved sample or, failing that, the following buffer;
    // with neither, the lone channel passes at full scale. Halving the sum gives the mean: 0.8 and
    // 0.4 become 0.6.
    if (tap.numberChannels >= 2) {
        second = first + 1;
        secondStride = firstStride;
        scale = 0.5f;
    } else if (t + 1 < input.numberBuffers && hasData(input.buffers[t + 1])) {
        const hal::AudioBuffer& next = input.buffers[t + 1];
        second = static_cast<const float*>(next.data);
        secondStride = std::max(next.numberChannels, 1u);
        tapFrames = std::min(tapFrames, dsp::frameCount(next));
        scale = 0.5f;
    }

    bool shortCycle = false;
    double current = start;
    for (uint32_t ob = 0; ob < output.numberBuffers; ++ob) {
        const hal::AudioBuffer& out = output.buffers[ob];
        if (!hasData(out) || out.numberChannels != 1) continue;
        const uint32_t outFrames = dsp::frameCount(out);
        const uint32_t frames = std::min(tapFrames, outFrames);
        float* dst = static_cast<float*>(out.data);
        // Each mono output restarts the ramp from the same gain instead of continuing where
        // another buffer ended.
        current = start;
        for (uint32_t f = 0; f < frames; ++f) {
            Dynamics::advance(current, step, target);
            const float u = kernel ? Dynamics::underrunGain(f, frames, outFrames, afterShort) : 1.0f;
            const float sum = first[size_t(f) * firstStride] + (second ? second[size_t(f) * secondStride] : 0.0f);
            dst[f] = (scale * sum) * float(current) * u;
        }
        shortCycle = shortCycle || tapFrames < outFrames;
    }
    gains.left = gains.right = current;
    return shortCycle;
}

// One interleaved stereo buffer in (the tap) and one out with as many frames, and both gains at their
// targets.
bool settledPair(const hal::AudioBufferList& input, const hal::AudioBufferList& output, uint32_t t, const Gains& gains) {
    // The direct loop in mix uses one frame index and a stride of 2 for both buffers, so layouts
    // and frame counts must match. The gains are compared exactly, since any remaining ramp has to
    // go through the walk.
    if (output.numberBuffers != 1 || t >= input.numberBuffers) return false;
    const hal::AudioBuffer& in = input.buffers[t];
    const hal::AudioBuffer& out = output.buffers[0];
    return hasData(in) && hasData(out) && in.numberChannels == 2 && out.numberChannels == 2 &&
           dsp::frameCount(in) == dsp::frameCount(out) && gains.left == gains.leftTarget &&
           gains.right == gains.rightTarget;
}

}  // namespace

// Input and output must not overlap, since the output is zeroed before the tap is read. Without a
// kernel the gains jump straight to their targets and no edges are shaped.
void mix(const hal::AudioBufferList& input, hal::AudioBufferList& output, float g, float balance, int firstInput,
         std::atomic<uint64_t>* frameCounter, std::atomic<float>* peak, std::atomic<uint32_t>* shape,
         const MixKernel* kernel) noexcept {
    if (kernel != nullptr && !kernel->exists()) kernel = nullptr;
    // Clamped from above first: with 2 buffers, 5 becomes 1 and -3 becomes 0. With no buffers the
    // index goes to -1 and then 0, and no input buffer is read.
    int64_t index = firstInput;
    if (index >= int64_t(input.numberBuffers)) index = int64_t(input.numberBuffers) - 1;
    if (index < 0) index = 0;
    const uint32_t t = uint32_t(index);

    if (shape != nullptr) recordShape(shape, input, output, t);

    uint32_t outputChannels = 0;
    for (uint32_t ob = 0; ob < output.numberBuffers; ++ob) {
        hal::AudioBuffer& out = output.buffers[ob];
        if (!hasData(out)) continue;
        // The early returns and every channel or frame left unfed below rely on this silence.
        std::memset(out.data, 0, out.dataByteSize);
        outputChannels += out.numberChannels;
    }

    const float b = BalanceCell::clamp(balance);
    if (!(g > 0) || !std::isfinite(g)) g = 0;  // negative, not-a-number or infinite
    // Balance only lowers the opposite side: g = 0.8 and b = 0.25 give left 0.75 x 0.8 = 0.6 and
    // right 0.8, as 1.25 is cut to 1.
    Gains gains{0, 0, double(std::min(1 - b, 1.0f) * g), double(std::min(1 + b, 1.0f) * g)};

    bool silent;
    if (kernel) {
        gains.left = Dynamics::settled(kernel->gains[0], gains.leftTarget);
        gains.right = Dynamics::settled(kernel->gains[1], gains.rightTarget);
        // A zero target is not enough here: while either gain is still above 0 the mix goes on, so
        // a ramp down is played to its end instead of being cut off.
        silent = gains.left <= 0 && g <= 0 && gains.right <= 0;
        if (silent) kernel->gains[0] = kernel->gains[1] = gains.left = gains.right = 0;
        dsp::storeShared(kernel->flags[0], silent ? 1u : 0u);
    } else {
        gains.left = gains.leftTarget;
        gains.right = gains.rightTarget;
        silent = gains.leftTarget <= 0 && gains.rightTarget <= 0 && g <= 0;
    }

    if (input.numberBuffers == 0) return;

    const hal::AudioBuffer& tap = input.buffers[t];
    const uint32_t tapFrames = dsp::frameCount(tap);
    // The frame count and the peak come from the unscaled tap and before the silence check, so
    // both keep updating while the output is muted.
    if (frameCounter != nullptr)
        frameCounter->store(frameCounter->load(std::memory_order_relaxed) + tapFrames, std::memory_order_relaxed);
    if (hasData(tap) && tapFrames >= 1) {
        dsp::raisePeak(peak, largestMagnitude(static_cast<const float*>(tap.data), size_t(tapFrames) * tap.numberChannels));
        if (peak != nullptr && shape != nullptr && peak->load(std::memory_order_relaxed) > 0) put(shape, kHeard, 1);
    }

    if (silent) return;

    // flags[1] tells whether the last mixed cycle ran short; a silent cycle leaves it as it was.
    const bool afterShort = kernel && kernel->flags[1] != 0;
    if (kernel && !afterShort && settledPair(input, output, t, gains)) {
        // The common cycle: one stereo buffer in, one out, both gains where they are headed, nothing short.
        // The ramp plans are kept as the walk keeps them; the scaling is the walk's, in one pass.
        Dynamics::plan(*kernel, 0, gains.left, gains.leftTarget);
        Dynamics::plan(*kernel, 1, gains.right, gains.rightTarget);
        const float* src = static_cast<const float*>(tap.data);
        float* dst = static_cast<float*>(output.buffers[0].data);
        const float left = float(gains.left), right = float(gains.right);
        for (uint32_t f = 0; f < tapFrames; ++f) {
            dst[2 * f] = src[2 * f] * left;
            dst[2 * f + 1] = src[2 * f + 1] * right;
        }
        kernel->gains[0] = gains.left;
        kernel->gains[1] = gains.right;
        kernel->flags[1] = 0;
        return;
    }
    // The count spans all outputs with data, so two mono buffers take the walk as left and right
    // rather than the fold.
    const bool shortCycle = outputChannels == 1
                                ? monoFoldDown(input, output, t, g, b, gains, kernel, afterShort)
                                : channelWalk(input, output, t, g, gains, kernel, afterShort);
    // The next cycle's ramps start from these gains, and its first frames are shaped if this one
    // was short.
    if (kernel) {
        kernel->gains[0] = gains.left;
        kernel->gains[1] = gains.right;
        kernel->flags[1] = shortCycle ? 1u : 0u;
    }
}

void run(const IOCycleState& s, const hal::AudioBufferList& input, hal::AudioBufferList& output) noexcept {
    const float loudness = s.loudness.exists() ? Loudness::process(s.loudness, s.loudnessCell, input, s.firstInput) : 1.0f;
    const float volume = read(s.volume, 1), fade = read(s.fade, 1), duck = read(s.duck, 1);
    const float balance = read(s.balance, 0);
    const float g = loudness * ((volume * fade) * duck);
    mix(input, output, g, balance, s.firstInput, s.frames, s.inputPeak, s.shape, &s.mix);
    if (s.channelMode != ChannelMode::stereo) apply(s.channelMode, output);
    if (s.crossover.exists()) CrossoverKernel::process(s.crossover, output);
    // These two analysers read the output before the equaliser, while bandMeter reads it after the
    // delay, so moving a stage changes what they measure.
    if (s.visuals.exists() && isOn(s.visualsGate)) Analyser::process(s.visuals, output);
    if (s.spectrum.exists() && isOn(s.bandMeterGate)) Analyser::process(s.spectrum, output);
    if (s.equalizer.exists()) {
        if (s.compare.exists()) Equalizer::processCompare(s.equalizer, s.compare, isOn(s.bandMeterGate), output);
        else Equalizer::process(s.equalizer, output);
    }
    // Runs after the equaliser so that any boost made there is still subject to the limiter.
    if (s.mix.exists()) Dynamics::limit(s.mix, output, s.shape != nullptr ? &s.shape[kLimited] : nullptr);
    if (s.delay.exists()) Alignment::process(s.delay, output);
    Dynamics::scanPeaks(output, s.peakLeft, s.peakRight);
    if (s.bandMeter.exists() && isOn(s.bandMeterGate)) Analyser::process(s.bandMeter, output);
}

}  // namespace quill::IOCycle
