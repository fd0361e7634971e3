/*
 * Asks the processor once, during static initialisation, which wide registers it offers;
 * widestPath and offers then answer from that stored result.
 */
#include "core/route/dsp/cpu_features.h"

namespace quill::dsp {

namespace {

struct Offered {
    bool avx = false;
    bool avx512 = false;
};

// __builtin_cpu_supports also checks that the system saves the wider registers.
const Offered kOffered = [] {
    Offered o;
#if defined(__x86_64__) || defined(__i386__)
    // Needed because this initialiser may run before the compiler runtime has set up its own
    // feature data.
    __builtin_cpu_init();
    o.avx = __builtin_cpu_supports("avx") != 0;
    // Requiring AVX too means that a processor offering the 512-bit path also offers the 256-bit
    // one.
    o.avx512 = o.avx && __builtin_cpu_supports("avx512f") != 0;
#endif
    return o;
}();

}  // namespace

WidePath widestPath() noexcept {
    return kOffered.avx512 ? WidePath::avx512 : kOffered.avx ? WidePath::avx : WidePath::baseline;
}

bool offers(WidePath path) noexcept {
    switch (path) {
    case WidePath::baseline: return true;
    case WidePath::avx: return kOffered.avx;
    case WidePath::avx512: return kOffered.avx512;
    }
    return false;
}

const char* describe(WidePath path) noexcept {
    switch (path) {
    case WidePath::baseline: return "baseline";
    case WidePath::avx: return "AVX";
    case WidePath::avx512: return "AVX-512";
    }
    return "?";
}

}  // namespace quill::dsp
