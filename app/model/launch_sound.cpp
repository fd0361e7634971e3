/*
 * Passes one Bool through the preference store; the sound stays on until a false is stored.
 */
#include "app/model/launch_sound.h"

#include "platform/desktop/preference_store.h"

namespace quill::LaunchSound {

bool isEnabled(const PreferenceStore& store) { return store.boolValue(key).value_or(true); }

void setEnabled(PreferenceStore& store, bool enabled) { store.setBool(std::string(key), enabled); }

}  // namespace quill::LaunchSound
