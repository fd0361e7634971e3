#pragma once
// The engine's one road to the audio server's object properties: typed reads, writes and existence
// tests, every failure a thrown CAError. Stateless; each operation is one server call (two for lists).

#include "platform/audioserver/audio_server.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

namespace quill {

inline constexpr hal::ObjectID kSystemObject = 1;

// A status as its four characters in single quotes when all four bytes are printable, else in decimal.
std::string fourCC(int32_t status);

// The error of a failed audio-server step.
class CAError : public std::exception {
public:
    enum class Kind { status, message };
    static CAError status(std::string label, int32_t status);
    static CAError message(std::string text);

    Kind kind() const { return kind_; }
    const std::string& label() const { return text_; }  // the call label (status) or the text (message)
    int32_t statusCode() const { return status_; }
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    CAError(Kind kind, std::string text, int32_t status);
    Kind kind_;
    std::string text_;
    int32_t status_;
    std::string description_;
};

// Returns when the status is 0; otherwise throws CAError::status(label, status).
void check(const std::string& label, int32_t status);

namespace CAProperty {

hal::PropertyAddress address(hal::FourCharCode selector, hal::FourCharCode scope = hal::kScopeGlobal,
                             uint32_t element = hal::kElementMain);

bool has(hal::ObjectID object, const hal::PropertyAddress& address);
uint32_t dataSize(hal::ObjectID object, const hal::PropertyAddress& address);

// Reads a fixed-size plain value. The default seeds the storage but is never returned on failure.
template <typename T>
T value(hal::ObjectID object, const hal::PropertyAddress& address, T defaultValue) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= UINT32_MAX);
    T result = defaultValue;
    uint32_t size = sizeof(T);
    check("AudioObjectGetPropertyData", hal::server().getPropertyData(object, address, 0, nullptr, &size, &result));
    return result;
}

// Reads a list. A list that shrank between the size query and the read is cut to what was filled.
template <typename T>
std::vector<T> array(hal::ObjectID object, const hal::PropertyAddress& address) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>);
    uint32_t bytes = dataSize(object, address);
    size_t count = bytes / sizeof(T);
    if (count == 0) return {};
    std::vector<T> list(count);
    // The room handed over is the list's own storage, never more, even when the announced size is not
    // a whole number of elements.
    auto size = uint32_t(count * sizeof(T));
    check("AudioObjectGetPropertyData[array]",
          hal::server().getPropertyData(object, address, 0, nullptr, &size, list.data()));
    list.resize(std::min<size_t>(count, size / sizeof(T)));
    return list;
}

std::string string(hal::ObjectID object, const hal::PropertyAddress& address);

template <typename T>
void setValue(hal::ObjectID object, const hal::PropertyAddress& address, const T& value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= UINT32_MAX);
    T copy = value;
    check("AudioObjectSetPropertyData", hal::server().setPropertyData(object, address, 0, nullptr, sizeof(T), &copy));
}

}  // namespace CAProperty

}  // namespace quill
