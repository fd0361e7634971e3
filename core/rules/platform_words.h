#pragma once
// The words that name the computer, its system, its settings and its keys, as this desktop says them.
// Every text the program shows, logs or writes says these words as `table` has them here; the tests read
// the same table and fail on any text that still names the other platform.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quill::PlatformWords {

struct Word {
    std::string_view there;  // as another platform names it
    std::string_view here;   // what this desktop says instead
};

inline constexpr std::array<Word, 10> table = {{
    {"macOS", "the system"},
    {"this Mac", "this computer"},
    {"your Mac", "your computer"},
    {"System Settings", "the desktop's sound settings"},
    {"Finder", "the file manager"},
    {"Mac", "computer"},
    {"\u2318", "Ctrl"},   // command
    {"\u2325", "Alt"},    // option
    {"\u2303", "Meta"},   // control
    {"\u21E7", "Shift"},  // shift
}};

inline constexpr std::string_view theSystem = table[0].here;
inline constexpr std::string_view thisComputer = table[1].here;
inline constexpr std::string_view yourComputer = table[2].here;
inline constexpr std::string_view soundSettings = table[3].here;
inline constexpr std::string_view fileManager = table[4].here;

// Key names, for help texts ("Ctrl+click") and chord labels.
inline constexpr std::string_view commandKey = table[6].here;
inline constexpr std::string_view optionKey = table[7].here;
inline constexpr std::string_view controlKey = table[8].here;
inline constexpr std::string_view shiftKey = table[9].here;

enum Modifier : unsigned { command = 1, option = 2, control = 4, shift = 8 };

// A chord's label as Qt's native shortcut text writes it on this desktop: Meta, Ctrl, Alt and Shift in
// that order, then the key, joined with "+" (control+option+command+P is "Meta+Ctrl+Alt+P").
std::string chord(unsigned modifiers, std::string_view key);

// The first word of `table` (its `there` side) that `text` still contains, if any; "Mac" counts only as
// a word of its own, so "Machined" is no match.
std::optional<std::string_view> foreignWord(std::string_view text);

// The report's system line: the distribution's PRETTY_NAME from the text of an os-release file (NAME when it
// has none, "Linux" when neither) and the kernel release: "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
std::string systemLine(std::string_view osRelease, std::string_view kernelRelease);

}  // namespace quill::PlatformWords
