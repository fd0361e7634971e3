#pragma once
// A paint device that keeps the drawing operations instead of pixels: each path drawn, with the pen,
// brush, opacity, blend mode and transform in force. Tests read widths, colours and counts from it,
// and drawing at any size costs nothing beyond building the paths.

#include <QBrush>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <memory>
#include <vector>

namespace quill::testing {

struct DrawOp {
    QPainterPath path;
    QPen pen;
    QBrush brush;
    double opacity = 1;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    QTransform transform;

    bool stroked() const { return pen.style() != Qt::NoPen; }
    bool filled() const { return brush.style() != Qt::NoBrush; }
};

class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(int width, int height);
    ~RecordingDevice() override;
    QPaintEngine* paintEngine() const override;

    std::vector<DrawOp> ops;
    // Points of drawn paths that are NaN or infinite.
    int nonFinitePoints() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    int width_;
    int height_;
    std::unique_ptr<QPaintEngine> engine_;
};

}  // namespace quill::testing
