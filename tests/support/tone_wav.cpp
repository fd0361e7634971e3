/*
 * Builds a whole WAV file in memory, a 44-byte header and then 16-bit stereo frames with the same
 * sine sample in both channels.
 */
#include "tests/support/tone_wav.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace quill::test {

std::vector<uint8_t> toneWAV(double seconds, double hz, float amplitude, uint32_t rate) {
    // A part of a frame is dropped. Half a second at 48000 Hz gives 24000 frames, so 96044 bytes.
    auto frames = uint32_t(seconds * rate);
    std::vector<uint8_t> b(44 + size_t(frames) * 4);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    std::memcpy(&b[0], "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 bytes.
    put32(4, uint32_t(b.size() - 8));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&b[36], "data", 4);
    put32(40, frames * 4);
    for (uint32_t f = 0; f < frames; ++f) {
        // The amplitude must stay within -1 to 1, or the peak no longer fits an int16_t.
        auto v = int16_t(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * f / rate)));
        put16(44 + size_t(f) * 4, uint16_t(v));
        put16(46 + size_t(f) * 4, uint16_t(v));
    }
    return b;
}

}  // namespace quill::test
