/*
 * Lower-cases key text and cuts the bundle part from a live key.
 */
#include "core/rules/live_key.h"

#include "core/hardware/text_case.h"

namespace quill::LiveKey {

std::string lowerCased(std::string_view text) { return TextCase::lowercased(text); }

// The result points into the caller's text and must not outlive it.
std::string_view bundleKey(std::string_view liveKey) {
    const auto bar = liveKey.find(kSeparator);
    return bar == std::string_view::npos ? liveKey : liveKey.substr(0, bar);
}

}  // namespace quill::LiveKey
