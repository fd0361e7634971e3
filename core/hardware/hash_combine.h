#pragma once
// Folding several field hashes into one, for records that are used as set members or map keys.

#include <cstddef>
#include <functional>

namespace quill {

template <typename... Fields>
size_t hashFields(const Fields&... fields) {
    size_t seed = 0;
    ((seed ^= std::hash<Fields>{}(fields) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)), ...);
    return seed;
}

}  // namespace quill
