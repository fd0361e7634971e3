/*
 * Packs one engine frame into the plain bytes the shader reads. The uniforms take the frame's
 * single values and the entry counts; the fixed-size blocks take its lists and are handed out by
 * binding point. The lava blobs are worked out here from the engine's state, since fill expects
 * them beside the frame. The last helpers turn colours, view sizes and plan rates into values the
 * GPU view uses directly.
 */
#include "app/visuals/gl_visuals_uniforms.h"

#include <algorithm>
#include <cmath>

#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_performance_planner.h"

namespace quill {

namespace {

float narrow(double value) { return static_cast<float>(value); }

// The blocks are reused from frame to frame, so the slots past the list are zeroed or they would
// keep older values: 20 levels in 33 slots fill 0 to 19 and clear 20 to 32.
template <class Block>
void fillScalars(Block& block, const std::vector<double>& values) {
    const std::size_t n = std::min(values.size(), block.size());
    for (std::size_t i = 0; i < n; ++i) block[i].value = narrow(values[i]);
    for (std::size_t i = n; i < block.size(); ++i) block[i].value = 0;
}

template <class Block>
void fillVectors(Block& block, const std::vector<std::array<float, 4>>& values, std::array<float, 4> empty) {
    const std::size_t n = std::min(values.size(), block.size());
    for (std::size_t i = 0; i < n; ++i) block[i] = values[i];
    for (std::size_t i = n; i < block.size(); ++i) block[i] = i == 0 ? empty : std::array<float, 4>{0, 0, 0, 0};
}

std::int32_t counted(std::size_t size, int room) {
    return static_cast<std::int32_t>(std::clamp<std::size_t>(size, 1, static_cast<std::size_t>(room)));
}

}  // namespace

MetalVisualsUniforms MetalVisualsUniforms::make(const VisualFrame& frame, VisualMode mode, QSize drawable) {
    MetalVisualsUniforms u;
    const auto [top, bottom] = VisualsEngine::background(frame.light, frame.black, frame.porcelain);
    u.background = MetalVisualsFrame::rgba(top);
    u.backgroundBottom = MetalVisualsFrame::rgba(bottom);
    u.resolution = {static_cast<float>(drawable.width()), static_cast<float>(drawable.height())};
    u.clock = narrow(frame.clock);
    u.real = narrow(frame.real);
    u.bass = narrow(frame.bass);
    u.mids = narrow(frame.mids);
    u.highs = narrow(frame.highs);
    u.loud = narrow(frame.loud);
    u.beat = narrow(frame.pulse);
    u.flash = 0;
    u.count = narrow(frame.count);
    u.detail = narrow(frame.detail);
    u.symmetry = narrow(frame.symmetry);
    u.glow = narrow(frame.glow);
    u.left = narrow(frame.left);
    u.right = narrow(frame.right);
    u.balance = narrow(frame.balance);
    u.quality = narrow(frame.quality);
    u.mode = VisualModes::metalIndex(mode).value_or(0);
    u.shape = VShape::index(frame.shape, mode);
    u.light = frame.light ? 1 : 0;
    u.black = frame.black ? 1 : 0;
    u.reduceMotion = frame.reduceMotion ? 1 : 0;
    u.porcelain = frame.porcelain ? 1 : 0;
    u.bands = counted(frame.levels.size(), MetalVisualsShader::maxBands);
    u.waveCount = counted(frame.wave.size(), MetalVisualsShader::maxWave);
    return u;
}

void MetalVisualsBuffers::fill(const VisualFrame& frame, const std::vector<Vector>& lavaBlobs) {
    fillScalars(levels, frame.levels);
    fillVectors(colours, frame.colorsRGB, {0, 0, 0, 1});
    fillScalars(wave, frame.wave);
    fillScalars(waveLeft, frame.waveLeft);
    fillScalars(waveRight, frame.waveRight);
    fillVectors(blobs, lavaBlobs, {0, 0, 0, 0});
}

// Binding 0 is the uniforms struct, which is not held here, so it gives null like an unknown
// index; the cases must stay paired with blockSize.
const void* MetalVisualsBuffers::block(int index) const {
    switch (index) {
    case 1: return levels.data();
    case 2: return colours.data();
    case 3: return wave.data();
    case 4: return waveLeft.data();
    case 5: return waveRight.data();
    case 6: return blobs.data();
    default: return nullptr;
    }
}

std::size_t MetalVisualsBuffers::blockSize(int index) const {
    switch (index) {
    case 1: return sizeof(levels);
    case 2: return sizeof(colours);
    case 3: return sizeof(wave);
    case 4: return sizeof(waveLeft);
    case 5: return sizeof(waveRight);
    case 6: return sizeof(blobs);
    default: return 0;
    }
}

// Gives one entry per band: x, y, radius and the band number. A band with no stored phase uses 0,
// and one with no level gets the base size.
std::vector<std::array<float, 4>> VisualsEngine::lavaBlobs(double aspect) const {
    constexpr double twoPi = 6.283185307179586;
    const int n = bandCount;
    const double w = std::min(aspect * 0.42, 0.62);
    std::vector<std::array<float, 4>> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const double phase = index < blobPhase.size() ? blobPhase[index] : 0.0;
        const double size = index < sound.shown.size() ? 0.045 + 0.09 * sound.shown[index] : 0.045;
        const auto fract = [](double v) { return v - std::floor(v); };
        // fract subtracts the floor, so a wobble below zero wraps to the far side: -0.03 becomes
        // 0.97.
        const double fx = fract(static_cast<double>(i) / (n - 1) + 0.07 * std::sin(0.5 * phase + i));
        const double fy = fract(0.031 * i + 0.045 * phase);
        // fx from 0 to 1 gives x from -0.35 w to 0.35 w, centred on zero.
        const double x = w * (0.7 * fx + 0.15) - w / 2;
        // The cosine has the same value at fy 0 and 1, so the wrap makes no jump; y stays between
        // about -0.344 and 0.327.
        const double y = 0.86 * (0.78 * (0.5 - 0.5 * std::cos(twoPi * fy)) + 0.1) - 0.43;
        const double radius = w * size * (0.9 + 0.1 * std::sin(2 * phase));
        out.push_back({narrow(x), narrow(y), narrow(radius), static_cast<float>(i)});
    }
    return out;
}

namespace MetalVisualsFrame {

std::array<float, 4> rgba(const QColor& colour) {
    if (!colour.isValid()) return {0, 0, 0, 1};
    const QColor rgb = colour.toRgb();
    return {narrow(rgb.redF()), narrow(rgb.greenF()), narrow(rgb.blueF()), 1};
}

QSize drawableSize(QSizeF points, double planScale, double backing) {
    const auto side = [&](double length) {
        const double pixels = std::floor(planScale * backing * length);
        // Not a number, or beyond any texture: the one-pixel floor or the largest sane drawable.
        if (!(pixels >= 1)) return 1;
        // Capped before the cast, as a double too large for int has no defined conversion.
        return static_cast<int>(std::min(pixels, 16384.0));
    };
    return {side(points.width()), side(points.height())};
}

std::optional<QSizeF> resized(QSizeF wanted, QSizeF last) {
    if (std::abs(wanted.width() - last.width()) > 0.5 || std::abs(wanted.height() - last.height()) > 0.5) return wanted;
    return std::nullopt;
}

// The floor of 1 also keeps the view's 1000 / rate from dividing by zero.
int frameRate(int planFramesPerSecond) {
    return std::clamp(planFramesPerSecond, 1, VisualFramePlan::maxFramesPerSecond);
}

}  // namespace MetalVisualsFrame

}  // namespace quill
