#pragma once
// Small helpers shared by the scene painters.

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quill::scene {

inline constexpr double pi = std::numbers::pi;
inline constexpr double twoPi = 2 * std::numbers::pi;

// Truncated toward zero and kept in lower...upper; NaN gives lower.
inline int clampedInt(double value, int lower, int upper) {
    if (std::isnan(value)) return lower;
    return static_cast<int>(std::trunc(std::clamp(value, static_cast<double>(lower), static_cast<double>(upper))));
}
// Rounded half away from zero and kept in lower...upper.
inline int nearestInt(double value, int lower, int upper) { return clampedInt(std::round(value), lower, upper); }
// Int(value) for values that only feed counts: large or NaN inputs stay bounded.
inline int truncated(double value) { return clampedInt(value, -1'000'000, 1'000'000); }

// The number of segments of one curve: its share of the budget, capped, and raised to the floor.
inline int segments(int budget, int share, int upper, int lower) {
    return std::max(std::min(budget / std::max(share, 1), upper), lower);
}

// Adds an arc around (x, y) from angle `from` to `to` (radians, y downwards, so growing angles turn
// clockwise on screen), joined by a line to the path's current point.
inline void addArc(QPainterPath& path, double x, double y, double r, double from, double to) {
    constexpr double degrees = 180 / std::numbers::pi;
    path.arcTo(QRectF(x - r, y - r, 2 * r, 2 * r), -from * degrees, -(to - from) * degrees);
}

// Draws with the context's opacity multiplied, restoring it afterwards.
class Faded {
public:
    Faded(QPainter& painter, double alpha) : painter_(painter) {
        painter_.save();
        painter_.setOpacity(painter_.opacity() * std::clamp(std::isfinite(alpha) ? alpha : 0.0, 0.0, 1.0));
    }
    ~Faded() { painter_.restore(); }
    Faded(const Faded&) = delete;
    Faded& operator=(const Faded&) = delete;

private:
    QPainter& painter_;
};

}  // namespace quill::scene
