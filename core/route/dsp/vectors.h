#pragma once
// The compiler's generic vectors of N lanes, for kernels written once for several register widths.
// (A vector size that depends on a template parameter is not accepted by every compiler, hence one
// specialisation per width.) On a register of the width they fill only where the caller's target allows
// it; otherwise the compiler splits them.

namespace quill::dsp {

template <typename T, int N> struct Vector;
// N floats that may start at any float boundary, for loads from sample buffers.
template <int N> struct UnalignedFloats;

#define QUILL_VECTOR(T, N)                                                                                       \
    template <> struct Vector<T, N> {                                                                            \
        typedef T type __attribute__((vector_size(sizeof(T) * N)));                                              \
    };
QUILL_VECTOR(double, 4)
QUILL_VECTOR(double, 8)
QUILL_VECTOR(float, 4)
QUILL_VECTOR(float, 8)
QUILL_VECTOR(float, 16)
QUILL_VECTOR(long long, 4)
QUILL_VECTOR(long long, 8)
#undef QUILL_VECTOR

#define QUILL_UNALIGNED(N)                                                                                       \
    template <> struct UnalignedFloats<N> {                                                                      \
        typedef float type __attribute__((vector_size(4 * N), aligned(4), __may_alias__));                       \
    };
QUILL_UNALIGNED(4)
QUILL_UNALIGNED(8)
QUILL_UNALIGNED(16)
#undef QUILL_UNALIGNED

template <typename T, int N> using VectorOf = typename Vector<T, N>::type;

}  // namespace quill::dsp
