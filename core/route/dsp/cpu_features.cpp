#include "core/route/dsp/cpu_features.h"

namespace quill::dsp {

namespace {

const bool kAvx = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}();

}  // namespace

bool hasAvx() noexcept { return kAvx; }

}  // namespace quill::dsp
