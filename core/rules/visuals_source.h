#pragma once
// Which audio the visualiser follows: the whole mix, one application (every live route of it,
// whatever the output) or one output device. Stored in the preferences as "app:<bundle id>",
// "out:<device UID>" or "" for the whole mix; any stored text parses.

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/live_key.h"

namespace quill {

class VisualsSource {
public:
    enum class Kind { wholeMix = 0, app = 1, output = 2 };

    static constexpr std::string_view appPrefix = "app:";
    static constexpr std::string_view outputPrefix = "out:";

    VisualsSource() = default;  // the whole mix
    static VisualsSource wholeMix() { return {}; }
    static VisualsSource app(std::string bundleID) { return {Kind::app, std::move(bundleID)}; }
    static VisualsSource output(std::string deviceUID) { return {Kind::output, std::move(deviceUID)}; }
    // Never fails: unrecognised text, or a prefix with nothing after it, is the whole mix.
    static VisualsSource fromStored(std::string_view stored);

    Kind kind() const { return kind_; }
    // The bundle identifier of an application source, the device UID of an output source.
    const std::string& payload() const { return payload_; }

    std::string stored() const;
    // An output that no live route plays to any more falls back to the whole mix.
    VisualsSource resolved(const std::set<std::string>& liveOutputUIDs) const;
    bool includes(std::string_view liveKey, std::string_view destinationUID) const;

    template <class T, class KeyOf, class DestinationOf>
    std::vector<T> select(const std::vector<T>& elements, KeyOf liveKey, DestinationOf destinationUID) const {
        std::vector<T> out;
        for (const T& element : elements) {
            if (includes(liveKey(element), destinationUID(element))) out.push_back(element);
        }
        return out;
    }

    friend bool operator==(const VisualsSource&, const VisualsSource&) = default;

private:
    VisualsSource(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_ = Kind::wholeMix;
    std::string payload_;
};

}  // namespace quill

template <>
struct std::hash<quill::VisualsSource> {
    std::size_t operator()(const quill::VisualsSource& source) const noexcept {
        const std::size_t kind = static_cast<std::size_t>(source.kind());
        return std::hash<std::string>{}(source.payload()) ^ (kind + 0x9e3779b97f4a7c15ULL + (kind << 6));
    }
};
