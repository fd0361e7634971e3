#pragma once
// The GPU program of the three per-pixel visualiser modes (Julia, Psychedelic, Lava Lamp): one GLSL
// 3.30 core text compiled at run time. Each stage is the text with a stage switch defined after the
// version line; the vertex stage's main calls "visuals_vertex", the fragment stage's "visuals_fragment".
//
// The fragment stage reads seven std140 uniform blocks, bound at the points the GPU view fills:
// 0 the uniforms (MetalVisualsUniforms), 1 band levels, 2 band colours, 3 mono wave, 4 left wave,
// 5 right wave, 6 lava blobs. The arrays have room for the analyser's 33 bands and 128-sample waves.

#include <array>
#include <string>
#include <string_view>

namespace quill::MetalVisualsShader {

extern const std::string_view source;

inline constexpr std::string_view vertexEntry = "visuals_vertex";
inline constexpr std::string_view fragmentEntry = "visuals_fragment";

inline constexpr int maxBands = 33;
inline constexpr int maxWave = 128;

// Uniform block names by binding point.
inline constexpr std::array<const char*, 7> blocks{
    "VisualsUniforms", "VisualsLevels", "VisualsColours", "VisualsWave", "VisualsWaveLeft", "VisualsWaveRight",
    "VisualsBlobs",
};

// The text of one stage: the source with the stage switch inserted after its first line.
std::string stage(std::string_view text, bool vertex);

}  // namespace quill::MetalVisualsShader
