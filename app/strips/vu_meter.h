#pragma once
// The analogue needle meter of the console: a cream dial printed with a VU scale from -20 to +3 (red
// from 0 up), a needle that swings over 100.8 degrees and a pivot cap; in the porcelain interface the
// porcelain face, cap and inks instead. The master meter shows two of them, "L" and "R".
//
// The meter repaints often while sound plays, so the dial (face and printed scale), its border, the
// needle with its shadow and the cap are drawn once per size, caption, sky switch, interface and pixel
// ratio into pictures (the needle once for each of 257 places along the arc, as it first stands
// there); a frame copies the dial under the band the needle sweeps, then the needle's and the cap's
// pictures, none of them turned or scaled. A swing steps on the console's frame clock, so both needles and the
// meters' repaints share one paint cycle; a needle at rest asks for no frames.

#include "app/kit/input_kit.h"
#include "app/kit/state/console_metrics.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace quill {

struct VUMark {
    QString label;
    double vu;
};

// Where things stand on a dial of `size` (view coordinates, y down; angles in radians, -pi/2 is up).
struct VUGeometry {
    static constexpr double startAngle = -2.4504422698000385;  // -140.4 degrees
    static constexpr double endAngle = -0.6911503837897545;    // -39.6 degrees
    static constexpr double redFrom = 0.75;                    // position of the "0" mark
    static constexpr double pivotX = 0.5, pivotY = 0.95;       // the pivot as a fraction of the size

    QSizeF size;

    QPointF pivot() const { return QPointF(pivotX * size.width(), pivotY * size.height()); }
    double radius() const { return 0.75 * size.height(); }
    // Positions below 0 or not a number count as 0, above 1 as 1.
    static double clamp(double t);
    static double angle(double t);
    // The needle's rotation from straight up, clockwise on screen.
    static double needleTurn(double t);
    QPointF point(double t, double r) const;
    // A polyline from point(from, r) to point(to, r).
    QPainterPath arc(double from, double to, double r, int segments = 40) const;
};

// The needle, upright: from the pivot straight up to 4 points beyond the printed arc.
struct VUNeedle {
    static QPainterPath path(const QSizeF& size);
};

// The printed scale: arcs, ticks, labels, "VU" and the caption.
struct VUScale {
    QString caption;
    QColor ink;
    QColor over;

    // 0.06 h to the half point, at least 9.
    static double labelSize(double height);
    // Whether every label fits between its neighbours; otherwise only the even marks carry one.
    static bool showsAllLabels(double height);
    // The labels printed on a scale of that height.
    static QStringList shownLabels(double height);
    void paint(QPainter& painter, const QSizeF& size) const;

    friend bool operator==(const VUScale&, const VUScale&) = default;
};

// The machined dial: cream face, the sky switch's glass tint, and the scale.
struct VUDial {
    double cornerRadius = 12;
    QString caption;
    bool sky = false;

    void paint(QPainter& painter, const QRectF& rect) const;

    friend bool operator==(const VUDial&, const VUDial&) = default;
};

class VUMeter : public QWidget, public AccessibleLevelDisplay {
    Q_OBJECT
public:
    static constexpr double animationSeconds = 0.22;
    static constexpr double capSide = 14;

    static const std::array<VUMark, 9>& marks();
    static inline const QColor faceLight = QColor::fromRgbF(0.953f, 0.902f, 0.769f);
    static inline const QColor faceMid = QColor::fromRgbF(0.902f, 0.835f, 0.651f);
    static inline const QColor faceDark = QColor::fromRgbF(0.847f, 0.773f, 0.561f);
    static inline const QColor ink = QColor::fromRgbF(0.227f, 0.184f, 0.078f);
    static inline const QColor red = QColor::fromRgbF(0.784f, 0.208f, 0.122f);
    static inline const QColor needleInk = QColor::fromRgbF(0.102f, 0.078f, 0.031f);
    static inline const QColor pivotInk = QColor::fromRgbF(0.165f, 0.165f, 0.165f);

    // The metrics are accepted and kept; the drawing takes every size from the widget's frame.
    VUMeter(float level, ConsoleMetrics metrics, double cornerRadius, const QString& caption, QWidget* parent = nullptr);

    // How the needle is inked and shaded in a look.
    struct NeedleStyle {
        QColor ink;
        double width;
        QColor shadow;
        double blur;
        QPointF offset;
    };
    static NeedleStyle needleStyle(bool sky, bool porcelain);

    // A level of 0.0001 or less (or not a number) rests at 0; full scale and above at 1.
    static double needlePosition(float level);

    void setLevel(float level);
    float level() const { return level_; }
    void setMetrics(const ConsoleMetrics& metrics) { metrics_ = metrics; }
    QString caption() const { return caption_; }
    double cornerRadius() const { return cornerRadius_; }

    // The position the level asks for, and the one drawn now (easing towards it).
    double targetPosition() const { return to_; }
    double shownPosition() const;
    bool animating() const;
    // Ends a swing now, the needle at the level's position (a picture taken at once).
    void finishSwing();

    // The look read at paint time: the window root's porcelain flag and the sky switch.
    bool porcelain() const;
    // The corner radius drawn: 4 in porcelain, else the one given.
    double drawnCornerRadius() const;

    // Draws the whole meter at `position` into `rect` (from the cached dial unless `cached` is false).
    void paintMeter(QPainter& painter, const QRectF& rect, double position, bool cached);
    // How many times the dial has been drawn afresh.
    int dialRenders() const { return dialRenders_; }
    // The band a needle at `position` and the cap cover, with room for the shadow: what a level change
    // repaints.
    QRect needleBounds(double position) const;

    QString accessibleName() const override;
    QString accessibleValue() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void paintDial(QPainter& painter, const QRectF& rect, bool sky, bool porcelain) const;
    void paintBorder(QPainter& painter, const QRectF& rect, bool sky, bool porcelain) const;
    void paintNeedle(QPainter& painter, const QRectF& rect, double position, bool sky, bool porcelain) const;
    static void paintNeedleStrokes(QPainter& painter, QPointF pivot, double length, double degrees, const NeedleStyle& look);
    void paintSprites(QPainter& painter, const QRectF& rect, double position, bool sky, bool porcelain);
    void tick();
    // Wherever a needle was drawn since the last time, and where it stands now: in the next frame, or now.
    void repaintNeedle(bool now);

    float level_;
    ConsoleMetrics metrics_;
    double cornerRadius_;
    QString caption_;
    double from_ = 0, to_ = 0;
    double start_ = -1;  // uptime the current swing began; below 0 when none runs
    QRect drawn_;  // where needles were drawn since the last needle repaint
    mutable int porcelain_ = -1;  // the look read from the window root; -1 until read again

    struct Cached {
        QPixmap pixmap;
        QSize size;
        bool sky = false, porcelain = false;
        double ratio = 0;
        bool valid() const { return !pixmap.isNull(); }
    };
    Cached dial_, border_;
    // The needle with its shadow at each of `steps` + 1 places along the arc (made as the needle first
    // stands there), and the cap, for one size and look; shared by the meters of that size and look
    // (the master's two dials are alike).
    struct Sprites {
        static constexpr int steps = 256;
        struct Needle {
            QImage image;
            QPoint at;  // its top left in the meter
        };
        std::map<int, Needle> needles;
        QImage cap;
        QSize size;
        bool sky = false, porcelain = false;
        double ratio = 0;
    };
    static Sprites& sprites(QSize size, bool sky, bool porcelain, double ratio);
    int dialRenders_ = 0;
};

}  // namespace quill
