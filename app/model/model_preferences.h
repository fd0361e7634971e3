#pragma once
// How the model reads and writes its view preferences: values of the wrong type fall back to the
// starting value (false, empty), so a hand-edited or foreign preferences file never breaks the model.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

namespace desktop { class PreferenceStore; }
using desktop::PreferenceStore;

namespace ModelPreferences {

// The Bool under the key; false when absent or not a Bool.
bool boolValue(const PreferenceStore& store, std::string_view key);
// The strings of the array under the key; empty when absent, not an array, or any element is not a string.
std::set<std::string> stringSet(const PreferenceStore& store, std::string_view key);
void setBool(PreferenceStore& store, std::string_view key, bool value);
// Written sorted.
void setStringArray(PreferenceStore& store, std::string_view key, const std::set<std::string>& values);

// The light-look switch, and applying it (the palettes follow it; "skyTheme" stores it).
bool sky();
void applySky(PreferenceStore& store, bool sky);
// The desktop's reduce-motion setting.
bool reduceMotion();

}  // namespace ModelPreferences

}  // namespace quill
