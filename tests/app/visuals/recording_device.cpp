/*
 * Turns QPainter calls into a list of DrawOp records. The painter asks the device for its engine,
 * which collects state changes in one running DrawOp and copies that, with the path, into the
 * device's list at each draw. Polygons, rectangles and pixmaps are first turned into paths, so
 * they all arrive through drawPath. The device owns the engine and the engine refers back to the
 * device, so neither is of use without the other.
 */
#include "recording_device.h"

#include <cmath>

namespace quill::testing {

namespace {

class RecordingEngine : public QPaintEngine {
public:
    // Claiming all features makes QPainter hand over gradients, opacity and transforms as state
    // instead of emulating them.
    explicit RecordingEngine(RecordingDevice& device) : QPaintEngine(QPaintEngine::AllFeatures), device_(device) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Only the parts flagged as changed are read; the rest keep their values from earlier updates.
    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags flags = state.state();
        if (flags & DirtyPen) current_.pen = state.pen();
        if (flags & DirtyBrush) current_.brush = state.brush();
        if (flags & DirtyOpacity) current_.opacity = state.opacity();
        if (flags & DirtyCompositionMode) current_.mode = state.compositionMode();
        if (flags & DirtyTransform) current_.transform = state.transform();
    }

    void drawPath(const QPainterPath& path) override {
        DrawOp op = current_;
        op.path = path;
        device_.ops.push_back(std::move(op));
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        if (count > 0) path.moveTo(points[0]);
        for (int i = 1; i < count; ++i) path.lineTo(points[i]);
        // A polyline stays open; the other modes are closed back to the first point.
        if (mode != PolylineMode) path.closeSubpath();
        drawPath(path);
    }
    // One operation per rectangle, so a batch of three counts as three.
    void drawRects(const QRectF* rects, int count) override {
        for (int i = 0; i < count; ++i) {
            QPainterPath path;
            path.addRect(rects[i]);
            drawPath(path);
        }
    }
    // Keeps only the target rectangle, recorded with the pen and brush in force, not the pixels.
    void drawPixmap(const QRectF& rect, const QPixmap&, const QRectF&) override { drawRects(&rect, 1); }

private:
    RecordingDevice& device_;
    DrawOp current_;
};

}  // namespace

RecordingDevice::RecordingDevice(int width, int height)
    : width_(width), height_(height), engine_(std::make_unique<RecordingEngine>(*this)) {}

RecordingDevice::~RecordingDevice() = default;

QPaintEngine* RecordingDevice::paintEngine() const { return engine_.get(); }

int RecordingDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth: return width_;
    case PdmHeight: return height_;
    // Millimetres at 96 dots per inch, in whole numbers: 960 pixels give 254, and 14 give 3
    // because the division truncates.
    case PdmWidthMM: return width_ * 254 / 960;
    case PdmHeightMM: return height_ * 254 / 960;
    case PdmNumColors: return 0;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    default: return 0;
    }
}

int RecordingDevice::nonFinitePoints() const {
    int count = 0;
    for (const DrawOp& op : ops) {
        for (int i = 0; i < op.path.elementCount(); ++i) {
            const QPainterPath::Element e = op.path.elementAt(i);
            if (!std::isfinite(e.x) || !std::isfinite(e.y)) ++count;
        }
        // A bad pen width or opacity adds one to the count for the whole operation, even if both
        // are bad.
        if (!std::isfinite(op.pen.widthF()) || !std::isfinite(op.opacity)) ++count;
    }
    return count;
}

}  // namespace quill::testing
