#pragma once
// Which register width the kernels' wide paths use. The processor is asked once at start-up; each kernel
// copies the answer when it is made, so the IO thread only reads a field of its kernel.

namespace quill::dsp {

enum class WidePath {
    baseline,  // the x86-64 baseline (128-bit registers), or plain code elsewhere
    avx,       // 256-bit registers
    avx512,    // 512-bit registers (AVX-512 F)
};

// The widest path this processor and system offer.
WidePath widestPath() noexcept;
// Whether the processor and system offer this path.
bool offers(WidePath path) noexcept;
const char* describe(WidePath path) noexcept;

}  // namespace quill::dsp
