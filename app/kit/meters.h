#pragma once
// The console's level displays: a segmented bar, a stereo pair of bars painted in one pass, and the
// red-zone glow with its clip lamp drawn over any meter.

#include "app/kit/input_kit.h"
#include "core/rules/meter_glow.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace quill {

// Segment i of n is lit from -48 + 48 i / (n - 1) dB; the top one red, the two below amber, the rest green.
namespace SegmentScale {
// Fewer than 2 segments count as 2, so the scale always has a bottom and a top.
int count(int segments);
bool lit(float level, int index, int count);
}  // namespace SegmentScale

class SegmentMeter : public QWidget, public AccessibleLevelDisplay {
    Q_OBJECT
public:
    explicit SegmentMeter(QWidget* parent = nullptr, int segments = 12);
    void setLevel(float level);
    float level() const { return level_; }
    QString accessibleName() const override { return QStringLiteral("Level"); }
    QString accessibleValue() const override { return spoken(level_); }
    static QString spoken(float level) { return QString::fromStdString(MeterGlow::spoken(level)); }
    static void paint(QPainter& painter, const QRectF& rect, float level, int segments);
    // Drawn afresh (paint() copies the picture drawn once per look, size and lit count).
    static void draw(QPainter& painter, const QRectF& rect, float level, int count);
    QSize sizeHint() const override { return QSize(12, 120); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float level_ = 0;
    int segments_;
};

class StereoSegmentMeter : public QWidget, public AccessibleLevelDisplay {
    Q_OBJECT
public:
    explicit StereoSegmentMeter(QWidget* parent = nullptr, int segments = 12);
    void setLevels(float left, float right);
    float left() const { return left_; }
    float right() const { return right_; }
    QString accessibleName() const override { return QStringLiteral("Level, left and right"); }
    QString accessibleValue() const override;
    static void paint(QPainter& painter, const QRectF& rect, float left, float right, int segments);
    static void draw(QPainter& painter, const QRectF& rect, float left, float right, int count);
    QSize sizeHint() const override { return QSize(20, 120); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float left_ = 0, right_ = 0;
    int segments_;
};

// The clip lamp: a 16 x 16 button on the meter's top trailing corner while the meter has clipped.
class ClipLamp : public QAbstractButton {
    Q_OBJECT
public:
    explicit ClipLamp(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// Draws the red glow around a meter while it is hot (fully on or off under reduce motion) and shows the
// clip lamp once it has clipped. It sits over the meter, a little larger, and follows its geometry;
// clicks pass through it except on the lamp.
class RedZoneGlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 20;
    RedZoneGlow(QWidget* meter, double cornerRadius = 4, std::function<void()> clearClip = {});
    void setGlow(const MeterGlow& glow);
    const MeterGlow& glow() const { return glow_; }
    ClipLamp* clipLamp() const { return lamp_; }
    // The strength drawn now.
    float strength() const;
    static void paint(QPainter& painter, const QRectF& meterRect, double cornerRadius, float strength);
    static void draw(QPainter& painter, const QRectF& meterRect, double cornerRadius);
    // The part of the view the glow can colour, at any strength: its blur fades to nothing before the
    // margin ends, and a change of strength repaints only this part (not the controls beside the meter).
    QRect inkRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QPointer<QWidget> meter_;
    ClipLamp* lamp_;
    double cornerRadius_;
    std::function<void()> clearClip_;
    MeterGlow glow_;
    struct InkKey {
        QSize size;
        double ratio = 0, cornerRadius = 0;
        bool sky = false, porcelain = false;
        bool operator==(const InkKey&) const = default;
    };
    mutable QRect ink_;
    mutable InkKey inkFor_;  // what ink_ was measured for
};

}  // namespace quill
