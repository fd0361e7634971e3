#pragma once
// Lenient reading: a value that cannot be read becomes "unset" instead of failing what contains it, so a
// list or map of lenient values always reads as a whole, dropping its bad elements one by one.

#include "core/state/json_coding.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill {

template <class T>
struct Lenient {
    std::optional<T> value;

    // `decode` is any callable Json -> std::optional<T>; an exception it throws also counts as unreadable.
    template <class Decode>
    static Lenient read(const json::Json& v, Decode&& decode) {
        try {
            return Lenient{decode(v)};
        } catch (...) {
            return Lenient{};
        }
    }

    // The readable elements of an array, in order. `dropped` (when given) counts the unreadable ones.
    template <class Decode>
    static std::vector<T> readList(const json::Json& array, Decode&& decode, size_t* dropped = nullptr) {
        std::vector<T> out;
        if (!array.is_array()) return out;
        out.reserve(array.size());
        for (const json::Json& element : array) {
            Lenient item = read(element, decode);
            if (item.value) {
                out.push_back(std::move(*item.value));
            } else if (dropped != nullptr) {
                ++*dropped;
            }
        }
        return out;
    }

    // The readable entries of an object, keyed as written.
    template <class Decode>
    static std::map<std::string, T> readMap(const json::Json& object, Decode&& decode) {
        std::map<std::string, T> out;
        if (!object.is_object()) return out;
        for (auto it = object.begin(); it != object.end(); ++it) {
            Lenient item = read(it.value(), decode);
            if (item.value) out.emplace(it.key(), std::move(*item.value));
        }
        return out;
    }
};

}  // namespace quill
