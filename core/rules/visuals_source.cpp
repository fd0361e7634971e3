#include "core/rules/visuals_source.h"

namespace quill {

VisualsSource VisualsSource::fromStored(std::string_view stored) {
    if (stored.starts_with(appPrefix)) {
        const auto rest = stored.substr(appPrefix.size());
        return rest.empty() ? wholeMix() : app(LiveKey::lowerCased(rest));
    }
    if (stored.starts_with(outputPrefix)) {
        const auto rest = stored.substr(outputPrefix.size());
        return rest.empty() ? wholeMix() : output(std::string(rest));
    }
    return wholeMix();
}

std::string VisualsSource::stored() const {
    switch (kind_) {
    case Kind::app: return std::string(appPrefix) + LiveKey::lowerCased(payload_);
    case Kind::output: return std::string(outputPrefix) + payload_;
    case Kind::wholeMix: break;
    }
    return {};
}

VisualsSource VisualsSource::resolved(const std::set<std::string>& liveOutputUIDs) const {
    if (kind_ == Kind::output && !liveOutputUIDs.contains(payload_)) return wholeMix();
    return *this;
}

bool VisualsSource::includes(std::string_view liveKey, std::string_view destinationUID) const {
    switch (kind_) {
    case Kind::wholeMix: return true;
    case Kind::output: return destinationUID == payload_;
    case Kind::app: return LiveKey::bundleKey(liveKey) == LiveKey::lowerCased(payload_);
    }
    return false;
}

}  // namespace quill
