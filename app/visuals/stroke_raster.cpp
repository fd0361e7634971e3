#include "app/visuals/stroke_raster.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quill {

namespace {

constexpr std::uint16_t maxGeneration = 255;

int toByte(double value) { return static_cast<int>(std::clamp(value, 0.0, 1.0) * 255 + 0.5); }

// The colour premultiplied by its opacity, as Qt's raster engine keeps a solid pen.
std::uint32_t premultiplied(const QColor& color, double opacity) {
    const double alpha = std::clamp(static_cast<double>(color.alphaF()) * opacity, 0.0, 1.0);
    const QColor rgb = color.toRgb();
    return static_cast<std::uint32_t>(toByte(alpha)) << 24 | static_cast<std::uint32_t>(toByte(rgb.redF() * alpha)) << 16 |
           static_cast<std::uint32_t>(toByte(rgb.greenF() * alpha)) << 8 |
           static_cast<std::uint32_t>(toByte(rgb.blueF() * alpha));
}

// Two channels of a pixel at a time, as Qt's raster engine blends (0x00ff00ff lanes).
inline std::uint32_t interpolate255(std::uint32_t x, std::uint32_t a, std::uint32_t y, std::uint32_t b) {
    std::uint32_t t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

inline std::uint32_t saturatingAdd(std::uint32_t a, std::uint32_t b) {
    const auto lanes = [](std::uint32_t x, std::uint32_t y) {
        std::uint32_t sum = x + y;
        const std::uint32_t carry = sum & 0x01000100;
        return (sum | (carry - (carry >> 8))) & 0x00ff00ff;
    };
    return lanes(a & 0x00ff00ff, b & 0x00ff00ff) | lanes((a >> 8) & 0x00ff00ff, (b >> 8) & 0x00ff00ff) << 8;
}

// Qt's solid-colour blends under a coverage of c/255: plus adds and saturates, then moves toward that
// by the coverage; over scales the colour by the coverage and lays it over.
inline std::uint32_t blendPlus(std::uint32_t d, std::uint32_t s, std::uint32_t c) {
    return interpolate255(saturatingAdd(d, s), c, d, 255 - c);
}

inline std::uint32_t blendOver(std::uint32_t d, std::uint32_t s, std::uint32_t c) {
    const std::uint32_t source = byteMul(s, c);
    return source + byteMul(d, 255 - (source >> 24));
}

// A pixel index on a side of `size` pixels, for any finite coordinate.
int pixelIn(double coordinate, int size) { return static_cast<int>(std::clamp(coordinate, 0.0, size - 1.0)); }

// One capsule seen from a row: its segment from the origin, the reciprocal of its squared length and
// its half width.
struct Pen {
    float dx, dy, inverse, radius;
};

// Coverage 0...255 of `count` pixels of a row whose first centre is (px, py) from the segment's start:
// the overlap of a pixel-wide window across the distance to the segment with the stroke's half width.
void coverRow(const Pen& pen, float px, float py, int count, std::uint8_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 dx = _mm_set1_ps(pen.dx);
    const __m128 dy = _mm_set1_ps(pen.dy);
    const __m128 inverse = _mm_set1_ps(pen.inverse);
    const __m128 radius = _mm_set1_ps(pen.radius);
    const __m128 negative = _mm_set1_ps(-pen.radius);
    const __m128 scale = _mm_set1_ps(255);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 y = _mm_set1_ps(py);
    const __m128 ydy = _mm_mul_ps(y, dy);
    __m128 x = _mm_add_ps(_mm_set1_ps(px), _mm_set_ps(3, 2, 1, 0));
    const __m128 step = _mm_set1_ps(4);
    for (; i + 4 <= count; i += 4, x = _mm_add_ps(x, step)) {
        __m128 t = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(x, dx), ydy), inverse);
        t = _mm_min_ps(_mm_max_ps(t, zero), one);
        const __m128 ex = _mm_sub_ps(x, _mm_mul_ps(t, dx));
        const __m128 ey = _mm_sub_ps(y, _mm_mul_ps(t, dy));
        const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)));
        __m128 cover = _mm_sub_ps(_mm_min_ps(radius, _mm_add_ps(d, half)), _mm_max_ps(negative, _mm_sub_ps(d, half)));
        cover = _mm_min_ps(_mm_max_ps(cover, zero), one);
        const __m128i bytes = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(cover, scale), half));
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), bytes);
        for (int k = 0; k < 4; ++k) out[i + k] = static_cast<std::uint8_t>(lanes[k]);
    }
#endif
    for (; i < count; ++i) {
        const float x = px + static_cast<float>(i);
        const float t = std::clamp((x * pen.dx + py * pen.dy) * pen.inverse, 0.0f, 1.0f);
        const float ex = x - t * pen.dx;
        const float ey = py - t * pen.dy;
        const float d = std::sqrt(ex * ex + ey * ey);
        const float cover = std::clamp(std::min(pen.radius, d + 0.5f) - std::max(-pen.radius, d - 0.5f), 0.0f, 1.0f);
        out[i] = static_cast<std::uint8_t>(cover * 255 + 0.5f);
    }
}

void flattenCubic(std::vector<QPointF>& out, QPointF p0, QPointF p1, QPointF p2, QPointF p3, double tolerance) {
    // Chords of a cubic split evenly in its parameter stray from it by at most 3/4 of the largest second
    // difference of its control points over the square of the number of pieces.
    const QPointF d1 = p0 - 2 * p1 + p2;
    const QPointF d2 = p1 - 2 * p2 + p3;
    const double dd = std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
    const double wanted = std::ceil(std::sqrt(0.75 * dd / tolerance));
    const int n = std::isfinite(wanted) ? static_cast<int>(std::clamp(wanted, 1.0, 1000.0)) : 1;
    for (int i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double u = 1 - t;
        out.push_back(u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3);
    }
}

}  // namespace

QImage* StrokeRaster::target(const QPainter& painter) {
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) {
        return nullptr;
    }
    if (image->isNull() || painter.hasClipping() || !painter.deviceTransform().isIdentity()) return nullptr;
    return image;
}

std::vector<std::vector<QPointF>> StrokeRaster::polylines(const QPainterPath& path, double tolerance) {
    std::vector<std::vector<QPointF>> lines;
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo() || lines.empty()) {
            lines.emplace_back();
            lines.back().emplace_back(e.x, e.y);
        } else if (e.isLineTo()) {
            lines.back().emplace_back(e.x, e.y);
        } else if (e.isCurveTo() && i + 2 < count) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            flattenCubic(lines.back(), lines.back().back(), QPointF(e.x, e.y), QPointF(c2.x, c2.y),
                         QPointF(end.x, end.y), tolerance);
            i += 2;
        }
    }
    return lines;
}

void StrokeRaster::resize(int pixels) {
    if (static_cast<int>(marks_.size()) == pixels) return;
    marks_.assign(static_cast<std::size_t>(pixels), 0);
    generation_ = 0;
}

bool StrokeRaster::draws(const QPainterPath& path, double width) {
    if (!(width > 1)) return false;
    // A curved subpath whose outline the stroke's width could fold: small against the width.
    const double least = 12 * width;
    double left = 0, top = 0, right = 0, bottom = 0;
    bool curved = false;
    const auto folds = [&] { return curved && std::hypot(right - left, bottom - top) < least; };
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            if (folds()) return false;
            left = right = e.x;
            top = bottom = e.y;
            curved = false;
            continue;
        }
        curved = curved || e.isCurveTo();
        left = std::min(left, e.x);
        right = std::max(right, e.x);
        top = std::min(top, e.y);
        bottom = std::max(bottom, e.y);
    }
    return !folds();
}

void StrokeRaster::stroke(QImage& image, const QPainterPath& path, const QColor& color, double width, double opacity,
                          Blend blend) {
    const std::uint32_t source = premultiplied(color, opacity);
    if (source == 0) return;
    if (!std::isfinite(width) || width <= 0) return;
    const int w = image.width();
    const int h = image.height();
    resize(w * h);
    if (++generation_ > maxGeneration) {
        std::fill(marks_.begin(), marks_.end(), 0);
        generation_ = 1;
    }
    touched_.clear();

    const double radius = width / 2;
    for (const std::vector<QPointF>& line : polylines(path, 0.1)) {
        if (line.size() < 2) continue;  // a lone move draws nothing
        for (std::size_t i = 1; i < line.size(); ++i) capsule(line[i - 1], line[i], radius, w, h);
    }

    auto* pixels = reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(image.constBits()));
    const auto stride = static_cast<std::uint32_t>(image.bytesPerLine() / 4);
    const auto columns = static_cast<std::uint32_t>(w);
    for (std::uint32_t index : touched_) {
        const std::uint32_t c = marks_[index] & 0xffu;
        std::uint32_t& d = pixels[stride == columns ? index : index / columns * stride + index % columns];
        d = blend == Blend::plus ? blendPlus(d, source, c) : blendOver(d, source, c);
    }
}

void StrokeRaster::capsule(QPointF a, QPointF b, double radius, int width, int height) {
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) return;
    const double reach = radius + 0.5;  // coverage ends half a pixel beyond the edge
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;

    const int top = pixelIn(std::floor(std::min(a.y(), b.y()) - reach), height);
    const int bottom = pixelIn(std::ceil(std::max(a.y(), b.y()) + reach), height);
    if (top > bottom || std::max(a.y(), b.y()) + reach < 0 || std::min(a.y(), b.y()) - reach > height) return;

    const Pen pen{static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(length2 > 0 ? 1 / length2 : 0),
                  static_cast<float>(radius)};
    const auto mark = static_cast<std::uint16_t>(generation_ << 8);
    const double inverseDy = dy != 0 ? 1 / dy : 0;
    for (int y = top; y <= bottom; ++y) {
        // The row meets the capsule within the part of the segment less than `reach` above or below
        // it, widened by `reach` on both sides.
        const double yc = y + 0.5;
        double t0 = 0;
        double t1 = 1;
        if (dy != 0) {
            t0 = (yc - reach - a.y()) * inverseDy;
            t1 = (yc + reach - a.y()) * inverseDy;
            if (t0 > t1) std::swap(t0, t1);
            t0 = std::max(t0, 0.0);
            t1 = std::min(t1, 1.0);
            if (t0 > t1) t0 = t1 = t0 > 1 ? 1 : 0;  // a row beyond an end: that end's disc only
        }
        const double x0 = a.x() + t0 * dx;
        const double x1 = a.x() + t1 * dx;
        const double leftmost = std::ceil(std::min(x0, x1) - reach - 0.5);
        const double rightmost = std::floor(std::max(x0, x1) + reach - 0.5);
        if (rightmost < 0 || leftmost > width - 1) continue;
        const int from = pixelIn(leftmost, width);
        const int to = pixelIn(rightmost, width);
        if (from > to) continue;
        const int count = to - from + 1;
        if (static_cast<int>(row_.size()) < count + 4) row_.resize(static_cast<std::size_t>(count) + 4);
        coverRow(pen, static_cast<float>(from + 0.5 - a.x()), static_cast<float>(yc - a.y()), count, row_.data());
        std::uint16_t* cells = marks_.data() + static_cast<std::size_t>(y) * width + from;
        const std::uint32_t first = static_cast<std::uint32_t>(y * width + from);
        for (int i = 0; i < count; ++i) {
            const std::uint16_t c = row_[static_cast<std::size_t>(i)];
            if (c == 0) continue;
            std::uint16_t& cell = cells[i];
            if ((cell & 0xff00) != mark) {
                cell = mark | c;
                touched_.push_back(first + static_cast<std::uint32_t>(i));
            } else if (c > (cell & 0xff)) {
                cell = mark | c;
            }
        }
    }
}

}  // namespace quill
