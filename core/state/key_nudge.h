#pragma once
// Arrow keys on value controls: which way a key moves a control and by how much.

#include <optional>

namespace quill::KeyNudge {

enum class Arrow { up, down, left, right };

// +1 or -1; none when the key is not for this control (left and right on a vertical control).
std::optional<int> steps(Arrow arrow, bool vertical);
// The finest step while the fine modifier is held, when it is smaller than the normal one.
float step(float normal, float finest, bool fine);

}  // namespace quill::KeyNudge
