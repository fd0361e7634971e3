#pragma once
// The launch strum's on/off setting, stored under "playsLaunchSound".

#include <string_view>

namespace quill {

namespace desktop { class PreferenceStore; }
using desktop::PreferenceStore;

namespace LaunchSound {

inline constexpr std::string_view key = "playsLaunchSound";

// The stored Bool; true when the key is absent or holds anything but a Bool.
bool isEnabled(const PreferenceStore& store);
void setEnabled(PreferenceStore& store, bool enabled);

}  // namespace LaunchSound

}  // namespace quill
