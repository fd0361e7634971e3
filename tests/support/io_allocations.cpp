/*
 * Replaces the program's global operator new and delete so that allocations made while
 * hal::inIOBlock() holds are counted. The forms of new share allocate(), which counts and then
 * takes memory from malloc or aligned_alloc; free() accepts both, so the forms of delete need no
 * distinction. The throwing forms turn a null result into std::bad_alloc, and the nothrow forms
 * hand it back. A test resets the count, runs its work and reads the count; direct calls to malloc
 * do not show in it.
 */
#include "tests/support/io_allocations.h"

#include "platform/audioserver/io_thread.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quill::test {

namespace detail {
// Atomic because several threads may allocate, and constant-initialised, so it is ready for
// allocations made by other static initialisers.
std::atomic<uint64_t> counted{0};

void* allocate(std::size_t size, std::size_t alignment = 0) {
    // Counted before the memory is requested, so a failed allocation counts too. Relaxed order is
    // enough, as no other data is published through the counter.
    if (hal::inIOBlock()) counted.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing forms would take for a failure.
    if (size == 0) size = 1;
    // aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become
    // 128. An alignment that malloc already meets, or the default 0, goes to malloc.
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    return p;
}
}  // namespace detail

uint64_t ioAllocations() { return detail::counted.load(); }
void resetIOAllocations() { detail::counted.store(0); }

}  // namespace quill::test

using quill::test::detail::allocate;



void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, std::size_t(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, std::size_t(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
