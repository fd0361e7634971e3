#pragma once
// Test hook: counts heap allocations made inside IO blocks (the span hal::IOBlockScope marks on the
// IO thread). Linked into every test program; engine tests assert that the count stays at zero.

#include <cstdint>

namespace quill::test {

uint64_t ioAllocations();
void resetIOAllocations();

}  // namespace quill::test
