#pragma once
// The words another platform uses for the computer, its system, its settings and its keys: no text the
// program shows, logs or writes may still say one of them.

#include <array>
#include <optional>
#include <string_view>

namespace quill::ForeignWords {

inline constexpr std::array<std::string_view, 12> words = {
    "macOS", "this Mac", "your Mac", "System Settings", "Finder", "Mac", "menu-bar icon", "Control Option",
    "\u2318", "\u2325", "\u2303", "\u21E7",  // the modifier key symbols
};

// The first of `words` that `text` contains, if any; a word of letters counts only as a word of its own
// ("Machined" is no match), the key symbols count anywhere.
inline std::optional<std::string_view> find(std::string_view text) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::string_view word : words) {
        for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
            if (!isLetter(word.front())) return word;
            const size_t end = at + word.size();
            if (!(at > 0 && isLetter(text[at - 1])) && !(end < text.size() && isLetter(text[end]))) return word;
        }
    }
    return std::nullopt;
}

}  // namespace quill::ForeignWords
