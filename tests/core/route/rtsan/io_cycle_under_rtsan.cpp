// The whole chain under RealtimeSanitizer: each IO cycle runs in a real-time context, and any allocation,
// free, lock or blocking call inside one is reported and ends the program with a failure status.

#include "tests/core/route/whole_chain.h"

#include <cstdio>

extern "C" {
void __rtsan_init();
void __rtsan_realtime_enter();
void __rtsan_realtime_exit();
}

int main() {
    __rtsan_init();
    quill::testing::WholeChain whole;
    quill::testing::playOnRealtimeThread(whole, 1500, [] { __rtsan_realtime_enter(); }, [] { __rtsan_realtime_exit(); });
    if (whole.sawBadSample()) {
        std::fprintf(stderr, "the chain produced a sample out of range\n");
        return 1;
    }
    std::printf("RealtimeSanitizer: 1500 IO cycles of the whole chain, no real-time violation\n");
    return 0;
}
