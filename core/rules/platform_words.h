#pragma once
// The words that name the computer, its system, its settings and its keys, as this desktop says them.
// Every text the program shows, logs or writes takes these words from here; the tests fail on any text
// that still names another platform.

#include <string>
#include <string_view>

namespace quill::PlatformWords {

inline constexpr std::string_view theSystem = "the system";
inline constexpr std::string_view thisComputer = "this computer";
inline constexpr std::string_view yourComputer = "your computer";
inline constexpr std::string_view soundSettings = "the desktop's sound settings";
inline constexpr std::string_view fileManager = "the file manager";

// Key names, for help texts ("Ctrl+click") and chord labels.
inline constexpr std::string_view commandKey = "Ctrl";
inline constexpr std::string_view optionKey = "Alt";
inline constexpr std::string_view controlKey = "Meta";
inline constexpr std::string_view shiftKey = "Shift";

enum Modifier : unsigned { command = 1, option = 2, control = 4, shift = 8 };

// A chord's label as Qt's native shortcut text writes it on this desktop: Meta, Ctrl, Alt and Shift in
// that order, then the key, joined with "+" (control+option+command+P is "Meta+Ctrl+Alt+P").
std::string chord(unsigned modifiers, std::string_view key);

// What this session offers that some texts name: a tray for the status icon, and the desktop's PipeWire
// (or else the simulated server).
struct Desktop {
    bool tray = false;
    bool pipewire = false;
};

// Where the mixer opens from: "the tray icon" on a desktop with a tray; else the Window menu's item and
// its chord, "Window › Mixer (Meta+Ctrl+Alt+M)".
std::string mixerPlace(bool tray);
// The sound server Quillotone plays through.
std::string soundServer(bool pipewire);

// The report's system line: the distribution's PRETTY_NAME from the text of an os-release file (NAME when it
// has none, "Linux" when neither) and the kernel release: "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
std::string systemLine(std::string_view osRelease, std::string_view kernelRelease);

}  // namespace quill::PlatformWords
