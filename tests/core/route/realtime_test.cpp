// The whole chain on a real-time thread makes no heap allocation: each cycle runs inside an IO-block span,
// in which the test programs' allocation hook counts every allocation.

#include "tests/core/route/whole_chain.h"
#include "tests/support/io_allocations.h"

#include "platform/audioserver/io_thread.h"

#include <gtest/gtest.h>

#include <optional>

TEST(RealtimeChain, EveryStageOnAllocatesNothingOnTheIOThread) {
    quill::testing::WholeChain whole;
    quill::test::resetIOAllocations();
    std::optional<quill::hal::IOBlockScope> block;  // touched only by the IO thread
    quill::testing::playOnRealtimeThread(whole, 1500, [&] { block.emplace(); }, [&] { block.reset(); });
    EXPECT_EQ(quill::test::ioAllocations(), 0u);
    EXPECT_FALSE(whole.sawBadSample());
    EXPECT_EQ(whole.chain().meter.shape(quill::MeterCell::cycles), 1500u);
    // The count does see an allocation made inside the span.
    {
        quill::hal::IOBlockScope span;
        auto* volatile probe = new int(1);
        delete probe;
    }
    EXPECT_EQ(quill::test::ioAllocations(), 1u);
}
