#pragma once
// The user's own equaliser presets as values, their name rules and the bytes they are kept in under
// "userEQPresets": compact UTF-8 JSON, an array of objects with "id", "name", "gainsDB", "bassDB" and
// "preampDB". Free of Qt, so the decoder can be fuzzed on its own.

#include "core/equalizer/equalizer_setting.h"
#include "core/state/uuid.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct SavedPreset {
    Uuid id;
    std::string name;
    std::vector<float> gainsDB;
    float bassDB = 0;
    float preampDB = 0;

    friend bool operator==(const SavedPreset&, const SavedPreset&) = default;
};

namespace UserPresets {

inline constexpr std::string_view defaultsKey = "userEQPresets";
// Where stored bytes that could not all be read are kept before a commit replaces them.
inline constexpr std::string_view unreadableKey = "userEQPresets.unreadable";
inline constexpr size_t maxNameLength = 24;
inline constexpr std::string_view mineSuffix = " (mine)";

// Trimmed, cut to 24 characters, trimmed again; none when empty or a built-in preset's name.
std::optional<std::string> cleanName(std::string_view name);
// Whether the name, untrimmed, matches a built-in preset's name without regard to case.
bool isBuiltInName(std::string_view name);
// Equal after canonical composition and Unicode lower-casing.
bool namesMatch(std::string_view a, std::string_view b);
// A name that a built-in preset owns gains " (mine)" (cut so that the whole stays within 24 characters).
std::string loadedName(const std::string& stored);

struct Decoded {
    std::vector<SavedPreset> presets;
    // Elements left out because a key was missing or of the wrong type, or the id was no UUID.
    std::vector<size_t> droppedElements;
    // The bytes were no JSON array at all.
    bool unreadable = false;
    bool lostAnything() const { return unreadable || !droppedElements.empty(); }
};

// Element by element: one unreadable element is dropped alone. Names are taken as stored (the store
// renames built-in names afterwards).
Decoded decode(std::string_view bytes);
// Compact JSON with upper-case ids and floats in their shortest form; none when a value is not finite.
std::optional<std::string> encode(const std::vector<SavedPreset>& presets);

// The preset a setting makes: its normalised gains, bass and preamp under that name.
SavedPreset make(const Uuid& id, std::string name, const EqualizerSetting& setting);

}  // namespace UserPresets

}  // namespace quill
