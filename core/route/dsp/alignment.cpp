/*
 * Turns output latencies into delays in seconds, those into frames, and runs the delay itself on a
 * ring of stereo frames. The ring is exactly as long as the delay, so each step swaps the incoming
 * frame with the one stored a full delay earlier. Along the way process counts the silent frames
 * written, from which isDrained tells whether any sound is still held.
 */
#include "core/route/dsp/alignment.h"

#include "core/route/dsp/blocks.h"
#include "core/route/dsp/buffer_channels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quill {

DelayKernel::DelayKernel(int64_t requested) : frames(int(std::clamp<int64_t>(requested, 0, Alignment::maxDelayFrames))) {
    state = dsp::allocateBlock<int64_t>(2);
    if (frames > 0) {
        try {
            ring = dsp::allocateBlock<float>(size_t(frames) * 2);
        } catch (...) {
            // Without this the state block would leak, as the caller never gets a kernel to
            // deallocate.
            dsp::freeBlock(state);
            throw;
        }
    }
}

bool DelayKernel::isDrained() const {
    // Once as many silent frames in a row have been written as the ring holds, each entry has been
    // overwritten with zeros.
    return frames <= 0 || state == nullptr || dsp::loadShared(state[1]) >= frames;
}

// Copies share these blocks, so call it on one copy only, after the last use of any of them.
void DelayKernel::deallocate() {
    dsp::freeBlock(ring);
    dsp::freeBlock(state);
}

namespace Alignment {

// 0.2 s and 300 ms give 0.5 s; 1.4 s and 300 ms stop at 1.5 s.
double totalDelay(double automatic, int64_t manualMilliseconds) {
    const double a = (std::isfinite(automatic) && automatic >= 0) ? automatic : 0;
    const double m = manualMilliseconds > 0 ? double(manualMilliseconds) / 1000.0 : 0;
    return std::min(a + m, maxDelaySeconds);
}

std::vector<double> delays(const std::vector<double>& latencies) {
    std::vector<double> clean;
    clean.reserve(latencies.size());
    // An unusable latency counts as 0 but keeps its place, so results line up with the input.
    for (double l : latencies) clean.push_back((std::isfinite(l) && l > 0) ? l : 0.0);
    if (clean.empty()) return {};
    const double slowest = *std::max_element(clean.begin(), clean.end());
    std::vector<double> result;
    result.reserve(clean.size());
    for (double l : clean) {
        double d = std::min(slowest - l, maxDelaySeconds);
        // Latencies of 0.0104 and 0.15 s differ by 0.1396 s, so the faster output waits 0.140 s
        // and the slower 0.
        d = std::round(d / quantumSeconds) * quantumSeconds;
        result.push_back(d < quantumSeconds ? 0.0 : d);
    }
    return result;
}

int frames(double seconds, double rate) {
    if (!(seconds > 0) || !std::isfinite(seconds) || !(rate > 0)) return 0;
    const double v = seconds * rate;
    // Written as a negation so that the limit is settled before lround sees a value too large to
    // convert.
    if (!(v < maxDelayFrames)) return maxDelayFrames;
    return int(std::lround(v));
}

void process(const DelayKernel& kernel, hal::AudioBufferList& output) noexcept {
    if (kernel.ring == nullptr || kernel.frames <= 0 || kernel.state == nullptr) return;
    const dsp::ChannelPair pair = dsp::positionalPair(output);
    if (!pair.first) return;
    const int64_t length = kernel.frames;
    int64_t pos = kernel.state[0];
    if (pos < 0 || pos >= length) pos = 0;
    int64_t run = kernel.state[1];
    constexpr int64_t longest = std::numeric_limits<int64_t>::max() - 1;
    float* ring = kernel.ring;
    const dsp::Channel left = pair.first, right = pair.second;
    if (dsp::interleavedPair(left, right)) {
        // An interleaved pair has the ring's own layout: whole runs up to the ring's end trade places.
        for (uint32_t i = 0; i < pair.frames;) {
            // A run ends at the buffer's or the ring's end. With a ring of 100 frames at position
            // 0, a buffer of 256 takes runs of 100, 100 and 56.
            const int64_t k = std::min<int64_t>(pair.frames - i, length - pos);
            float* data = left.data + 2 * size_t(i);
            float* entry = ring + 2 * pos;
            for (int64_t j = 0; j < 2 * k; ++j) {
                const float x = data[j];
                data[j] = entry[j];
                entry[j] = x;
            }
            int64_t quiet = 0;  // frames at the end of the run whose two samples are both 0
            while (quiet < k && entry[2 * (k - 1 - quiet)] == 0 && entry[2 * (k - 1 - quiet) + 1] == 0) ++quiet;
            // A wholly silent run adds to the count, stopping short of overflow; otherwise only
            // its silent tail counts. From 500, a run of 100 gives 600 if silent, or 30 if only
            // its last 30 frames are.
            run = quiet < k ? quiet : run > longest - k ? longest : run + k;
            pos = pos + k == length ? 0 : pos + k;
            i += uint32_t(k);
        }
        kernel.state[0] = pos;
        // Stored as shared because isDrained reads this word from the main thread; the position is
        // used only here.
        dsp::storeShared(kernel.state[1], run);
        return;
    }
    for (uint32_t i = 0; i < pair.frames; ++i) {
        const float x = left[i];
        // A missing right channel is stored as 0, so silence then depends on the left alone.
        const float y = right ? right[i] : 0.0f;
        float* entry = ring + 2 * pos;
        left[i] = entry[0];
        if (right) right[i] = entry[1];
        entry[0] = x;
        entry[1] = y;
        run = (x == 0 && y == 0) ? std::min(run + 1, longest) : 0;
        if (++pos == length) pos = 0;
    }
    kernel.state[0] = pos;
    dsp::storeShared(kernel.state[1], run);
}

}  // namespace Alignment

}  // namespace quill
