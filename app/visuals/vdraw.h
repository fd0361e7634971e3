#pragma once
// The drawing kit every CPU scene uses. It fixes the look in one place: line widths follow the render
// scale, halos lie under strokes and fills while the plan allows them, dark themes add light instead
// of painting over, copies of a figure are arranged for the count setting, and many small figures
// are batched into one path per band colour so each batch costs at most two drawing operations per band.

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>

#include <functional>
#include <string_view>
#include <vector>

#include "app/visuals/vdraw_math.h"
#include "app/visuals/visual_frame.h"

namespace quill {

struct VPlacement {
    double x = 0, y = 0;  // centre of the copy
    double scale = 1;
    double alpha = 1;
    double angle = 0;  // the copy's rotation and its angle on the ring
};

namespace VDraw {

inline QPointF p(double x, double y) { return {x, y}; }

// Runs a whole frame's drawing as one task on Qt's global thread pool and waits for it. Qt's raster
// engine splits every long run of spans across that pool and waits for the pieces, which for a frame
// of thousands of small strokes costs far more than it saves; inside the pool it fills serially.
void onOneThread(const std::function<void()>& draw);

void circle(QPainterPath& path, double x, double y, double r);
void polygon(QPainterPath& path, double cx, double cy, double r, int sides, double angle);
void star(QPainterPath& path, double cx, double cy, double r, int points, double angle, double inner = 0.45);
void petal(QPainterPath& path, double x, double y, double angle, double length, double width, bool pointed = false);
// One mandala figure by shape name: petal, triangle, star, or a circle for any other name.
void element(QPainterPath& path, std::string_view shape, double x, double y, double size, double angle);

std::vector<VPlacement> placements(const VisualFrame& frame);
// One empty path per band, filled with the non-zero rule.
std::vector<QPainterPath> paths();

void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, double width, const VisualFrame& frame,
            double alpha = 1);
void fill(QPainter& painter, const QPainterPath& path, const QColor& color, const VisualFrame& frame, double alpha = 1);
// Band i in colour i, its width and opacity following the band's level.
void strokeAll(QPainter& painter, const std::vector<QPainterPath>& paths, const VisualFrame& frame, double width,
               double alpha = 1, bool scaleWidth = true);
void fillAll(QPainter& painter, const std::vector<QPainterPath>& paths, const VisualFrame& frame, double alpha = 1);

// A colour at an opacity (multiplied with its own).
QColor withAlpha(const QColor& color, double alpha);
// A grey level, opaque.
inline QColor white(double level) { return QColor::fromRgbF(level, level, level, 1); }

}  // namespace VDraw
}  // namespace quill
