#include "app/visuals/stroke_raster.h"

#include <QPainter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quill {

namespace {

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

// Blends `count` pixels with the two layers' colours under their coverages, the first layer first.
void blendRun(std::uint32_t* pixels, const std::uint8_t* first, const std::uint8_t* second, int count,
              const std::uint32_t (&sources)[2], StrokeRaster::Blend blend) {
    const bool plus = blend == StrokeRaster::Blend::plus;
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i round = _mm_set1_epi16(0x80);
    // Per 16-bit channel: (v + v / 256 + 128) / 256, Qt's division by 255.
    const auto divide = [round](__m128i v) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), round), 8);
    };
    const auto widen = [zero](__m128i bytes, bool high) {
        return high ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero);
    };
    const auto coverage = [](std::uint32_t four) {
        __m128i v = _mm_cvtsi32_si128(static_cast<int>(four));
        v = _mm_unpacklo_epi8(v, v);
        return _mm_unpacklo_epi16(v, v);  // each pixel's coverage in its four channels
    };
    const auto four = [](const std::uint8_t* c) {
        std::uint32_t value;
        std::memcpy(&value, c, 4);
        return value;
    };
    const auto layer = [&](__m128i d, __m128i c, __m128i source) {
        __m128i halves[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i dw = widen(d, h == 1);
            const __m128i cw = widen(c, h == 1);
            if (plus) {
                const __m128i tw = widen(_mm_adds_epu8(d, source), h == 1);
                halves[h] = divide(_mm_add_epi16(_mm_mullo_epi16(tw, cw), _mm_mullo_epi16(dw, _mm_sub_epi16(full, cw))));
            } else {
                const __m128i sw = divide(_mm_mullo_epi16(widen(source, h == 1), cw));
                __m128i alpha = _mm_shufflelo_epi16(sw, 0xff);
                alpha = _mm_shufflehi_epi16(alpha, 0xff);
                halves[h] = _mm_add_epi16(sw, divide(_mm_mullo_epi16(dw, _mm_sub_epi16(full, alpha))));
            }
        }
        return _mm_packus_epi16(halves[0], halves[1]);
    };
    const __m128i s0 = _mm_set1_epi32(static_cast<int>(sources[0]));
    const __m128i s1 = _mm_set1_epi32(static_cast<int>(sources[1]));
    for (; i + 4 <= count; i += 4) {
        // A layer that covers none of the four (a line inside its wide halo, mostly) leaves them be.
        const std::uint32_t c0 = sources[0] != 0 ? four(first + i) : 0;
        const std::uint32_t c1 = sources[1] != 0 ? four(second + i) : 0;
        if ((c0 | c1) == 0) continue;
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        if (c0 != 0) d = layer(d, coverage(c0), s0);
        if (c1 != 0) d = layer(d, coverage(c1), s1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), d);
    }
#endif
    for (; i < count; ++i) {
        std::uint32_t d = pixels[i];
        for (int k = 0; k < 2; ++k) {
            const std::uint32_t c = k == 0 ? first[i] : second[i];
            if (c == 0 || sources[k] == 0) continue;
            d = plus ? blendPlus(d, sources[k], c) : blendOver(d, sources[k], c);
        }
        pixels[i] = d;
    }
}

// A pixel index on a side of `size` pixels, for any finite coordinate.
int pixelIn(double coordinate, int size) { return static_cast<int>(std::clamp(coordinate, 0.0, size - 1.0)); }

// Coverage 0...1 of one layer at a distance from the centre line: the overlap of a pixel-wide window
// across that distance with the layer's half width.
inline float cover(float d, float radius) {
    return std::clamp(std::min(radius, d + 0.5f) - std::max(-radius, d - 0.5f), 0.0f, 1.0f);
}

// Raises both layers' coverage (0...255) of `count` pixels of a row, whose first centre is (px, py)
// from the capsule's start, to what the capsule gives them.
void coverRow(const StrokeRaster::Capsule& capsule, const float (&radii)[2], float px, float py, int count,
              std::uint8_t* first, std::uint8_t* second) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 dx = _mm_set1_ps(capsule.dx);
    const __m128 dy = _mm_set1_ps(capsule.dy);
    const __m128 inverse = _mm_set1_ps(capsule.inverse);
    const __m128 r0 = _mm_set1_ps(radii[0]);
    const __m128 n0 = _mm_set1_ps(-radii[0]);
    const __m128 r1 = _mm_set1_ps(radii[1]);
    const __m128 n1 = _mm_set1_ps(-radii[1]);
    const __m128 scale = _mm_set1_ps(255);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 y = _mm_set1_ps(py);
    const __m128 ydy = _mm_mul_ps(y, dy);
    __m128 x = _mm_add_ps(_mm_set1_ps(px), _mm_set_ps(3, 2, 1, 0));
    const __m128 step = _mm_set1_ps(4);
    const auto layer = [&](__m128 d, __m128 r, __m128 n) {
        __m128 c = _mm_sub_ps(_mm_min_ps(r, _mm_add_ps(d, half)), _mm_max_ps(n, _mm_sub_ps(d, half)));
        c = _mm_min_ps(_mm_max_ps(c, zero), one);
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
    };
    const auto raise = [](std::uint8_t* out, __m128i lanes) {
        // Four 32-bit lanes under 256 to four bytes, kept at the larger of old and new.
        const __m128i words = _mm_packs_epi32(lanes, lanes);
        const __m128i bytes = _mm_packus_epi16(words, words);
        std::uint32_t packed;
        std::memcpy(&packed, out, 4);
        const __m128i old = _mm_cvtsi32_si128(static_cast<int>(packed));
        packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_max_epu8(old, bytes)));
        std::memcpy(out, &packed, 4);
    };
    for (; i + 4 <= count; i += 4, x = _mm_add_ps(x, step)) {
        __m128 t = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(x, dx), ydy), inverse);
        t = _mm_min_ps(_mm_max_ps(t, zero), one);
        const __m128 ex = _mm_sub_ps(x, _mm_mul_ps(t, dx));
        const __m128 ey = _mm_sub_ps(y, _mm_mul_ps(t, dy));
        const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)));
        raise(first + i, layer(d, r0, n0));
        raise(second + i, layer(d, r1, n1));
    }
#endif
    for (; i < count; ++i) {
        const float x = px + static_cast<float>(i);
        const float t = std::clamp((x * capsule.dx + py * capsule.dy) * capsule.inverse, 0.0f, 1.0f);
        const float ex = x - t * capsule.dx;
        const float ey = py - t * capsule.dy;
        const float d = std::sqrt(ex * ex + ey * ey);
        first[i] = std::max(first[i], static_cast<std::uint8_t>(cover(d, radii[0]) * 255 + 0.5f));
        second[i] = std::max(second[i], static_cast<std::uint8_t>(cover(d, radii[1]) * 255 + 0.5f));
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

void StrokeRaster::stroke(QImage& image, const QPainterPath& path, const QColor& color,
                          std::span<const Layer> layers, Blend blend) {
    if (layers.empty() || layers.size() > 2) return;
    std::uint32_t sources[2] = {0, 0};
    float radii[2] = {-1, -1};  // a missing layer covers nothing
    double reach = 0;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        if (!std::isfinite(layers[k].width) || layers[k].width <= 0) continue;
        sources[k] = premultiplied(color, layers[k].opacity);
        if (sources[k] == 0) continue;
        radii[k] = static_cast<float>(layers[k].width / 2);
        reach = std::max(reach, layers[k].width / 2);
    }
    if (reach <= 0) return;
    reach += 0.5;  // coverage ends half a pixel beyond the edge
    const int width = image.width();
    const int height = image.height();

    // Every row's spans of every capsule, then row by row: the row's coverage is the largest any
    // capsule gives, and each pixel is blended once.
    capsules_.clear();
    spans_.clear();
    for (const std::vector<QPointF>& line : polylines(path, 0.1)) {
        if (line.size() < 2) continue;  // a lone move draws nothing
        for (std::size_t i = 1; i < line.size(); ++i) addSpans(line[i - 1], line[i], reach, width, height);
    }
    if (spans_.empty()) return;
    // Into rows, counting them out.
    rowStarts_.assign(static_cast<std::size_t>(height) + 1, 0);
    for (const Span& span : spans_) ++rowStarts_[static_cast<std::size_t>(span.y) + 1];
    for (int y = 0; y < height; ++y) rowStarts_[static_cast<std::size_t>(y) + 1] += rowStarts_[static_cast<std::size_t>(y)];
    sorted_.resize(spans_.size());
    rowNext_.assign(rowStarts_.begin(), rowStarts_.end() - 1);
    for (const Span& span : spans_) sorted_[rowNext_[static_cast<std::size_t>(span.y)]++] = span;

    // A row is covered and blended in blocks of four pixels; a bit per block marks those any span reaches.
    const int blocks = (width + 3) / 4;
    first_.assign(static_cast<std::size_t>(blocks) * 4, 0);
    second_.assign(static_cast<std::size_t>(blocks) * 4, 0);
    reached_.assign(static_cast<std::size_t>(blocks + 63) / 64, 0);
    const auto stride = static_cast<std::size_t>(image.bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(image.constBits()));
    for (int y = 0; y < height; ++y) {
        const std::size_t begin = rowStarts_[static_cast<std::size_t>(y)];
        const std::size_t end = rowStarts_[static_cast<std::size_t>(y) + 1];
        if (begin == end) continue;
        for (std::size_t k = begin; k < end; ++k) {
            const Span& span = sorted_[k];
            const Capsule& capsule = capsules_[span.capsule];
            const int from = span.from / 4;
            const int to = span.to / 4;
            // Whole blocks: the pixels beyond the span get this capsule's true coverage, mostly none.
            coverRow(capsule, radii, static_cast<float>(from * 4 + 0.5 - capsule.ax),
                     static_cast<float>(y + 0.5 - capsule.ay), (to - from + 1) * 4, first_.data() + from * 4,
                     second_.data() + from * 4);
            for (int b = from; b <= to; ++b) reached_[static_cast<std::size_t>(b) / 64] |= std::uint64_t{1} << (b % 64);
        }
        std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (std::size_t word = 0; word < reached_.size(); ++word) {
            for (std::uint64_t bits = reached_[word]; bits != 0; bits &= bits - 1) {
                const int x = static_cast<int>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits))) * 4;
                blendRun(row + x, first_.data() + x, second_.data() + x, std::min(4, width - x), sources, blend);
                std::memset(first_.data() + x, 0, 4);
                std::memset(second_.data() + x, 0, 4);
            }
            reached_[word] = 0;
        }
    }
}

void StrokeRaster::addSpans(QPointF a, QPointF b, double reach, int width, int height) {
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) return;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    if (std::max(a.y(), b.y()) + reach < 0 || std::min(a.y(), b.y()) - reach > height) return;
    const int top = pixelIn(std::floor(std::min(a.y(), b.y()) - reach), height);
    const int bottom = pixelIn(std::ceil(std::max(a.y(), b.y()) + reach), height);

    const auto index = static_cast<std::uint32_t>(capsules_.size());
    capsules_.push_back({a.x(), a.y(), static_cast<float>(dx), static_cast<float>(dy),
                         static_cast<float>(length2 > 0 ? 1 / length2 : 0)});
    const double length = std::sqrt(length2);
    const double reach2 = reach * reach;
    const double inverseDx = dx != 0 ? 1 / dx : 0;
    const double inverseDy = dy != 0 ? 1 / dy : 0;
    for (int y = top; y <= bottom; ++y) {
        // Where the row meets the capsule: the discs at its ends and the band along the segment.
        const double yc = y + 0.5;
        const double ry = yc - a.y();
        double left = INFINITY;
        double right = -INFINITY;
        const auto take = [&](double from, double to) {
            left = std::min(left, from);
            right = std::max(right, to);
        };
        for (const QPointF& end : {a, b}) {
            const double off = yc - end.y();
            if (off * off < reach2) {
                const double half = std::sqrt(reach2 - off * off);
                take(end.x() - half, end.x() + half);
            }
        }
        if (length > 0) {
            // Within `reach` of the segment's line, and between the normals at its ends.
            double bandFrom = -INFINITY, bandTo = INFINITY;
            if (dy != 0) {
                const double p = (dx * ry - reach * length) * inverseDy;
                const double q = (dx * ry + reach * length) * inverseDy;
                bandFrom = std::min(p, q);
                bandTo = std::max(p, q);
            } else if (std::abs(ry) > reach) {
                bandTo = -INFINITY;
            }
            if (dx != 0) {
                const double p = -ry * dy * inverseDx;
                const double q = (length2 - ry * dy) * inverseDx;
                bandFrom = std::max(bandFrom, std::min(p, q));
                bandTo = std::min(bandTo, std::max(p, q));
            } else if (ry * dy < 0 || ry * dy > length2) {
                bandTo = -INFINITY;
            }
            if (bandFrom <= bandTo) take(a.x() + bandFrom, a.x() + bandTo);
        }
        if (!(left <= right)) continue;
        const double leftmost = std::ceil(left - 0.5);
        const double rightmost = std::floor(right - 0.5);
        if (rightmost < 0 || leftmost > width - 1 || leftmost > rightmost) continue;
        spans_.push_back({y, pixelIn(leftmost, width), pixelIn(rightmost, width), index});
    }
}

}  // namespace quill
