#pragma once
// What the processor offers the kernels' wide paths. Settled at start-up, so the IO thread only reads a flag.

namespace quill::dsp {

// 256-bit AVX registers, usable by this program (processor and system).
bool hasAvx() noexcept;

}  // namespace quill::dsp
