#pragma once
// Property reads for the query namespaces, which never throw: a failed read gives the fallback the
// caller names.

#include "core/hardware/ca_property.h"

#include <optional>
#include <string>
#include <vector>

namespace quill::PropertyFallback {

template <typename T>
T valueOr(uint32_t object, const hal::PropertyAddress& address, T fallback) {
    try {
        return CAProperty::value<T>(object, address, fallback);
    } catch (const CAError&) {
        return fallback;
    }
}

// Absent when the read fails.
template <typename T>
std::optional<T> value(uint32_t object, const hal::PropertyAddress& address, T seed = T{}) {
    try {
        return CAProperty::value<T>(object, address, seed);
    } catch (const CAError&) {
        return std::nullopt;
    }
}

// Empty when the read fails.
template <typename T>
std::vector<T> arrayOrEmpty(uint32_t object, const hal::PropertyAddress& address) {
    try {
        return CAProperty::array<T>(object, address);
    } catch (const CAError&) {
        return {};
    }
}

// Absent when the read fails or hands over a null string.
inline std::optional<std::string> string(uint32_t object, const hal::PropertyAddress& address) {
    try {
        return CAProperty::string(object, address);
    } catch (const CAError&) {
        return std::nullopt;
    }
}

}  // namespace quill::PropertyFallback
