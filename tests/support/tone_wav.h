#pragma once
// A sine tone as 16-bit stereo WAV data, for tests that play a sound through an audio server.

#include <cstdint>
#include <vector>

namespace quill::test {

std::vector<uint8_t> toneWAV(double seconds, double hz, float amplitude, uint32_t rate = 48000);

}  // namespace quill::test
