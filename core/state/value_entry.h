#pragma once
// Typed values: what the user types into a fader, a signed-dB control or a balance control.

#include <optional>
#include <string>
#include <string_view>

namespace quill::ValueEntry {

// Trimmed, lower-cased, minus signs and en dashes as "-", decimal comma as point, a trailing
// "decibels" or "db" removed.
std::string normalised(std::string_view text);
// A whole finite 32-bit float in C syntax (one leading "+" allowed); none otherwise.
std::optional<float> number(std::string_view normalisedText);
// Fader level in dB; minus infinity for "off" and for values at or below the floor.
std::optional<float> faderDB(std::string_view text, float floorDB = -60, float maxDB = 12);
// 10^(dB/20); 0 for values that are not finite.
double gain(float db);
// A signed dB value clamped to -range...range.
std::optional<float> signedDB(std::string_view text, float range);
// Balance -1 (left) ... 1 (right), from "L 30", "right 20%", "-30", "c" and the like.
std::optional<float> balance(std::string_view text);

}  // namespace quill::ValueEntry
