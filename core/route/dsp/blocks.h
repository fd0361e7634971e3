#pragma once
// Raw memory blocks of the real-time kernels, and the words in them that two threads share.
// A kernel's blocks are allocated zeroed on the main thread before its device starts and freed there
// after the IO callback is gone; the IO thread only reads and writes them.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quill::dsp {

// A zeroed block of `count` values; throws std::bad_alloc when the system refuses.
template <typename T> T* allocateBlock(size_t count) {
    void* p = std::calloc(count == 0 ? 1 : count, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
}

template <typename T> void freeBlock(T*& block) {
    std::free(block);
    block = nullptr;
}

// A word of a kernel block that the other thread reads (or writes) while the IO callback runs: one
// aligned word accessed without ordering beyond the word itself.
template <typename T> T loadShared(const T& word) noexcept {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <typename T> void storeShared(T& word, T value) noexcept {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// The IO thread's side of a peak word: raise it to `value` when that is larger (the main thread zeroes
// it when it reads it).
inline void raisePeak(std::atomic<float>* word, float value) noexcept {
    if (word != nullptr && value > word->load(std::memory_order_relaxed)) word->store(value, std::memory_order_relaxed);
}

static_assert(std::atomic_ref<double>::is_always_lock_free && std::atomic_ref<float>::is_always_lock_free &&
              std::atomic_ref<long long>::is_always_lock_free);

}  // namespace quill::dsp
