#pragma once
// JSON as the settings and scenes files use it: pretty-printed with sorted keys, 32-bit floats in their
// shortest form, strict about types when reading (a Bool is not a number, 12.5 is not an integer) and
// with a bounded nesting depth so hostile files cannot exhaust the stack.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quill::json {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects a reader accepts.
inline constexpr int kMaxDepth = 64;

// A value that JSON cannot hold (a non-finite number).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses UTF-8 JSON text; nothing when it is not JSON or nests deeper than kMaxDepth.
std::optional<Json> parse(std::string_view text);
// Pretty-printed (two-space indent) with sorted keys; bytes that are not UTF-8 become U+FFFD.
std::string dump(const Json& value);

// Numbers for writing. The float form is the shortest decimal that reads back as the same float
// (0.1f is written 0.1). Both throw EncodeError for infinities and not-a-number.
Json number(float value);
Json number(double value);

// Strict value readers: nothing when the value has another JSON type or does not fit.
std::optional<bool> asBool(const Json& v);
std::optional<std::string> asString(const Json& v);
std::optional<double> asDouble(const Json& v);
std::optional<float> asFloat(const Json& v);
std::optional<int64_t> asInteger(const Json& v);
// An array of strings read whole: nothing when it is not an array or any element is not a string.
std::optional<std::vector<std::string>> asStringArray(const Json& v);

// The value under `key` of an object, or nullptr when `object` is not an object, the key is missing
// or its value is null.
const Json* member(const Json& object, std::string_view key);

// Keyed versions of the readers above.
std::optional<bool> readBool(const Json& object, std::string_view key);
std::optional<std::string> readString(const Json& object, std::string_view key);
std::optional<double> readDouble(const Json& object, std::string_view key);
std::optional<float> readFloat(const Json& object, std::string_view key);
std::optional<int64_t> readInteger(const Json& object, std::string_view key);

// Array of strings for writing.
Json stringArray(const std::vector<std::string>& values);

// What of `original` is not kept in `rewritten` (the same data read and written back): the paths of
// members, elements and values that are missing or different, such as "routes[1]" or
// "routes[0].volume". Null counts as nothing written; numbers are compared as the 32-bit floats they
// are stored as. An array that lost elements is matched in order, a kept element against the next one.
// At most `limit` paths are listed; `more` (when given) counts the others.
std::vector<std::string> notKept(const Json& original, const Json& rewritten, size_t limit = 20,
                                 size_t* more = nullptr);

}  // namespace quill::json
