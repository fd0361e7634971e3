/*
 * Turns palette values into Qt colours, gradients, paths, effect images and fonts. Shadows and
 * sprites take one route: a key is built, looked up in a map kept for the life of the process, and
 * on a miss the picture is painted into a transparent image at the device's pixel ratio, stored
 * and then drawn. Shadows and blurred layers pass through the same in-place blur, which finds the
 * drawn part of the image and runs a box filter over it three times. Painter state changed on the
 * way is put back before returning, and a stored entry may be used only until its map is next
 * cleared.
 */
#include "app/kit/paint.h"

#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"

#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quill {

// MARK: colours and gradients

QColor Paint::qcolor(const Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// The two opacities multiply, so 0.5 with a factor of 0.4 gives 0.2. The clamp keeps a factor
// above 1 from leaving the range Qt accepts for alpha.
QColor Paint::qcolor(const Color& c, double opacity) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(std::clamp(c.opacity * opacity, 0.0, 1.0)));
}

namespace {
template <typename G>
void setStops(G& g, const Gradient& gradient) {
    // Qt refuses a stop outside 0 to 1, so locations are clamped first. Of two stops at the same
    // place the later one wins, since setColorAt replaces the colour already there.
    for (const auto& stop : gradient.stops) g.setColorAt(std::clamp(stop.location, 0.0, 1.0), Paint::qcolor(stop.color));
}
}  // namespace

QLinearGradient Paint::linear(const Gradient& gradient, QPointF from, QPointF to) {
    QLinearGradient g(from, to);
    setStops(g, gradient);
    return g;
}

QLinearGradient Paint::vertical(const Gradient& gradient, const QRectF& r) { return linear(gradient, r.topLeft(), r.bottomLeft()); }
QLinearGradient Paint::horizontal(const Gradient& gradient, const QRectF& r) { return linear(gradient, r.topLeft(), r.topRight()); }

// The centre is given as fractions of the frame, while both radii are lengths in the painter's
// units and do not scale with the frame.
QRadialGradient Paint::radial(const RadialGradient& gradient, const QRectF& frame) {
    const QPointF centre(frame.left() + frame.width() * gradient.centreX, frame.top() + frame.height() * gradient.centreY);
    QRadialGradient g(centre, gradient.endRadius);
    // Qt's gradient runs from the centre, so the stops are squeezed into the part beyond the start
    // radius. With radii 20 and 80 the start is 0.25, and a stop at 0.5 lands at 0.25 + 0.75 * 0.5
    // = 0.625. An end radius of zero skips the division.
    const double start = gradient.endRadius > 0 ? std::clamp(gradient.startRadius / gradient.endRadius, 0.0, 1.0) : 0.0;
    for (const auto& stop : gradient.gradient.stops)
        g.setColorAt(start + (1 - start) * std::clamp(stop.location, 0.0, 1.0), qcolor(stop.color));
    return g;
}

void Paint::eachRect(QPainter& p, const QRegion& region, const std::function<void(const QRect&)>& draw) {
    // With one rectangle or none, the drawing runs once under the painter's clip as it stands; an
    // empty region still makes that call, with an empty rectangle.
    if (region.rectCount() <= 1) {
        draw(region.boundingRect());
        return;
    }
    for (const QRect& r : region) {
        // The clip can only narrow, and a region's rectangles do not overlap, so without the save
        // and restore the second rectangle would be clipped to nothing.
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
        draw(r);
        p.restore();
    }
}

bool Paint::exposes(const QRegion& region, const QRectF& area) {
    // The area is first rounded outwards to whole pixels: a span from 10.5 to 20.2 becomes 10 to
    // 21, then 6 to 25 with the margin.
    return region.intersects(area.toAlignedRect().adjusted(-4, -4, 4, 4));
}

// MARK: shapes

QPainterPath Shapes::continuousRect(const QRectF& r, double radius) {
    QPainterPath path;
    if (r.isEmpty()) return path;
    // A negative, infinite or NaN radius becomes 0. The curves below then shrink to points and the
    // path is a plain rectangle.
    radius = std::max(0.0, std::isfinite(radius) ? radius : 0.0);
    // Each corner starts 1.28 r from the corner and eases in through a single cubic whose middle sits
    // where a circular corner's would.
    double s = 1.28 * radius;
    // The cubic's middle lies (1.28 + 3 * 0.354) / 8 = 0.293 of the radius in from each edge,
    // matching the 1 - 1/√2 = 0.293 of a circular arc.
    double c = 0.354 * radius;
    const double limit = std::min(r.width(), r.height()) / 2;
    // Two corners share each side, so each may take at most half of the shorter one. In a 100 by
    // 20 rectangle the limit is 10: radius 7 needs 8.96 and stays eased, radius 8 needs 10.24 and
    // becomes a circular arc, and radius 12 is cut to 10, a full capsule.
    if (s > limit) {
        // Too small for the eased corner: fall back to the circular arc, as a capsule.
        const double rr = std::min(radius, limit);
        path.addRoundedRect(r, rr, rr);
        return path;
    }
    const double x0 = r.left(), y0 = r.top(), x1 = r.right(), y1 = r.bottom();
    path.moveTo(x0 + s, y0);
    path.lineTo(x1 - s, y0);
    path.cubicTo(x1 - c, y0, x1, y0 + c, x1, y0 + s);
    path.lineTo(x1, y1 - s);
    path.cubicTo(x1, y1 - c, x1 - c, y1, x1 - s, y1);
    path.lineTo(x0 + s, y1);
    path.cubicTo(x0 + c, y1, x0, y1 - c, x0, y1 - s);
    path.lineTo(x0, y0 + s);
    path.cubicTo(x0, y0 + c, x0 + c, y0, x0 + s, y0);
    path.closeSubpath();
    return path;
}

QPainterPath Shapes::capsule(const QRectF& r) {
    QPainterPath path;
    if (r.isEmpty()) return path;
    const double rr = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, rr, rr);
    return path;
}

QPainterPath Shapes::circle(const QRectF& r) {
    QPainterPath path;
    path.addEllipse(r);
    return path;
}

void Shapes::innerBorder(QPainter& p, const QRectF& rect, double radius, double width, const QBrush& brush) {
    // A border wider than the rectangle would turn the inset rectangle inside out, so nothing is
    // drawn.
    if (width <= 0 || rect.width() < width || rect.height() < width) return;
    const double h = width / 2;
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(brush, width));
    // A pen straddles its path, so the path moves in by half the width and its radius shrinks with
    // it. A width of 2 on radius 10 strokes a path 1 inside with radius 9, covering 0 to 2 from
    // the edge.
    p.drawPath(continuousRect(rect.adjusted(h, h, -h, -h), std::max(radius - h, 0.0)));
    p.restore();
}

void Shapes::innerCapsuleBorder(QPainter& p, const QRectF& rect, double width, const QBrush& brush) {
    if (width <= 0 || rect.width() < width || rect.height() < width) return;
    const double h = width / 2;
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(brush, width));
    // The capsule takes its radius from the inset rectangle, so the ends stay round without a
    // radius being passed.
    p.drawPath(capsule(rect.adjusted(h, h, -h, -h)));
    p.restore();
}

// MARK: effects

namespace {

// Three box passes approximate a Gaussian. Each output is the sum of the 2r + 1 inputs around it
// (zero beyond the edges) divided by 2r + 1 and rounded down, channel by channel. Rows are summed four
// channels at a time and columns a whole row at a time, so both passes walk memory in order.
class BoxBlur {
public:
    // The quotient table has an entry for each possible sum, up to 255 times the window: for r = 2
    // the window is 5 and the last entry is 1275 / 5 = 255.
    BoxBlur(int w, int h, int stride, int r)
        : w_(w), h_(h), stride_(stride), r_(r), quotient_(size_t(255) * (2 * r + 1) + 1), line_(size_t(w) * 4),
          blurred_(size_t(w) * 4),
          sums_(size_t(w) * 4), ring_(size_t(r + 1) * size_t(w) * 4) {
        const int window = 2 * r + 1;
        for (size_t sum = 0; sum < quotient_.size(); ++sum) quotient_[sum] = uint8_t(sum / size_t(window));
        // For a window of 5 this is 2^24 / 5 rounded up, 3355444. The largest sum, 1275, times
        // that still fits in 32 bits and shifts down to 255. Wider windows leave the value at 0,
        // which sends divide to the table.
        if (window < 256) reciprocal_ = uint32_t(((uint64_t(1) << 24) + uint64_t(window) - 1) / uint64_t(window));
    }

    void rows(uint8_t* data) {
        // A row the same as the last one worked out blurs the same: the straight middle of a
        // window-sized shadow is one row hundreds of times over.
        bool known = false;
        for (int y = 0; y < h_; ++y) {
            uint8_t* row = data + size_t(y) * size_t(stride_);
            if (known && std::memcmp(row, line_.data(), line_.size()) == 0) {
                std::memcpy(row, blurred_.data(), blurred_.size());
                continue;
            }
            // The row is overwritten from left to right while the window still has to subtract old
            // values behind it, so the sums read from this copy.
            std::memcpy(line_.data(), row, line_.size());
            int sum[4] = {0, 0, 0, 0};
            // The window of pixel 0 holds pixels 0 to r; what would lie to the left counts as
            // zero.
            for (int i = 0; i <= r_ && i < w_; ++i)
                for (int c = 0; c < 4; ++c) sum[c] += line_[size_t(i) * 4 + c];
            for (int i = 0; i < w_; ++i) {
                // After pixel i is written the window slides by one. With r = 2 and i = 4 the sum
                // covers 2 to 6, then gains 7 and loses 2. A channel of 0, 90, 0 with r = 1 comes
                // out as 30, 30, 30.
                const int add = i + r_ + 1, sub = i - r_;
                for (int c = 0; c < 4; ++c) {
                    row[size_t(i) * 4 + c] = quotient_[size_t(sum[c])];
                    if (add < w_) sum[c] += line_[size_t(add) * 4 + c];
                    if (sub >= 0) sum[c] -= line_[size_t(sub) * 4 + c];
                }
            }
            std::memcpy(blurred_.data(), row, blurred_.size());
            known = true;
        }
    }

    void columns(uint8_t* data) {
        const size_t bytes = size_t(w_) * 4;
        // The sums are left over from the previous pass and must start again from zero.
        std::fill(sums_.begin(), sums_.end(), 0);
        for (int y = 0; y <= r_ && y < h_; ++y) {
            const uint8_t* row = data + size_t(y) * size_t(stride_);
            for (size_t k = 0; k < bytes; ++k) sums_[k] += row[k];
        }
        // The rows already written are needed again as they were: the last r + 1 of them are kept.
        for (int y = 0; y < h_; ++y) {
            uint8_t* row = data + size_t(y) * size_t(stride_);
            // The row must be saved before divide overwrites it, because it leaves the window r
            // rows later and has to be subtracted as it was.
            std::memcpy(&ring_[size_t(y % (r_ + 1)) * bytes], row, bytes);
            divide(row, bytes);
            // The row coming in lies below the one being written, so it is still unblurred and can
            // be read in place.
            if (y + r_ + 1 < h_) {
                const uint8_t* next = data + size_t(y + r_ + 1) * size_t(stride_);
                for (size_t k = 0; k < bytes; ++k) sums_[k] += next[k];
            }
            if (y - r_ >= 0) {
                // With r = 2, row 5 sits in slot 2 and the departing row 3 in slot 0. Row 6 takes
                // slot 0 next, so the subtraction has to happen in this turn.
                const uint8_t* gone = &ring_[size_t((y - r_) % (r_ + 1)) * bytes];
                for (size_t k = 0; k < bytes; ++k) sums_[k] -= gone[k];
            }
        }
    }

private:
    // The stride is the whole image's bytes per line, which may be more than four times the width
    // when a part of an image is blurred.
    int w_, h_, stride_, r_;
    std::vector<uint8_t> quotient_;  // sum -> sum / (2r + 1)
    // Up to a window of 255 a whole row is divided by it as a multiplication by its reciprocal, rounded
    // up (for sums up to 255 times the window the error stays below what would change a quotient).
    void divide(uint8_t* row, size_t bytes) const {
        if (reciprocal_ == 0) {
            for (size_t k = 0; k < bytes; ++k) row[k] = quotient_[size_t(sums_[k])];
            return;
        }
        const int* sums = sums_.data();
        const uint32_t m = reciprocal_;
        for (size_t k = 0; k < bytes; ++k) row[k] = uint8_t((uint32_t(sums[k]) * m) >> 24);
    }

    uint32_t reciprocal_ = 0;
    std::vector<uint8_t> line_;     // the row being blurred, as it was
    std::vector<uint8_t> blurred_;  // and as it came out
    // One running sum for each byte of a row, that is, for each channel of each column.
    std::vector<int> sums_;
    std::vector<uint8_t> ring_;
};

struct CacheEntry {
    QImage image;
    QPointF origin;  // top-left of the image relative to the shape's bounding rect
};

// Entries keep their address as the map grows, so a pointer to one lasts until the map is cleared.
std::unordered_map<std::string, CacheEntry>& cache() {
    static std::unordered_map<std::string, CacheEntry> c;
    return c;
}

// Points are stored relative to the bounding rectangle, so the same shape elsewhere on screen
// finds the same image.
std::string shapeKey(const QPainterPath& shape, const QColor& color, double radius, double dpr) {
    const QRectF b = shape.boundingRect();
    std::string key;
    key.reserve(size_t(shape.elementCount()) * 12 + 32);
    auto put = [&](double v) {
        // Rounding to 1/64 lets tiny arithmetic differences share a key: 10 and 10.005 both give
        // 640.
        long q = std::lround(v * 64);
        key.append(reinterpret_cast<const char*>(&q), sizeof q);
    };
    for (int i = 0; i < shape.elementCount(); ++i) {
        const auto e = shape.elementAt(i);
        key.push_back(char(e.type));
        put(e.x - b.left());
        put(e.y - b.top());
    }
    put(radius);
    put(dpr);
    const QRgb rgba = color.rgba();
    key.append(reinterpret_cast<const char*>(&rgba), sizeof rgba);
    return key;
}

double ratioOf(const QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }

}  // namespace

void Effects::blurImage(QImage& image, double radius) {
    if (radius <= 0 || image.isNull()) return;
    const double dpr = image.devicePixelRatio();
    // The radius is in logical units and the filter works on device pixels: radius 8 at a ratio of
    // 2 gives a sigma of 8.
    const double sigma = radius * dpr / 2;
    // Three boxes of width w have a combined variance of (w² - 1) / 4, which is solved here for w.
    // A sigma of 8 gives √257, rounded to 16; the window must be odd, so r = 7 makes it 15. Widths
    // 1 and 2 give r = 0 and the image stays sharp.
    const int width = std::max(1, int(std::lround(std::sqrt(4 * sigma * sigma + 1))));
    const int r = std::max(0, (width - 1) / 2);
    if (r == 0) return;
    // Three passes carry a pixel at most 3r away, and clear pixels beyond that stay clear: only the
    // drawn part, so far around, is blurred (a splash or a glow drawn small on a wide layer).
    const int stride = int(image.bytesPerLine());
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // A clear premultiplied pixel is four zero bytes, so one 32-bit comparison tests it. This
        // relies on the image having four bytes to a pixel.
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        int first = 0;
        while (first < image.width() && line[first] == 0) ++first;
        if (first == image.width()) continue;
        // The scan back needs no bound, since the row is known to hold a pixel that is not clear.
        int last = image.width() - 1;
        while (line[last] == 0) --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (bottom < 0) return;
    left = std::max(0, left - 3 * r);
    top = std::max(0, top - 3 * r);
    right = std::min(image.width() - 1, right + 3 * r);
    bottom = std::min(image.height() - 1, bottom + 3 * r);
    // The pointer starts at the corner of the drawn part but steps by the full image's stride, so
    // the filter sees that part as an image of its own.
    uint8_t* data = image.bits() + size_t(top) * size_t(stride) + size_t(left) * 4;
    BoxBlur box(right - left + 1, bottom - top + 1, stride, r);
    for (int pass = 0; pass < 3; ++pass) {
        box.rows(data);
        box.columns(data);
    }
}

void Effects::shadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset,
                     bool keep) {
    if (color.alpha() == 0 || shape.isEmpty()) return;
    // Written this way round, the test also sends a NaN radius to the sharp fill.
    if (!(radius > 0)) {
        painter.fillPath(shape.translated(offset), color);
        return;
    }
    const double dpr = ratioOf(painter);
    // Made at full strength; the opacity is applied when drawn, so a fading glow reuses one image.
    QColor solid = color;
    solid.setAlpha(255);
    const QRectF b = shape.boundingRect();
    auto make = [&] {
        // The margin must hold the blur's reach. Radius 10 gives 17, while at a ratio of 1 the
        // three passes with r = 4 carry a pixel 12.
        const double pad = std::ceil(radius * 1.6) + 1;
        const QSize size(int(std::ceil((b.width() + 2 * pad) * dpr)), int(std::ceil((b.height() + 2 * pad) * dpr)));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the blur writes to the image's memory.
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.fillPath(shape.translated(pad - b.left(), pad - b.top()), solid);
        }
        blurImage(image, radius);
        return CacheEntry{std::move(image), QPointF(-pad, -pad)};
    };
    std::optional<CacheEntry> once;
    const CacheEntry* entry = nullptr;
    if (keep) {
        const std::string key = shapeKey(shape, solid, radius, dpr);
        auto& c = cache();
        auto it = c.find(key);
        if (it == c.end()) {
            // Clearing has to come before the new entry goes in, or the entry about to be drawn
            // would be dropped with the rest.
            if (c.size() > 512) c.clear();
            it = c.emplace(key, make()).first;
        }
        entry = &it->second;
    } else {
        entry = &once.emplace(make());
    }
    const double opacity = painter.opacity();
    // The shadow's own alpha multiplies the painter's opacity: 0.4 under 0.5 draws at 0.2.
    painter.setOpacity(opacity * color.alphaF());
    painter.drawImage(b.topLeft() + entry->origin + offset, entry->image);
    painter.setOpacity(opacity);
}

void Effects::blurred(QPainter& painter, const QRectF& bounds, double radius, const std::function<void(QPainter&)>& draw) {
    const double dpr = ratioOf(painter);
    const double pad = std::ceil(std::max(radius, 0.0) * 1.6) + 1;
    const QRectF area = bounds.adjusted(-pad, -pad, pad, pad);
    QImage image(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    // A size that is empty or cannot be allocated yields a null image, which no painter can draw
    // on; the layer is then left out.
    if (image.isNull()) return;
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter ip(&image);
        ip.setRenderHint(QPainter::Antialiasing);
        // The shift lets the callback draw in the same coordinates it would use on the real
        // painter. What falls outside the padded bounds is cut off by the image's edge.
        ip.translate(-area.topLeft());
        draw(ip);
    }
    blurImage(image, radius);
    painter.drawImage(area.topLeft(), image);
}

namespace {
std::unordered_map<std::string, CacheEntry>& sprites() {
    static std::unordered_map<std::string, CacheEntry> c;
    return c;
}
}  // namespace

// On a hit the callback does not run, so whatever changes its picture beyond size, ratio, padding
// and the two look settings must differ in the key passed in.
void Effects::cached(QPainter& p, const QRectF& rect, SpriteKey k, double pad,
                     const std::function<void(QPainter&, const QRectF&)>& draw) {
    const double dpr = ratioOf(p);
    std::string key = k.kind;
    // Sizes are rounded to 1/16, so a width of 33.5 adds "|536". The separators keep neighbouring
    // numbers from running together.
    for (double v : {rect.width(), rect.height(), dpr, pad}) key += "|" + std::to_string(std::lround(v * 16));
    for (int v : {k.a, k.b, k.c}) key += "|" + std::to_string(v);
    key += Console::sky() ? "|sky" : "|night";
    key += ConsoleInterface::porcelain() ? "|porcelain" : "|machined";
    auto& c = sprites();
    auto it = c.find(key);
    if (it == c.end()) {
        const QRectF area(-pad, -pad, rect.width() + 2 * pad, rect.height() + 2 * pad);
        QImage image(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            // The callback sees the rectangle at the origin, with the padding on all four sides
            // for what spills over.
            ip.translate(pad, pad);
            draw(ip, QRectF(0, 0, rect.width(), rect.height()));
        }
        if (c.size() > 1024) c.clear();
        it = c.emplace(key, CacheEntry{std::move(image), area.topLeft()}).first;
    }
    // The stored origin is minus the padding, so the picture's rectangle lands exactly on the
    // requested one.
    p.drawImage(rect.topLeft() + it->second.origin, it->second.image);
}

void Effects::clearCache() {
    cache().clear();
    sprites().clear();
}

// Counts the pixel data of both maps, not their keys or bookkeeping.
size_t Effects::keptBytes() {
    size_t bytes = 0;
    for (const auto* c : {&cache(), &sprites()}) {
        for (const auto& [key, entry] : *c) bytes += size_t(entry.image.sizeInBytes());
    }
    return bytes;
}

// MARK: fonts

namespace {

double pointScale() {
    // Qt sizes type in typographic points; the kit's sizes are logical pixels.
    double dpi = 96;
    // Without a GUI application or a screen the 96 above stands.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (auto* screen = app->primaryScreen()) dpi = screen->logicalDotsPerInch();
    }
    // At 96 dots per inch the factor is 0.75: a size of 16 becomes 12 points, which Qt draws 16
    // pixels high.
    return dpi > 0 ? 72.0 / dpi : 0.75;
}

QFont face(const char* family, QFont::StyleHint hint, double size, QFont::Weight weight) {
    QFont f(QString::fromLatin1(family));
    f.setStyleHint(hint);
    // Qt rejects a point size of zero or less, so sizes below 1 are raised to 1 first.
    f.setPointSizeF(std::max(size, 1.0) * pointScale());
    f.setWeight(weight);
    return f;
}

}  // namespace

QFont KitFonts::system(double size, QFont::Weight weight) { return face("DejaVu Sans", QFont::SansSerif, size, weight); }
QFont KitFonts::monospaced(double size, QFont::Weight weight) { return face("DejaVu Sans Mono", QFont::Monospace, size, weight); }
QFont KitFonts::serif(double size, QFont::Weight weight) { return face("DejaVu Serif", QFont::Serif, size, weight); }

// The font is taken by value, so the caller's own copy keeps its spacing.
QFont KitFonts::tracked(QFont font, double tracking) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

}  // namespace quill
