#pragma once
// The desktop's "reduce motion" setting. Linux desktops keep it as their animation switch: GNOME and
// GTK as gtk-enable-animations in gtk-3.0/ and gtk-4.0/settings.ini, KDE as AnimationDurationFactor 0
// in kdeglobals. Where none of them can be read, motion is not reduced. Tests set it directly.

#include <filesystem>
#include <optional>

namespace quill::desktop::ReduceMotion {

// Read anew at most once a second; the test setting wins when given.
bool isOn();
void setForTesting(std::optional<bool> on);

// The desktop's answer from the settings files under one configuration folder; none when no file says.
std::optional<bool> readSettings(const std::filesystem::path& configHome);

}  // namespace quill::desktop::ReduceMotion
