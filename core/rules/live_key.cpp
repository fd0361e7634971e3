#include "core/rules/live_key.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quill::LiveKey {

std::string lowerCased(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string_view bundleKey(std::string_view liveKey) {
    const auto bar = liveKey.find(kSeparator);
    return bar == std::string_view::npos ? liveKey : liveKey.substr(0, bar);
}

}  // namespace quill::LiveKey
