#pragma once
// What the GPU view hands the shader each frame, as pure functions of the engine's frame: the uniforms
// block (its bytes go to the GPU as they are, so its layout is the shader's std140 block), the six
// per-band and per-sample blocks, the drawable size and the frame rate of the drawing view.

#include <QColor>
#include <QSize>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "app/visuals/gl_visuals_shader.h"
#include "app/visuals/visual_frame.h"

namespace quill {

struct MetalVisualsUniforms {
    std::array<float, 4> background{0, 0, 0, 1};
    std::array<float, 4> backgroundBottom{0, 0, 0, 1};
    std::array<float, 2> resolution{1, 1};
    float clock = 0;
    float real = 0;
    float bass = 0;
    float mids = 0;
    float highs = 0;
    float loud = 0;
    float beat = 0;
    float flash = 0;
    float count = 1;
    float detail = 0.6f;
    float symmetry = 6;
    float glow = 0.5f;
    float left = 0;
    float right = 0;
    float balance = 0;
    float quality = 1;
    std::int32_t mode = 0;
    std::int32_t shape = 0;
    std::int32_t light = 0;
    std::int32_t black = 0;
    std::int32_t reduceMotion = 0;
    std::int32_t bands = 1;
    std::int32_t waveCount = 1;
    std::int32_t porcelain = 0;
    std::int32_t padding0 = 0;
    std::int32_t padding1 = 0;

    // One frame's uniforms: the frame's fields, the ground of its look, the drawable size; the GPU
    // modes draw no flash; a mode without a GPU number is drawn as Julia.
    static MetalVisualsUniforms make(const VisualFrame& frame, VisualMode mode, QSize drawable);
};

static_assert(sizeof(MetalVisualsUniforms) == 144);
static_assert(offsetof(MetalVisualsUniforms, backgroundBottom) == 16);
static_assert(offsetof(MetalVisualsUniforms, resolution) == 32);
static_assert(offsetof(MetalVisualsUniforms, clock) == 40);
static_assert(offsetof(MetalVisualsUniforms, bass) == 48);
static_assert(offsetof(MetalVisualsUniforms, beat) == 64);
static_assert(offsetof(MetalVisualsUniforms, quality) == 100);
static_assert(offsetof(MetalVisualsUniforms, mode) == 104);
static_assert(offsetof(MetalVisualsUniforms, porcelain) == 132);

// The six fragment blocks, laid out as std140 arrays (every float on its own 16 bytes). Made once per
// view and refilled every frame.
struct MetalVisualsBuffers {
    struct alignas(16) Scalar {
        float value = 0;
        float unused[3] = {0, 0, 0};
    };
    using Vector = std::array<float, 4>;

    std::array<Scalar, MetalVisualsShader::maxBands> levels{};
    std::array<Vector, MetalVisualsShader::maxBands> colours{};
    std::array<Scalar, MetalVisualsShader::maxWave> wave{};
    std::array<Scalar, MetalVisualsShader::maxWave> waveLeft{};
    std::array<Scalar, MetalVisualsShader::maxWave> waveRight{};
    std::array<Vector, MetalVisualsShader::maxBands> blobs{};

    // Bands beyond the blocks' room are left out; an empty list stands as one zero entry (one opaque
    // black colour).
    void fill(const VisualFrame& frame, const std::vector<Vector>& lavaBlobs);
    // Pointer and size of block 1...6.
    const void* block(int index) const;
    std::size_t blockSize(int index) const;
};

namespace MetalVisualsFrame {

// The colour's sRGB red, green and blue, opacity 1; an invalid colour gives opaque black.
std::array<float, 4> rgba(const QColor& colour);

// The drawable of a view: floor(scale × backing × points) each way, at least one pixel.
QSize drawableSize(QSizeF points, double planScale, double backing);
// The size to set when it moved more than half a pixel either way from the last one; none otherwise.
std::optional<QSizeF> resized(QSizeF wanted, QSizeF last);
// Frames a second of the drawing view for a plan rate: at least 1, at most the views' cap.
int frameRate(int planFramesPerSecond);

}  // namespace MetalVisualsFrame

}  // namespace quill
