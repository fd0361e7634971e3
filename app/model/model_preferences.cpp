/*
 * Maps stored preferences to plain values with fallbacks, and sets the sky look in both the
 * console and the store. The sky and reduce-motion getters ask the console, not the store.
 */
#include "app/model/model_preferences.h"

#include "app/kit/state/console_palette.h"
#include "platform/desktop/preference_store.h"

namespace quill::ModelPreferences {

bool boolValue(const PreferenceStore& store, std::string_view key) { return store.boolValue(key).value_or(false); }

std::set<std::string> stringSet(const PreferenceStore& store, std::string_view key) {
    auto strings = store.strings(key);
    if (!strings) return {};
    // The set drops duplicates and order: a stored b, a, b is read as a, b, and is written back
    // that way.
    return std::set<std::string>(strings->begin(), strings->end());
}

void setBool(PreferenceStore& store, std::string_view key, bool value) { store.setBool(std::string(key), value); }

void setStringArray(PreferenceStore& store, std::string_view key, const std::set<std::string>& values) {
    store.setStrings(std::string(key), std::vector<std::string>(values.begin(), values.end()));
}

bool sky() { return Console::sky(); }

void applySky(PreferenceStore& store, bool sky) {
    Console::setSky(sky);
    store.setBool("skyTheme", sky);
}

bool reduceMotion() { return Console::reduceMotion(); }

}  // namespace quill::ModelPreferences
