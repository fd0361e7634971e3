/*
 * Puts together the phrases that depend on the session: key chords, where the mixer opens, the
 * sound server and the system line. mixerPlace() builds its shortcut through chord(), and
 * systemLine() reads the os-release text through value().
 */
#include "core/rules/platform_words.h"

namespace quill::PlatformWords {

std::string chord(unsigned modifiers, std::string_view key) {
    std::string label;
    const auto add = [&label](std::string_view part) {
        label += part;
        label += '+';
    };
    // The order of these tests sets the order in the label, whichever way the caller combined the
    // flags.
    if (modifiers & control) add(controlKey);
    if (modifiers & command) add(commandKey);
    if (modifiers & option) add(optionKey);
    if (modifiers & shift) add(shiftKey);
    label += key;
    return label;
}

std::string mixerPlace(bool tray) {
    if (tray) return "the tray icon";
    return "Window \u203A Mixer (" + chord(control | option | command, "M") + ")";
}

std::string soundServer(bool pipewire) {
    return pipewire ? "the desktop's PipeWire" : "a simulated sound server, not the desktop's PipeWire";
}

namespace {

// The value of KEY=value in an os-release text, its quotes removed.
std::string value(std::string_view text, std::string_view key) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Steps past the newline; after the last line this exceeds the size and ends the loop.
        start = end + 1;
        // The size test comes first so that the index stays inside the line, and requiring "="
        // right after the key rejects longer keys that merely start with it.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
        std::string_view v = line.substr(key.size() + 1);
        // Needs two characters, so a lone quote is not taken as its own closing partner.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
        return std::string(v);
    }
    return {};
}

}  // namespace

std::string systemLine(std::string_view osRelease, std::string_view kernelRelease) {
    std::string name = value(osRelease, "PRETTY_NAME");
    // An empty value counts as absent here, so PRETTY_NAME="" also falls through to NAME.
    if (name.empty()) name = value(osRelease, "NAME");
    if (name.empty()) name = "Linux";
    if (kernelRelease.empty()) return name;
    return name + ", kernel " + std::string(kernelRelease);
}

}  // namespace quill::PlatformWords
