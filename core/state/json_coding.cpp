/*
 * Converts between JSON text and values, reads values with strict type checks, and reports what a
 * rewrite lost. The keyed readers find a value through member() and hand it to the matching as...
 * function, so a missing key, a null and a wrong type all come back as nothing. notKept() walks
 * the original beside the rewritten value and collects paths; anything extra in the rewritten one
 * goes unreported.
 */
#include "core/state/json_coding.h"

#include "core/state/unicode_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quill::json {

std::optional<Json> parse(std::string_view text) {
    bool tooDeep = false;
    Json::parser_callback_t guard = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
        // Depth counts the enclosing containers, starting at 0 for the outermost, so 64 levels
        // pass and the 65th sets the flag. Returning false merely makes the library leave a value
        // out of its parent, hence the flag is also tested after parsing.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxDepth) {
            tooDeep = true;
        }
        return !tooDeep;
    };
    Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Widening 0.1f directly would write 0.10000000149011612. to_chars() gives the shortest text,
// "0.1", and reading that as a double yields a value that is written as 0.1.
Json number(float value) {
    if (!std::isfinite(value)) throw EncodeError("a number that is not finite cannot be written");
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double shortest = 0;
    auto read = std::from_chars(buffer, written.ptr, shortest);
    if (read.ec != std::errc()) return Json(static_cast<double>(value));
    return Json(shortest);
}

Json number(double value) {
    if (!std::isfinite(value)) throw EncodeError("a number that is not finite cannot be written");
    return Json(value);
}

std::optional<bool> asBool(const Json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

std::optional<std::string> asString(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<double> asDouble(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
        double d = v.get<double>();
        // Parsed text cannot yield an infinity, but a Json built in code can hold one.
        if (std::isfinite(d)) return d;
    }
    return std::nullopt;
}

std::optional<float> asFloat(const Json& v) {
    auto d = asDouble(v);
    // The range is checked while still a double, because converting a value such as 1e39 to float
    // is undefined.
    if (!d || std::fabs(*d) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*d);
}

std::optional<int64_t> asInteger(const Json& v) {
    // Tested first because is_number_integer() is true for unsigned values too, and reading one
    // above the int64_t maximum as signed would wrap it to a negative number.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        // A whole number written with a fraction part (12.0) is an integer; 12.5 is not.
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        // The lower bound, -2^63, fits and is allowed. The upper one, 2^63, is one more than
        // int64_t holds, so equality is refused there.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> asStringArray(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& element : v) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

// The pointer leads into object and is valid only while that lives and the member stays in place.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

namespace {
template <class T, class F>
std::optional<T> readWith(const Json& object, std::string_view key, F f) {
    const Json* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    return f(*v);
}
}  // namespace

std::optional<bool> readBool(const Json& object, std::string_view key) { return readWith<bool>(object, key, asBool); }
std::optional<std::string> readString(const Json& object, std::string_view key) {
    return readWith<std::string>(object, key, asString);
}
std::optional<double> readDouble(const Json& object, std::string_view key) {
    return readWith<double>(object, key, asDouble);
}
std::optional<float> readFloat(const Json& object, std::string_view key) { return readWith<float>(object, key, asFloat); }
std::optional<int64_t> readInteger(const Json& object, std::string_view key) {
    return readWith<int64_t>(object, key, asInteger);
}

Json stringArray(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const auto& s : values) out.push_back(s);
    return out;
}

namespace {

bool sameNumber(const Json& a, const Json& b) {
    const bool aWhole = a.is_number_integer() || a.is_number_unsigned();
    const bool bWhole = b.is_number_integer() || b.is_number_unsigned();
    if (aWhole && bWhole) {
        // The same whole number may be stored signed on one side and unsigned on the other.
        // Without this test -1 and 18446744073709551615 would compare equal, having the same 64
        // bits.
        if (a.is_number_unsigned() != b.is_number_unsigned() && (a.get<int64_t>() < 0 || b.get<int64_t>() < 0))
            return false;
        return a.get<uint64_t>() == b.get<uint64_t>();
    }
    const double x = a.get<double>();
    const double y = b.get<double>();
    // Lets 0.1 match 0.10000000149011612, which round to the same float.
    return x == y || static_cast<float>(x) == static_cast<float>(y);
}

class Comparison {
public:
    Comparison(size_t limit, size_t* more) : limit_(limit), more_(more) {}

    // Whether everything of `o` is kept in `r`; records what is not under `path` unless `quiet`.
    bool compare(const Json& o, const Json& r, const std::string& path, bool quiet) {
        if (o.is_null()) return true;
        if (o.is_object()) {
            if (!r.is_object()) return lost(path, quiet);
            bool kept = true;
            for (auto it = o.begin(); it != o.end(); ++it) {
                if (it->is_null()) continue;
                std::string at = path.empty() ? text::visibleControls(it.key()) : path + "." + text::visibleControls(it.key());
                auto found = r.find(it.key());
                // The comparison stands before "&& kept" so that later members are still visited
                // and recorded after a first loss.
                kept = (found == r.end() ? lost(at, quiet) : compare(*it, *found, at, quiet)) && kept;
                if (!kept && quiet) return false;
            }
            return kept;
        }
        if (o.is_array()) {
            if (!r.is_array()) return lost(path, quiet);
            size_t dropped = o.size() > r.size() ? o.size() - r.size() : 0;
            bool kept = dropped == 0;
            if (!kept && quiet) return false;
            size_t j = 0;
            for (size_t i = 0; i < o.size(); ++i) {
                std::string at = path + "[" + std::to_string(i) + "]";
                // dropped is how many more original elements than rewritten ones are left to
                // place. For [A, B, C] against [A, C] it starts at 1: A matches, B fails the quiet
                // trial against C and is recorded as "[1]", and C then meets C. Once it is 0,
                // elements pair by position and differences inside them are recorded.
                if (j < r.size() && (dropped == 0 || compare(o[i], r[j], at, true))) {
                    kept = compare(o[i], r[j], at, quiet) && kept;
                    ++j;
                } else if (dropped > 0) {
                    --dropped;
                    lost(at, quiet);
                } else {
                    kept = compare(o[i], r[j++], at, quiet) && kept;
                }
                if (!kept && quiet) return false;
            }
            return kept;
        }
        if (o.is_number()) return (r.is_number() && sameNumber(o, r)) || lost(path, quiet);
        return o == r || lost(path, quiet);
    }

private:
    // Returns false in every case so that callers can record a loss and pass on the result in one
    // expression. With a limit of 20, 23 losses give 20 paths and a count of 3.
    bool lost(const std::string& path, bool quiet) {
        if (quiet) return false;
        if (paths_.size() < limit_) {
            paths_.push_back(path.empty() ? "(the whole file)" : path);
        } else if (more_ != nullptr) {
            ++*more_;
        }
        return false;
    }

    size_t limit_;
    size_t* more_;

public:
    std::vector<std::string> paths_;
};

}  // namespace

std::vector<std::string> notKept(const Json& original, const Json& rewritten, size_t limit, size_t* more) {
    if (more != nullptr) *more = 0;
    Comparison comparison(limit, more);
    comparison.compare(original, rewritten, "", false);
    return std::move(comparison.paths_);
}

}  // namespace quill::json
