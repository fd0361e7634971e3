#pragma once
// The scenes export and import file: {"format": "quillotone-scenes", "version": 1, "scenes": [...]}.
// Reading also accepts a bare array of scenes and drops the scenes it cannot read, counting them.

#include "core/state/console_scene.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::SceneFile {

inline constexpr std::string_view format = "quillotone-scenes";
inline constexpr int version = 1;
inline constexpr std::string_view fileExtension = "json";
// Files to import come from anywhere: larger ones are not read. Far above any real file (50 scenes of
// 100 routes with every equaliser set are about 10 MB pretty-printed).
inline constexpr uint64_t maxFileBytes = uint64_t(32) << 20;

struct Decoded {
    std::vector<ConsoleScene> scenes;  // the readable scenes, in file order
    int unreadable = 0;
};

// The file's bytes; none when a scene holds a value JSON cannot hold.
std::optional<std::string> encode(const std::vector<ConsoleScene>& scenes);
// None when the bytes are not a scenes file at all.
std::optional<Decoded> decode(std::string_view bytes);

}  // namespace quill::SceneFile
