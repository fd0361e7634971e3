#pragma once
// Texts joined with a separator, as every sentence and caption of this folder needs.

#include <string>
#include <string_view>
#include <vector>

namespace quill {

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace quill
